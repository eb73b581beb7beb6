#pragma once
// Writes a whole file so that readers see the old contents or the new ones, never a part: the
// bytes go to a temporary file beside it, which then takes the file's name. What stands at the
// name decides how: a regular file is replaced keeping its mode (and owner, where allowed); a link
// to one replaces the file it leads to, in that file's folder, and the link stays; a pipe or a
// device is written in place (never replaced, never removed), and a pipe nobody reads is refused
// rather than waited for; a folder, a socket and a link that leads nowhere are refused. Std and
// POSIX only.

#include <string>
#include <string_view>

class CAtomicFile {
public:
    // How long a pipe's reader may leave the pipe full before the write gives up.
    static constexpr int kPipeStallMs = 10000;

    // False with the reason in `strError`, which names `path` (never the temporary); the temporary
    // is removed then and whatever stood at the name is untouched, a pipe or device apart from the
    // bytes it took.
    static bool Write(const std::string& path, std::string_view bytes, std::string& strError);
};
