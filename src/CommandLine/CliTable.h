#pragma once
// The option tables of CommandLine.h on a CLI11 app that a program builds itself (subcommands,
// option groups, needs and excludes). Each option's handler runs for every value in the order
// given; a value the line does not give comes from the option's environment variable (CLI11's
// envname). The forms CLI11 2.1.2 misreads are fixed before it parses. Not std only: CLI11 shows.

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "CommandLine/CommandLine.h"

namespace CommandLine {

class CCliTable {
public:
    explicit CCliTable(const Messages& messages) : m_messages(messages) {}

    // Adds `option` to `app`. The table keeps a reference: `option` must outlive the parse.
    CLI::Option* Add(CLI::App& app, const Option& option);

    // Fixes, over every option added, the forms the parser would misread: the number after an
    // optional number is joined to it ("--usb 2" -> "--usb=2") so that a command word is never
    // taken for it; an empty value ("--dir=") is split off, else the next word would be taken for
    // it; a switch's "=VALUE" ("--json=true") is refused. Notes which options the line names.
    // False with the refusal in `error`.
    bool Prepare(std::vector<std::string>& args, std::string& error);

    // Parses `args` (in their order) into `app`; CLI11's errors are thrown as CLI11 throws them.
    static void Run(CLI::App& app, std::vector<std::string> args);

    struct Refusal {
        const Option* option;
        std::string text;
        bool bFromEnvironment;
    };
    // Every refused value, in the order the handlers ran: the line's, then the environment's.
    const std::vector<Refusal>& Refusals() const { return m_refusals; }

    // The option named `arg` ("--dir", "-h"; without "=VALUE"), or null.
    const Option* Find(const std::string& arg) const;
    // The name messages use: the long one.
    static std::string MessageName(const Option& option);

private:
    const Messages& m_messages;
    std::vector<const Option*> m_options;
    std::vector<const Option*> m_onLine;
    std::vector<Refusal> m_refusals;
};

} // namespace CommandLine
