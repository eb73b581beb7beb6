// status: the status table once, or a watch over one instrument or several (a monitor).

#include "commands/CommandTable.h"

#include <CLI/CLI.hpp>

#include "CommandLine/CommandLine.h"
#include "Protocol/Ipv4Address.h"

namespace CtlCommandTable {

// Describes the status command, for one reading or a continuing watch, and turns its options into
// fields of the shared CtlOptions. The entry carries the rules between options, while the handlers
// in the option list check one value at a time and store it. A new option that makes sense only
// beside another therefore needs a row in the option list and a pair in the entry.
CommandInfo StatusCommand() {
    // The two lists at the end hold pairs: in the first, the left option needs the right one; in
    // the second, the two exclude each other. Needs can chain: --log-days alone lacks --log-dir,
    // and once that is given, --log-dir in turn lacks --watch.
    return {"status",
            "",
            CtlCommand::Status,
            "status INSTRUMENT [--watch SECONDS [--count N] [--log-dir DIR [--log-days N]]]\n"
            "                          [--json | --csv [--no-header]]\n"
            "       qmd416ctl status INSTRUMENT... [--instruments FILE] --watch SECONDS\n"
            "                          [--metrics HOST:PORT] [--count N] [--log-dir DIR [--log-days N]]\n"
            "                          [--json | --csv [--no-header]]",
            "Asks for the instrument's status once and prints the status table (or the processor\n"
            "status text when the processor answers).\n"
            "A reply missed while watching is reported on standard error and the watch goes on;\n"
            "the exit code is then 1.\n"
            "JSON records carry \"alarms\", the fields out of range under the profile's [Alarms] limits.\n"
            "With --log-dir every record of the watch also goes, as a CSV line, into a daily file\n"
            "qmd416-status-YYYY-MM-DD.csv in DIR; a file that cannot be written is reported once and\n"
            "the watch goes on.\n"
            "A watch over several instruments (--udp, --serial and --usb as often as needed, and the\n"
            "lines \"NAME udp HOST[:PORT]\", \"NAME serial COMn|PATH\", \"NAME usb [N]\" of --instruments\n"
            "FILE) polls each one on its own schedule in one process: every record names its\n"
            "\"instrument\", --log-dir keeps a folder per instrument, and --metrics serves the values,\n"
            "the link and the alarms of each in the Prometheus text format at http://HOST:PORT/metrics.\n",
            "status",
            "status table once, or --watch with --json/--csv",
            Words::None,
            NoWords,
            // In the order a missing one is told.
            {{"--count", "--watch"},
             {"--log-dir", "--watch"},
             {"--log-days", "--log-dir"},
             {"--instruments", "--watch"},
             {"--metrics", "--watch"},
             {"--no-header", "--csv"}},
            {{"--json", "--csv"}}};
}

// The handlers run after this function has returned, so they capture references into the caller's
// state, which has to outlive the returned list. The last field of each row names the commands
// that accept the option; --json is the one shared with discover.
std::vector<OptionDef> StatusOptions(State& s) {
    using CommandLine::Takes;
    CtlOptions& o = s.options;
    return {
        {{"--watch", Takes::Value, "SECONDS", "ask again at this interval until interrupted (Ctrl-C)",
          [&s](const std::string& value, std::string&) {
              // A watch takes as many instruments as it is given.
              if (s.pInstruments != nullptr) {
                  // In CLI11 a maximum of 0 means no limit, so this lifts both bounds on how many
                  // instrument options may be given. It happens before the interval is checked,
                  // and is skipped when there is no such group.
                  s.pInstruments->require_option(0, 0);
              }
              // The user types seconds, but the bounds and the result are in milliseconds: the 0.1
              // and 86400 of the message stand for 100 and 86400000. That message is fixed text,
              // so it has to be changed along with the constants.
              return CCtlArguments::ParseSeconds(value, CCtlArguments::kMinWatchMs,
                                                 CCtlArguments::kMaxWatchMs, s.options.nWatchMs);
          },
          "needs an interval in seconds from 0.1 to 86400", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--count", Takes::Value, "N", "with --watch: stop after N requests",
          [&s](const std::string& value, std::string&) {
              // 0 lies outside the range and is refused, so it cannot be used to ask for an
              // endless watch; leaving the option out does that.
              return CommandLine::ParseNumber(value, s.options.nCount, 1, 100000000);
          },
          "needs a number of requests of at least 1", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--json", Takes::Nothing, "", "one JSON object per reply (per instrument found), every field",
          [&o](const std::string&, std::string&) {
              // --json and --csv write the same field, so the later one would win if both got
              // through; the exclusive pair in StatusCommand is there to prevent that.
              o.output = CtlOutput::Json;
              return true;
          },
          "", "", ""},
         Shown::Command,
         {CtlCommand::Status, CtlCommand::Discover}},
        {{"--csv", Takes::Nothing, "", "one line per reply, after a header line",
          [&o](const std::string&, std::string&) {
              o.output = CtlOutput::Csv;
              return true;
          },
          "", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--no-header", Takes::Nothing, "", "with --csv: no header line (for appending to a file)",
          CommandLine::Set(o.bNoHeader), "", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--log-dir", Takes::Value, "DIR",
          "with --watch: also every record as a CSV line in a daily file in DIR",
          CommandLine::NonEmptyText(o.strLogDir, "--log-dir needs a folder"), "", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--log-days", Takes::Value, "N", "with --log-dir: keep the daily files of N days (default 30)",
          [&s](const std::string& value, std::string&) {
              // The same constant limits the value and builds the message, so the two stay in
              // step.
              return CommandLine::ParseNumber(value, s.options.nLogDays, 1, CCtlArguments::kMaxLogDays);
          },
          "needs a number of days from 1 to " + std::to_string(CCtlArguments::kMaxLogDays), "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--instruments", Takes::Value, "FILE",
          "with --watch: also the instruments of FILE, one a line:\n"
          "NAME udp HOST[:PORT] | NAME serial COMn|PATH | NAME usb [N]",
          CommandLine::NonEmptyText(o.strInstrumentFile, "--instruments needs a file name"), "", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--metrics", Takes::Value, "HOST:PORT",
          "with --watch: serve the metrics of every instrument at\n"
          "http://HOST:PORT/metrics (port 0: a free one, told on standard error)",
          [&o](const std::string& value, std::string&) {
              const std::size_t colon = value.rfind(':');
              std::uint16_t nPort = 0;
              // The missing colon has to be tested first, since npos + 1 wraps to 0 and the whole
              // text would be read as the port. ParseIpv4 is given the option field itself,
              // whereas the port goes through a local.
              if (colon == std::string::npos || !ParseIpv4(value.substr(0, colon), o.dwMetricsAddress) ||
                  !CommandLine::ParseNumber<std::uint16_t>(std::string_view(value).substr(colon + 1), nPort,
                                                           0, 65535)) {
                  return false;
              }
              // Reached only when both parts were accepted. The separate flag is needed because
              // port 0 is a valid choice, a free port, and so cannot mean that metrics are off.
              o.nMetricsPort = nPort;
              o.bMetrics = true;
              return true;
          },
          "needs an IPv4 address and a port, e.g. 127.0.0.1:9416", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
    };
}

} // namespace CtlCommandTable
