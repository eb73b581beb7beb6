#pragma once
// The modal file chooser for opening and saving, with a test seam.

#include <functional>
#include <string>

namespace Platform {

struct FileChooserRequest {
    bool bOpen = true;        // open: the file must exist; save: confirm before overwriting
    std::string title;        // Windows-1252
    std::string filter;       // the chooser's own form, converted from the "Desc|*.ext|...||" form
    std::string defaultExt;   // appended to a typed name without one; empty when not given
    std::string initialDir;   // empty when not given
    std::string proposedPath; // the initially proposed file name
    bool bFolder = false;     // a folder is chosen, not a file (ChooseFolder)
};

// Asks the operator for a file. `filter` is in the "Description|pattern;pattern|...||" form;
// `defaultExt` is used when longer than one character, `initialDir` likewise. On confirmation
// stores the chosen full path in `path` and returns true; `path` comes in as the proposed name.
bool ChooseFile(bool bOpen, const std::string& title, const std::string& filter,
                const std::string& defaultExt, const std::string& initialDir, std::string& path);

// Asks the operator for an existing folder, opening in `initialDir`. On confirmation stores its
// full path in `path` and returns true.
bool ChooseFolder(const std::string& title, const std::string& initialDir, std::string& path);

// "Configuration Files (*.cfg)|*.cfg|All Files (*.*)|*.*||" becomes
// "Configuration Files (*.cfg);;All Files (*)". "*.*" means every file, also those without a dot.
std::string ConvertFileFilter(const std::string& filter);

// Test seam: answers the request at once; return false for a cancel. Empty restores the chooser.
using FileChooserHook = std::function<bool(const FileChooserRequest&, std::string& path)>;
FileChooserHook SetFileChooserHook(FileChooserHook hook);

} // namespace Platform
