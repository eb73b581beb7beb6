// discover, boot and switch: finding instruments, the boot settings, a supply or function on or off.

#include "commands/CommandTable.h"

#include "Protocol/SwitchCommand.h"

namespace CtlCommandTable {

namespace {

// Builds the table entries of three commands and holds the word check that one of them needs.
// Discover and boot take no words, so they pair Words::None with NoWords. Switch passes TakeSwitch
// as its last field, which turns the two words after the instrument into strSwitchName and
// bSwitchOn. A refusal returns false with the reason in strError, and nothing here talks to an
// instrument.
bool TakeSwitch(const std::vector<std::string>& words, CtlOptions& options, std::string& strError) {
    if (words.size() != 2) {
        strError = Quoted(options.command) + " needs a switch and on or off, e.g. \"switch fan on\"";
        return false;
    }
    // The name goes in as typed, and an empty result means unknown. It is stored before the state
    // word is checked, so "fan maybe" is refused with strSwitchName already set: go by the return
    // value, not by the field.
    options.strSwitchName = CCtlArguments::SwitchReadbackName(words[0]);
    if (options.strSwitchName.empty()) {
        strError = "unknown switch \"" + words[0] + "\" (" + std::string(CSwitchCommand::kSwitchList) + ")";
        return false;
    }
    // Lower lets "ON" and "On" pass, while the error below still quotes the word as typed.
    const std::string state = Lower(words[1]);
    if (state != "on" && state != "off") {
        strError = "a switch is turned on or off, not \"" + words[1] + "\"";
        return false;
    }
    options.bSwitchOn = state == "on";
    return true;
}

} // namespace

CommandInfo DiscoverCommand() {
    return {"discover",
            "",
            CtlCommand::Discover,
            "discover [--udp HOST[:PORT] | --serial COMn|PATH | --usb [N]]\n"
            "                          [--broadcast ADDR] [--netfinder-port PORT] [--json]",
            "Finds instruments. Without a transport, broadcasts a NetFinder request on the network\n"
            "and lists every instrument that answers within the time-out. With --udp asks that address\n"
            "alone; with --serial or --usb asks the instrument on that port.\n",
            "discover",
            "find instruments (NetFinder)",
            Words::None,
            NoWords};
}

CommandInfo BootCommand() {
    return {"boot",
            "",
            CtlCommand::Boot,
            "boot INSTRUMENT",
            "Reads the boot settings BTMD BTDL BTEC BTFN BTHV BTPA.\n",
            "boot",
            "read the boot settings",
            Words::None,
            NoWords};
}

CommandInfo SwitchCommand() {
    return {"switch",
            "",
            CtlCommand::Switch,
            "switch INSTRUMENT NAME on|off",
            "Turns a supply or function on or off, reads it back and prints the state.\n"
            "NAME: HVSE (hv), TECE (tec), BOOT (boot), FANE (fan), PAVE (preamp), ENDL (dummyload).\n",
            "switch NAME on|off",
            "switch a supply or function",
            Words::Switch,
            TakeSwitch};
}

} // namespace CtlCommandTable
