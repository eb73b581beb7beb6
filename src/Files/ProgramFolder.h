#pragma once
// Where the running program lives: the one place that works the folder out. The front ends read it
// once and hand it on (default configuration, file chooser, report folder).

#include <string>

// Folder of the running executable, without a trailing "/" (the root stays "/"); empty when the
// executable's path cannot be read.
std::string ProgramFolder();
