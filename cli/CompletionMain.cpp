// qmd416ctl_completion: writes qmd416ctl's bash completion to standard output. The build runs it,
// so the installed completion always offers what the program takes.

#include <cstdio>

#include "CtlArguments.h"

int main() {
    const std::string script = CCtlArguments::CompletionScript();
    return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() ? 0 : 1;
}
