// ports and inspect: the serial ports and USB instruments of this machine, packet capture files.

#include "commands/CommandTable.h"

namespace CtlCommandTable {

namespace {

// Builds the entries of two commands that work on this machine and name no instrument in their
// usage. Ports takes no words; inspect hands its words to TakeFiles, which requires at least one
// and stores them as the file list.
bool TakeFiles(const std::vector<std::string>& words, CtlOptions& options, std::string& strError) {
    if (words.empty()) {
        strError = Quoted(options.command) + " needs at least one capture file";
        return false;
    }
    // The whole list is replaced, with order and duplicates kept. No file is opened at this point,
    // so a wrong path passes this check and can only show up when the command runs.
    options.files = words;
    return true;
}

} // namespace

CommandInfo PortsCommand() {
    return {"ports",
            "",
            CtlCommand::Ports,
            "ports [--usb-sim [COUNT]]",
            "Lists the serial ports that open as terminals, as COMn with the device each one is, and\n"
            "counts the USB instruments.\n",
            "ports",
            "serial ports that open, USB instruments",
            Words::None,
            NoWords};
}

CommandInfo InspectCommand() {
    return {"inspect",
            "",
            CtlCommand::Inspect,
            "inspect FILE...",
            "Decodes packet capture files (.hm) and prints each packet's identifiers, kind and\n"
            "status, and for status replies the decoded texts. Exit code 2 when a file cannot be\n"
            "read or holds no well-formed packet.\n",
            "inspect FILE...",
            "decode packet capture files",
            Words::CaptureFiles,
            TakeFiles};
}

} // namespace CtlCommandTable
