// misc read | write: the 512-byte misc data block.

#include "commands/CommandTable.h"

namespace CtlCommandTable {

namespace {

// Defines the two misc commands, the --file option and the check that ties them together. The
// option's handler sets bMiscFromFile, and TakeText reads that flag to decide whether a text is
// forbidden or required. The option therefore has to be handled before the words are checked.
bool TakeText(const std::vector<std::string>& words, CtlOptions& options, std::string& strError) {
    if (options.bMiscFromFile) {
        if (!words.empty()) {
            strError = Quoted(options.command) + " takes a text or --file FILE, not both";
            return false;
        }
        return true;
    }
    // Exactly one word is taken: unquoted hello world arrives as two and is refused, while ""
    // arrives as one empty word and is accepted as an empty text.
    if (words.size() != 1) {
        strError = Quoted(options.command) + " needs one text (quote it) or --file FILE";
        return false;
    }
    options.strMiscText = words[0];
    return true;
}

} // namespace

// Both rows share the first name and differ in the second. The short usage of the read row covers
// write as well, so write leaves those two texts empty.
std::vector<CommandInfo> MiscCommands() {
    return {
        {"misc", "read", CtlCommand::MiscRead, "misc read INSTRUMENT",
         "Prints the text of the 512-byte misc data block (up to its first zero byte). The block\n"
         "holds Windows-1252 text; it is printed as UTF-8, control characters as \\xNN.\n",
         "misc read | misc write TEXT|--file FILE", "the 512-byte misc data block", Words::None, NoWords},
        {"misc", "write", CtlCommand::MiscWrite, "misc write INSTRUMENT TEXT | --file FILE",
         "Writes TEXT (or the bytes of FILE), at most 512 bytes, into the misc data block; the\n"
         "rest of the block is zero. The block holds Windows-1252 text, as the program shows it:\n"
         "TEXT is converted from UTF-8 (a character Windows-1252 lacks is refused); FILE's bytes\n"
         "are written unchanged.\n",
         "", "", Words::None, TakeText},
    };
}

std::vector<OptionDef> MiscOptions(State& s) {
    using CommandLine::Takes;
    CtlOptions& o = s.options;
    return {
        {{"--file", Takes::Value, "FILE", "write the bytes of FILE",
          [&o](const std::string& value, std::string& error) {
              // Refused before either field changes, so bMiscFromFile is never set here with an
              // empty name.
              if (value.empty()) {
                  error = "--file needs a file name";
                  return false;
              }
              o.strFile = value;
              o.bMiscFromFile = true;
              return true;
          },
          "", "", ""},
         Shown::Command,
         {CtlCommand::MiscWrite}},
    };
}

} // namespace CtlCommandTable
