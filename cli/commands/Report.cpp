// report: the status report file.

#include "commands/CommandTable.h"

namespace CtlCommandTable {

// Supplies the report command's table entry and its single option. The command takes no words of
// its own, and --dir is tied to CtlCommand::Report, with an empty folder name given its own error
// text.
CommandInfo ReportCommand() {
    return {"report",
            "",
            CtlCommand::Report,
            "report INSTRUMENT [--dir DIR]",
            "Asks for the status and a fresh supply readback, writes the status report file\n"
            "QMD416StatusReport_<date>_<time>.txt and prints its path.\n",
            "report",
            "write the status report file",
            Words::None,
            NoWords};
}

std::vector<OptionDef> ReportOptions(State& s) {
    using CommandLine::Takes;
    // A reference, so the strDir given to the setter below is the one in the caller's state; a
    // local copy would be gone once this function returns.
    CtlOptions& o = s.options;
    return {
        {{"--dir", Takes::Value, "DIR",
          "folder of the report (default: the one chosen with the program's\n"
          "Report Folder button, else the program's folder when it can be\n"
          "written, else ~/Documents/QMD416 Reports)",
          CommandLine::NonEmptyText(o.strDir, "--dir needs a folder"), "", "", ""},
         Shown::Command,
         {CtlCommand::Report}},
    };
}

} // namespace CtlCommandTable
