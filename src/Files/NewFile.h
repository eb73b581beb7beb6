#pragma once
// A file that did not exist before, under a name or, when that is taken, the first free of
// "<name>_1", "<name>_2", ... (the number before the extension). Anything at all at a name takes
// it, a link included, and is never written through. The name is taken by creating the file
// exclusively (O_EXCL), so writers racing in two processes never share one. Std and POSIX only.

#include <string>
#include <string_view>

class CNewFile {
public:
    // Names tried: the plain name, then up to this many with a number.
    static constexpr int kMaxSuffix = 999;

    enum Result { Written, CannotCreate, CannotWrite };

    // `name` with "_<n>" before the extension of its last part ("a/R_1.txt"); `name` itself for 0.
    static std::string SuffixedName(const std::string& name, int n);

    // Creates the file and writes `bytes`. `strPath` receives the name used (on CannotCreate the
    // last one tried); a file that could not be written whole is removed again. `nErrno` says why.
    static Result Write(const std::string& name, std::string_view bytes, std::string& strPath, int& nErrno);
};
