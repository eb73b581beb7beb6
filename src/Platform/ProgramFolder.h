#pragma once
// Where the running program lives, and where its status reports go. Paths are the file system's
// bytes. The front ends read these once and hand them on; nothing below them looks them up.

#include <string>

namespace Platform {

// Full path of the running executable, or empty when it cannot be found.
std::string GetProgramPath();

// Folder of the running executable, without a trailing '/'; "." when unknown.
std::string GetProgramFolder();

// The executable's file name without folder and without extension ("qmd416").
std::string GetProgramName();

// The folder status reports are written to when the operator names none: the program's folder
// (empty when unknown, which makes the report fail rather than land elsewhere).
std::string DefaultReportFolder();

} // namespace Platform
