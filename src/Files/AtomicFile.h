#pragma once
// Writes a whole file so that readers see the old contents or the new ones, never a part: the
// bytes go to a temporary file beside it, which then takes the file's name. Std only.

#include <string>
#include <string_view>

class CAtomicFile {
public:
    // False with the reason in `strError` (the temporary file is removed then, the file untouched).
    static bool Write(const std::string& path, std::string_view bytes, std::string& strError);
};
