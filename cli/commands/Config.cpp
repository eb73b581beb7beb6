// config send | read | diff: a configuration file to the instrument, its values back, the two side by side.

#include "commands/CommandTable.h"

#include "Protocol/ConfigText.h"

namespace CtlCommandTable {

namespace {

// Shared by send and diff. Takes exactly one word and only stores it: the file is not opened here,
// so a missing file is not noticed at this point.
bool TakeFile(const std::vector<std::string>& words, CtlOptions& options, std::string& strError) {
    if (words.size() != 1) {
        strError = Quoted(options.command) + " needs one configuration file";
        return false;
    }
    options.strFile = words[0];
    return true;
}

// No words at all is valid and leaves the name list as it is. On a refusal the names before the
// bad one are already in the options, so the caller must not use them after false.
bool TakeNames(const std::vector<std::string>& words, CtlOptions& options, std::string& strError) {
    // Works because the options are read before the words, so strAsFile is already filled in. An
    // empty strAsFile counts as the option not being given.
    if (!options.strAsFile.empty() && !words.empty()) {
        strError = "--as-file reads every setting; it takes no names";
        return false;
    }
    // Adds up the length of the request text that the names will need.
    std::size_t textSize = 0;
    for (const std::string& w : words) {
        if (!CConfigText::IsSettingName(w)) {
            strError = CConfigText::NotASettingNameText(w);
            return false;
        }
        // Names are stored in upper case, so "hvs1" is kept as "HVS1". A name given twice is kept
        // twice and counted twice.
        options.names.push_back(Upper(w));
        // "HVS1" is sent as "HVS1=?;", so it counts 4 + 3 = 7 characters.
        textSize += w.size() + 3; // "NAME=?;"
    }
    // Checked after the loop, so a word that is no setting name is reported before the excess
    // length.
    if (textSize > CCtlArguments::kMaxReadbackText) {
        strError = "too many names for one readback (at most 73)";
        return false;
    }
    return true;
}

} // namespace

// The values stand in the order of CommandInfo's members, so a new member in the middle of that
// struct shifts them. The last one is the function that takes the command's words; needs and
// excludes stay empty for all three commands.
std::vector<CommandInfo> ConfigCommands() {
    return {
        {"config", "send", CtlCommand::ConfigSend, "config send INSTRUMENT FILE [--nosave] [--dry-run]",
         "Sends the [QMD416 Configuration] section of FILE to the instrument, which keeps it.\n"
         "Texts longer than one request (512 bytes) go in several requests, split between commands.\n"
         "With --dry-run nothing is sent: shows each setting of FILE beside the instrument's value\n"
         "and the requests that would go out.\n",
         "config send FILE", "send a configuration file", Words::ConfigFile, TakeFile},
        {"config", "read", CtlCommand::ConfigRead, "config read INSTRUMENT [NAME... | --as-file FILE]",
         "Reads configuration values back, one NAME=VALUE; per line. Without names reads the\n"
         "configuration list RESC BOOT HVS1 HVS2 HVS3 TEC1 ... TEC7.\n"
         "With --as-file writes a configuration file that config send takes back: its section\n"
         "header and every setting the instrument reads back (supply settings, cooler set points,\n"
         "the six switches, the boot settings). FILE \"-\" is standard output.\n",
         "config read [NAME...]", "read configuration values back", Words::SettingNames, TakeNames},
        {"config", "diff", CtlCommand::ConfigDiff, "config diff INSTRUMENT FILE",
         "Shows each setting of the [QMD416 Configuration] section of FILE beside the value the\n"
         "instrument reads back: changed, same, or not readable. Sends nothing.\n"
         "Exit codes: 0 every setting the same, 1 some changed or not readable, 2 bad input,\n"
         "3 the instrument did not answer or refused.\n",
         "config diff FILE", "compare a configuration file with the instrument", Words::ConfigFile, TakeFile},
    };
}

// Each option names the one command it belongs to; an empty list there would make it global.
// --as-file refuses an empty value, which TakeNames could not tell from the option being absent.
std::vector<OptionDef> ConfigOptions(State& s) {
    using CommandLine::Takes;
    // The setters below are bound to fields of the caller's options, not to a local copy.
    CtlOptions& o = s.options;
    return {
        {{"--dry-run", Takes::Nothing, "", "send nothing: show what would change and the requests",
          CommandLine::Set(o.bDryRun), "", "", ""},
         Shown::Command,
         {CtlCommand::ConfigSend}},
        {{"--as-file", Takes::Value, "FILE",
          "write a configuration file of every setting (\"-\": standard output)",
          CommandLine::NonEmptyText(o.strAsFile, "--as-file needs a file name, or - for standard output"), "",
          "", ""},
         Shown::Command,
         {CtlCommand::ConfigRead}},
        {{"--nosave", Takes::Nothing, "", "apply the settings without keeping them",
          CommandLine::Set(o.bNoSave), "", "", ""},
         Shown::Command,
         {CtlCommand::ConfigSend}},
    };
}

} // namespace CtlCommandTable
