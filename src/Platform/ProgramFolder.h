#pragma once
// Where the running program lives. Paths are the file system's bytes.

#include <string>

namespace Platform {

// Full path of the running executable, or empty when it cannot be found.
std::string GetProgramPath();

// Folder of the running executable, without a trailing '/'; "." when unknown.
std::string GetProgramFolder();

// The executable's file name without folder and without extension ("qmd416").
std::string GetProgramName();

} // namespace Platform
