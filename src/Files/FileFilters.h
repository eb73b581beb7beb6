#pragma once
// File-type filters of the file chooser, in the "description|pattern|...||" form, and their
// conversion to the "Description (patterns);;..." form of the Qt file dialog.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

class CFileFilters {
public:
    enum Row : int {
        FILTER_CONFIG = 0,
        FILTER_TEXT = 1,
        FILTER_PROGRAM = 2,
        FILTER_BITMAP = 3,
        FILTER_SPECTRUM = 4,
        FILTER_LIBRARY = 5,
        FILTER_ALL = 6,
    };

    static constexpr std::array<std::string_view, 7> kRows = {
        "Configuration Files (*.cfg)|*.cfg|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||",
        "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||",
        "Programs (*.exe)|*.exe|All Files (*.*)|*.*||",
        "Windows Bitmap (*.bmp)|*.bmp|All Files (*.*)|*.*||",
        "Spectra Data Files (*.mca)|*.mca|All Files (*.*)|*.*||",
        "Library Files (*.lib)|*.lib|All Files (*.*)|*.*||",
        "All Files (*.*)|*.*||",
    };

    // The row's text; the all-files row for a row outside the table.
    static std::string_view GetFilter(int nRow);

    // Converts "description|pattern|...||" to "Description (p1 p2);;...". Patterns separated by ";"
    // become space separated; "*.*" becomes "*" so that files without an extension are listed too.
    // A parenthesised pattern list ending the description is replaced by the converted one. Pairs
    // with an empty description or no pattern are left out; the list ends at "||" or the text's end.
    static std::string ToDialogFilter(std::string_view filter);
};
