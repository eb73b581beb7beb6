// The command line of qmd416ctl: what each accepted form selects, and a clear reason for each
// rejected one.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "CtlArguments.h"
#include "Protocol/Ipv4Address.h"
#include "support/ProgramRun.h"
#include "support/TempFolder.h"

namespace {

// Feeds argument lists to CCtlArguments and compares the filled CtlOptions, or the error text,
// with what is expected; no instrument is contacted. Words turns a line into arguments by cutting
// at single spaces, so an empty line gives no arguments and two spaces in a row give an empty one.
// ParseOk serves the accepted lines, while tables of cases hold the refused ones next to a piece
// of the expected error. The completion tests go a step further: they write the generated script
// to a temporary folder and run it in bash.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return words;
}

// A refusal is recorded as a failure together with its reason, but does not end the test: the
// options come back as far as they were filled, and the caller's comparisons still run.
CtlOptions ParseOk(const std::string& line) {
    CtlOptions options;
    std::string error;
    EXPECT_TRUE(CCtlArguments::Parse(Words(line), options, error)) << line << ": " << error;
    return options;
}

TEST(CtlArguments, TransportsAndWaiting) {
    CtlOptions o = ParseOk("--udp 127.0.0.1:4000 status --timeout 0.25 --retries 0");
    EXPECT_EQ(o.command, CtlCommand::Status);
    EXPECT_EQ(o.transport, Transport::Udp);
    EXPECT_EQ(o.dwUdpAddress, Ipv4FromBytes(127, 0, 0, 1));
    EXPECT_EQ(o.nUdpPort, 4000);
    // Seconds on the command line become whole milliseconds: 0.25 gives 250.
    EXPECT_EQ(o.nTimeoutMs, 250);
    EXPECT_EQ(o.nRetries, 0);

    o = ParseOk("status --udp=127.0.0.2");
    EXPECT_EQ(o.nUdpPort, 0); // the instrument's default port
    // Without --timeout and --retries, a request waits 1000 ms and is repeated up to 2 times.
    EXPECT_EQ(o.nTimeoutMs, 1000);
    EXPECT_EQ(o.nRetries, 2);

    // The port name is read without regard to case. A COM name fills nSerialPort, while a device
    // path leaves that at 0 and goes to strSerialPath instead, so the two fields tell the forms
    // apart.
    o = ParseOk("--serial com7 boot");
    EXPECT_EQ(o.transport, Transport::Serial);
    EXPECT_EQ(o.nSerialPort, 7);
    o = ParseOk("--serial /dev/pts/3 boot");
    EXPECT_EQ(o.nSerialPort, 0);
    EXPECT_EQ(o.strSerialPath, "/dev/pts/3");

    // The number after --usb is optional. "misc" is not a number, so it stays the command and the
    // device defaults to 1.
    o = ParseOk("--usb misc read");
    EXPECT_EQ(o.transport, Transport::Usb);
    EXPECT_EQ(o.nUsbDevice, 1);
    EXPECT_FALSE(o.bUsbSim);
    o = ParseOk("--usb 2 --usb-sim 3 misc read");
    EXPECT_EQ(o.nUsbDevice, 2);
    EXPECT_TRUE(o.bUsbSim);
    EXPECT_EQ(o.nUsbSimDevices, 3);
    // Zero simulated instruments is a valid request, and the "=" form sets it without the next
    // word coming into question.
    o = ParseOk("--usb-sim=0 status");
    EXPECT_EQ(o.nUsbSimDevices, 0);

    // discover looks for instruments and needs none chosen, so the transport stays empty instead
    // of taking a default.
    o = ParseOk("discover --broadcast 127.255.255.255 --netfinder-port 3041");
    EXPECT_EQ(o.transport, std::nullopt);
    EXPECT_EQ(o.network.dwBroadcast, Ipv4FromBytes(127, 255, 255, 255));
    EXPECT_EQ(o.network.nNetFinderPort, 3041);
}

TEST(CtlArguments, CommandsAndTheirArguments) {
    CtlOptions o = ParseOk("--udp 127.0.0.1 status --watch 2.5 --count 4 --csv");
    EXPECT_EQ(o.nWatchMs, 2500);
    EXPECT_EQ(o.nCount, 4);
    EXPECT_EQ(o.output, CtlOutput::Csv);

    o = ParseOk("--udp 127.0.0.1 config send my.cfg --nosave");
    EXPECT_EQ(o.command, CtlCommand::ConfigSend);
    EXPECT_EQ(o.strFile, "my.cfg");
    EXPECT_TRUE(o.bNoSave);

    // Configuration names are turned to upper case during parsing, so later code can compare them
    // exactly.
    o = ParseOk("--udp 127.0.0.1 config read hvs1 TEC2");
    EXPECT_EQ(o.names, (std::vector<std::string>{"HVS1", "TEC2"}));

    // The spoken switch name is matched without regard to case and replaced by the instrument's
    // own name for it, here ENDL.
    o = ParseOk("--udp 127.0.0.1 switch Dummyload ON");
    EXPECT_EQ(o.strSwitchName, "ENDL");
    EXPECT_TRUE(o.bSwitchOn);

    // A lone "--" ends the options, so the text after it may itself begin with dashes.
    o = ParseOk("--udp 127.0.0.1 misc write -- --not-an-option");
    EXPECT_EQ(o.strMiscText, "--not-an-option");
    // With --file the text comes from a file: strFile takes the name, and bMiscFromFile tells this
    // apart from a text given on the line.
    o = ParseOk("--udp 127.0.0.1 misc write --file block.bin");
    EXPECT_TRUE(o.bMiscFromFile);
    EXPECT_EQ(o.strFile, "block.bin");

    o = ParseOk("inspect a.hm b.hm");
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.hm", "b.hm"}));

    o = ParseOk("--udp 127.0.0.1 report --dir /tmp --capture");
    EXPECT_EQ(o.strDir, "/tmp");
    EXPECT_TRUE(o.bCapture);
}

TEST(CtlArguments, HelpNeedsNothingElse) {
    // These lines lack an instrument, and "config send" its file as well; a request for help has
    // to be accepted before such checks refuse the line.
    for (const char* line : {"--help", "-h", "help", "help status", "status --help", "config send --help"}) {
        CtlOptions o = ParseOk(line);
        EXPECT_TRUE(o.bHelp) << line;
    }
    // The command named after "help" is kept, two words included, so the help can be that
    // command's own.
    EXPECT_EQ(ParseOk("help config read").command, CtlCommand::ConfigRead);
    EXPECT_TRUE(ParseOk("--version").bVersion);
}

TEST(CtlArguments, RejectionsSayWhy) {
    // reason is a piece of the error to look for, not the whole of it; an empty one marks a line
    // that must be accepted.
    struct Case {
        const char* line;
        const char* reason;
    };
    // Many cases sit just outside a range: ports 0 and 65536, COM0 and COM255, 61 seconds, 11
    // retries, and 11 simulated instruments against the accepted 10. The repeated --udp is refused
    // for the "=" spelling too, and even when both name the same address. The accepted lines in
    // between keep a rule from growing too strict.
    const Case cases[] = {
        {"", "no command given"},
        {"--udp 127.0.0.1", "no command given"},
        {"frobnicate", "unknown command \"frobnicate\""},
        {"config", "send or read"},
        {"misc erase", "read or write"},
        {"status", "choose the instrument"},
        {"--udp 127.0.0.1 --usb status", "choose one transport"},
        {"--serial COM1 --udp 127.0.0.1 status", "choose one transport"},
        // One instrument at a time: a second one is not taken silently over the first.
        {"--udp 127.0.0.1 --udp 127.0.0.2 status", "choose one instrument: --udp is given more than once"},
        {"--udp 127.0.0.1 status --udp=127.0.0.1", "choose one instrument: --udp is given more than once"},
        {"--serial COM1 --serial /dev/ttyS1 boot", "choose one instrument: --serial is given more than once"},
        {"--usb 1 --usb 2 status", "choose one instrument: --usb is given more than once"},
        {"--usb-sim 2 --usb-sim 3 status", "choose one instrument: --usb-sim is given more than once"},
        {"--usb 2 --usb-sim 3 --usb 1 status", "choose one instrument: --usb is given more than once"},
        {"--udp host.example status", "IPv4 address"},
        {"--udp 127.0.0.1:0 status", "IPv4 address"},
        {"--udp 127.0.0.1:65536 status", "IPv4 address"},
        {"--serial COM0 status", "COM1 to COM254"},
        {"--serial COM255 status", "COM1 to COM254"},
        {"--serial ttyS0 status", "COM1 to COM254"},
        {"--usb 0 status", "--usb takes a device number"},
        {"--usb-sim 11 status", "--usb-sim takes a number of simulated instruments from 0 to 10"},
        {"--usb-sim 10 status", ""}, // as many as the program's --usb-devices
        {"--udp 255.255.255.255 status",
         "255.255.255.255 is not an instrument address (a broadcast address)"},
        {"--udp 224.0.0.1:10001 status", "224.0.0.1 is not an instrument address (a multicast address)"},
        {"--udp 239.255.255.250 discover", "is not an instrument address (a multicast address)"},
        {"--udp 0.0.0.0 status", "is not an instrument address (not a host address)"},
        {"--udp 240.0.0.1 status", "is not an instrument address (not a host address)"},
        {"--udp 127.0.0.1 status --timeout", "--timeout needs a value"},
        {"--udp 127.0.0.1 status --timeout 0", "--timeout needs seconds"},
        {"--udp 127.0.0.1 status --timeout 1e3", "--timeout needs seconds"},
        {"--udp 127.0.0.1 status --timeout 61", "--timeout needs seconds"},
        {"--udp 127.0.0.1 status --retries 11", "--retries needs"},
        {"--udp 127.0.0.1 status --retries -1", "--retries needs"},
        {"--udp 127.0.0.1 status --frob", "unknown option --frob"},
        {"--udp 127.0.0.1 status --json --csv", "one of --json and --csv"},
        {"--udp 127.0.0.1 status --count 3", "--count applies only with --watch"},
        {"--udp 127.0.0.1 status --watch 0.05", "--watch needs"},
        {"--udp 127.0.0.1 status extra", "takes no argument"},
        {"--udp 127.0.0.1 boot --nosave", "does not apply to \"boot\""},
        {"--udp 127.0.0.1 config send", "needs one configuration file"},
        {"--udp 127.0.0.1 config send a.cfg b.cfg", "needs one configuration file"},
        {"--udp 127.0.0.1 config read HVS", "not a configuration name"},
        {"--udp 127.0.0.1 config read HV=1", "not a configuration name"},
        {"--udp 127.0.0.1 switch fan", "needs a switch and on or off"},
        {"--udp 127.0.0.1 switch laser on", "unknown switch \"laser\""},
        {"--udp 127.0.0.1 switch fan maybe", "on or off, not \"maybe\""},
        {"--udp 127.0.0.1 misc write", "needs one text"},
        {"--udp 127.0.0.1 misc write text --file f", "not both"},
        {"--udp 127.0.0.1 --json status", ""}, // command options may stand before the command
        {"inspect", "at least one capture file"},
        {"--json=1 status", "takes no value"},
        {"--udp 127.0.0.1 status --log-dir /tmp", "--log-dir applies only with --watch"},
        {"--udp 127.0.0.1 status --watch 1 --log-days 3", "--log-days applies only with --log-dir"},
        {"--udp 127.0.0.1 status --watch 1 --log-dir /tmp --log-days 0", "--log-days needs a number of days"},
        {"--udp 127.0.0.1 status --no-header", "--no-header applies only with --csv"},
        {"--udp 127.0.0.1 status --json --no-header", "--no-header applies only with --csv"},
        {"--udp 127.0.0.1 status --watch 1 --csv --no-header --log-dir /tmp --log-days 7", ""},
        {"--udp 127.0.0.1 config read HVS1 --as-file x.cfg",
         "--as-file reads every setting; it takes no names"},
        {"--udp 127.0.0.1 config read --dry-run", "option --dry-run does not apply to \"config read\""},
        {"--udp 127.0.0.1 config diff", "needs one configuration file"},
        {"--udp 127.0.0.1 config diff --nosave a.cfg", "option --nosave does not apply to \"config diff\""},
        {"--udp 127.0.0.1 discover --csv", "option --csv does not apply to \"discover\""},
        {"discover --json", ""},
        {"ports extra", "takes no argument"},
        {"ports", ""}, // needs no instrument
    };
    for (const Case& c : cases) {
        // Fresh objects for each case, so that neither options nor an error text left by an
        // earlier line can decide this one.
        CtlOptions options;
        std::string error;
        const bool ok = CCtlArguments::Parse(Words(c.line), options, error);
        // An accepted line leaves the loop body here, since the check below expects a refusal.
        if (*c.reason == '\0') {
            EXPECT_TRUE(ok) << c.line << ": " << error;
            continue;
        }
        EXPECT_FALSE(ok) << c.line;
        // EXPECT instead of ASSERT lets the remaining cases run after a mismatch, and the message
        // shows the line with the error it really gave.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << " gave: " << error;
    }
}

// The forms the parser would misread on its own: a command's options before it or between its two
// words, words that look like nothing the parser expects, "--" before the command, and which of two
// refusals in one line is told.
TEST(CtlArguments, CommandOptionsAndWordsStandAnywhere) {
    // The arguments are spelled out as separate words here, which makes empty ones visible in the
    // table.
    struct Case {
        std::vector<std::string> args;
        const char* reason; // empty: accepted
    };
    // Refusals met while reading the words come in line order: "--csv --json --count x" names the
    // json and csv conflict, and with "--count x" first the count is named. Rules that tie one
    // option to another are judged later, in an order of their own: "--no-header --log-dir d"
    // complains about --log-dir. In "-- -- x" only the first "--" ends the options; the second is
    // a word, which makes two texts where one is allowed.
    const Case cases[] = {
        {{"--udp", "127.0.0.1", "config", "--nosave", "send", "a.cfg"}, ""},
        {{"--nosave", "--udp", "127.0.0.1", "config", "send", "a.cfg"}, ""},
        {{"--udp", "127.0.0.1", "--", "status"}, ""},
        {{"--udp", "127.0.0.1", "misc", "write", "[a,b]"}, ""},
        {{"--udp", "127.0.0.1", "", "status"}, "unknown command \"\""},
        {{"--udp", "127.0.0.1", "status", ""}, "\"status\" takes no argument (\"\" given)"},
        {{"--usb", "3x", "status"}, "unknown command \"3x\""},
        {{"--udp", "127.0.0.1", "boot", "--dir"}, "--dir needs a value"},
        {{"--udp", "127.0.0.1", "misc", "write", "--", "--", "x"}, "\"misc write\" needs one text"},
        {{"help", "misc", "send"}, "\"misc\" needs a second word: read or write"},
        {{"--udp", "127.0.0.1", "switch", "fan", "on", "--usb", "2"}, "choose one transport"},
        {{"--udp", "127.0.0.1", "status", "--watch", "1", "--csv", "--json", "--count", "x"},
         "choose one of --json and --csv"},
        {{"--udp", "127.0.0.1", "status", "--watch", "1", "--count", "x", "--csv", "--json"},
         "--count needs a number of requests"},
        {{"--udp", "127.0.0.1", "status", "--no-header", "--log-dir", "d"},
         "--log-dir applies only with --watch"},
        {{"--udp", "127.0.0.1", "status", "--nosave", "--count", "3"},
         "option --nosave does not apply to \"status\""},
        {{"--udp", "127.0.0.1", "status", "--count", "3", "extra"}, "--count applies only with --watch"},
    };
    for (const Case& c : cases) {
        CtlOptions options;
        std::string error;
        const bool ok = CCtlArguments::Parse(c.args, options, error);
        // PrintToString puts quotes around each word, so an empty argument can be seen in a
        // failure message.
        const std::string line = testing::PrintToString(c.args);
        if (*c.reason == '\0') {
            EXPECT_TRUE(ok) << line << ": " << error;
            continue;
        }
        EXPECT_FALSE(ok) << line;
        EXPECT_NE(error.find(c.reason), std::string::npos) << line << " gave: " << error;
    }
    // The table above shows only that such lines are accepted; here the option given ahead of its
    // command must also arrive in the result.
    CtlOptions o = ParseOk("--nosave --udp 127.0.0.1 config send a.cfg");
    EXPECT_EQ(o.command, CtlCommand::ConfigSend);
    EXPECT_TRUE(o.bNoSave);
    EXPECT_EQ(o.strFile, "a.cfg");
    o = ParseOk("--udp 127.0.0.1 misc write [a,b]");
    EXPECT_EQ(o.strMiscText, "[a,b]");
}

// The environment is read once, with the command line, for the commands that reach an instrument
// or look for one; a bad variable is a usage error there and nowhere else.
TEST(CtlArguments, TheEnvironmentIsReadWithTheCommandLine) {
    struct Case {
        const char* variable;
        const char* value;
        const char* line;
        const char* reason; // empty: accepted
    };
    // The same bad port variable is refused for "ports" and for a status request, yet accepted
    // with --help, inspect and --version. The good value 10123 shows that the variable as such is
    // not what gets refused.
    const Case cases[] = {
        {"QMD416_DEVICE_PORT", "0", "--udp 127.0.0.1 status", "Invalid value \"0\" for QMD416_DEVICE_PORT"},
        {"QMD416_NETFINDER_PORT", "x", "discover", "Invalid value \"x\" for QMD416_NETFINDER_PORT"},
        {"QMD416_DEVICE_PORT", "0", "ports", "Invalid value \"0\" for QMD416_DEVICE_PORT"},
        {"QMD416_DEVICE_PORT", "0", "status --help", ""},
        {"QMD416_DEVICE_PORT", "0", "inspect a.hm", ""},
        {"QMD416_DEVICE_PORT", "0", "--version", ""},
        {"QMD416_DEVICE_PORT", "10123", "--udp 127.0.0.1 status", ""},
    };
    for (const Case& c : cases) {
        ::setenv(c.variable, c.value, 1);
        CtlOptions options;
        std::string error;
        const bool ok = CCtlArguments::Parse(Words(c.line), options, error);
        ::unsetenv(c.variable);
        // The variable was removed right after parsing, ahead of this early exit, so it cannot
        // leak into the next case on either path.
        if (*c.reason == '\0') {
            EXPECT_TRUE(ok) << c.line << ": " << error;
            continue;
        }
        EXPECT_FALSE(ok) << c.line;
        // Here the complete message is compared, so a change of its wording fails the test, unlike
        // the piecewise searches in the other tables.
        EXPECT_EQ(error, c.reason) << c.line;
    }
    ::setenv("QMD416_DEVICE_PORT", "10123", 1);
    ::setenv("QMD416_PORT_DIR", "/tmp/qmd416-aliases", 1);
    const CtlOptions o = ParseOk("--udp 127.0.0.1 status");
    ::unsetenv("QMD416_DEVICE_PORT");
    ::unsetenv("QMD416_PORT_DIR");
    // Both variables are already unset at this point, so these values can only have been taken
    // over during the parse.
    EXPECT_EQ(o.network.nDevicePort, 10123);
    EXPECT_EQ(o.strPortFolder, "/tmp/qmd416-aliases");
    // The command line wins over the environment.
    ::setenv("QMD416_BROADCAST", "127.1.255.255", 1);
    const CtlOptions given = ParseOk("discover --broadcast 127.255.255.255");
    ::setenv("QMD416_BROADCAST", "127.255.255.255", 1);
    EXPECT_EQ(given.network.dwBroadcast, Ipv4FromBytes(127, 255, 255, 255));
}

// A watch takes any number of instruments (a monitor); a single one keeps the records it has always had.
TEST(CtlArguments, AWatchTakesSeveralInstruments) {
    // With --watch, different transports may be mixed and given on both sides of the command;
    // without it the same mix is refused as more than one transport.
    CtlOptions o =
        ParseOk("--udp 127.0.0.1:4000 --udp 127.0.0.2 --serial COM3 status --watch 1 --usb 2 --json");
    EXPECT_TRUE(o.bMonitor);
    std::vector<std::string> names;
    for (const CtlInstrument& i : o.instruments) {
        names.push_back(i.strName);
    }
    // The instruments keep the order of the line. A UDP name carries the port only where one was
    // given, and a USB device is named by "usb" and its number.
    EXPECT_EQ(names, (std::vector<std::string>{"127.0.0.1:4000", "127.0.0.2", "COM3", "usb2"}));
    EXPECT_EQ(o.instruments[0].nUdpPort, 4000);
    EXPECT_EQ(o.instruments[2].transport, Transport::Serial);
    EXPECT_EQ(o.instruments[2].nSerialPort, 3);
    EXPECT_EQ(o.instruments[3].nUsbDevice, 2);

    struct Case {
        const char* line;
        bool bMonitor;
        std::size_t nInstruments;
    };
    // One instrument alone is no monitor, but --metrics or --instruments makes it one. Parsing
    // only notes the name of the list file: fleet.list is not created here, and the count is 0.
    // --usb-sim sets how many devices are simulated, and --usb picks among them, so "--usb-sim 3
    // --usb 2 --usb 3" gives two instruments.
    const Case cases[] = {
        {"--udp 127.0.0.1 status --watch 1", false, 1},
        {"--usb-sim status --watch 1", false, 1},
        {"--udp 127.0.0.1 status --watch 1 --metrics 127.0.0.1:9416", true, 1},
        {"status --watch 1 --instruments fleet.list", true, 0},
        {"--usb-sim 3 --udp 127.0.0.1 status --watch 1", true, 2}, // --usb-sim alone is device 1
        {"--usb-sim 3 --usb 2 --usb 3 status --watch 1", true, 2},
        {"--usb-sim 3 status --watch 1 --instruments fleet.list", true, 0}, // the list names them
    };
    for (const Case& c : cases) {
        o = ParseOk(c.line);
        EXPECT_EQ(o.bMonitor, c.bMonitor) << c.line;
        EXPECT_EQ(o.instruments.size(), c.nInstruments) << c.line;
    }
    // Port 0 is accepted for --metrics, although it is refused as an instrument's port.
    o = ParseOk("--udp 127.0.0.1 status --watch 1 --metrics 127.0.0.2:0");
    EXPECT_EQ(FormatIpv4(o.dwMetricsAddress), "127.0.0.2");
    EXPECT_EQ(o.nMetricsPort, 0);

    // A watch allows --udp to be repeated, so what gets refused there is the same instrument named
    // twice. The --metrics address must be a numeric IPv4 address with a port: neither "9416" nor
    // "localhost:9416" will do.
    const std::pair<const char*, const char*> rejected[] = {
        {"--udp 127.0.0.1 --serial COM3 status", "choose one transport"}, // one without --watch
        {"--udp 127.0.0.1 --udp 127.0.0.1 status --watch 1", "instrument 127.0.0.1 is given twice"},
        {"--udp 127.0.0.1 status --metrics 127.0.0.1:9416", "--metrics applies only with --watch"},
        {"--udp 127.0.0.1 status --instruments a.list", "--instruments applies only with --watch"},
        {"--udp 127.0.0.1 status --watch 1 --metrics 9416", "--metrics needs an IPv4 address and a port"},
        {"--udp 127.0.0.1 status --watch 1 --metrics localhost:9416", "--metrics needs an IPv4 address"},
        {"--udp 127.0.0.1 status --watch 1 --metrics 127.0.0.1:65536", "--metrics needs an IPv4 address"},
        {"--udp 127.0.0.1 report --metrics 127.0.0.1:9416", "option --metrics does not apply to \"report\""},
        {"--udp 127.0.0.1 status --watch 1 --instruments=", "--instruments needs a file name"},
    };
    for (const auto& [line, reason] : rejected) {
        CtlOptions options;
        std::string error;
        EXPECT_FALSE(CCtlArguments::Parse(Words(line), options, error)) << line;
        EXPECT_NE(error.find(reason), std::string::npos) << line << " gave: " << error;
    }
}

TEST(CtlArguments, InstrumentListsNameEachInstrument) {
    std::vector<CtlInstrument> list;
    std::string error;
    // One text covers the layouts a list may have: a comment, a blank line, a Windows line end,
    // leading blanks, a tab, a transport in capitals and a last line without a line end. Five
    // instruments remain of it.
    ASSERT_TRUE(CCtlArguments::ParseInstrumentList("# arrays\n\nnorth udp 127.0.0.1:10002\r\n"
                                                   "  south\tSERIAL COM7\nwest usb\neast usb 3\n"
                                                   "lab-1.b_2 serial /dev/ttyUSB0",
                                                   list, error))
        << error;
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].strName, "north");
    EXPECT_EQ(list[0].nUdpPort, 10002);
    EXPECT_EQ(list[1].nSerialPort, 7);
    // "west usb" has no number, so it means device 1, as on the command line.
    EXPECT_EQ(list[2].nUsbDevice, 1);
    EXPECT_EQ(list[3].nUsbDevice, 3);
    EXPECT_EQ(list[4].strSerialPath, "/dev/ttyUSB0");

    // Lines are counted from 1; the second case puts a good line first to show that the error
    // names the bad one. An instrument name may not begin with a dot or contain a quote, while
    // "lab-1.b_2" above is accepted.
    const std::pair<const char*, const char*> rejected[] = {
        {"north\n", "line 1: needs \"NAME udp HOST[:PORT]\""},
        {"ok udp 127.0.0.1\nnorth tcp 127.0.0.1\n", "line 2: needs"},
        {"north udp 127.0.0.1 extra\n", "line 1: needs"},
        {"north udp\n", "line 1: needs"},
        {"north udp 224.0.0.1\n", "line 1: --udp: 224.0.0.1 is not an instrument address"},
        {"north udp 127.0.0.1:0\n",
         "line 1: udp needs an IPv4 address with an optional port, not \"127.0.0.1:0\""},
        {"north serial ttyS0\n", "line 1: serial needs a port name COM1 to COM254"},
        {"north usb 128\n", "line 1: usb takes a device number from 1 to 127"},
        {"../up udp 127.0.0.1\n", "is no instrument name"},
        {".hidden udp 127.0.0.1\n", "is no instrument name"},
        {"a\"b udp 127.0.0.1\n", "is no instrument name"},
    };
    for (const auto& [text, reason] : rejected) {
        // The list still holds the instruments of the good text on the first pass, so it is
        // emptied before each case.
        list.clear();
        EXPECT_FALSE(CCtlArguments::ParseInstrumentList(text, list, error)) << text;
        EXPECT_NE(error.find(reason), std::string::npos) << text << " gave: " << error;
    }
    // Slashes and colons become underscores. Dots inside a name stay, but a leading one is
    // replaced, so ".." gives "_." and can no longer mean the parent folder.
    EXPECT_EQ(CCtlArguments::FolderName("/dev/pts/3"), "_dev_pts_3");
    EXPECT_EQ(CCtlArguments::FolderName("127.0.0.1:10001"), "127.0.0.1_10001");
    EXPECT_EQ(CCtlArguments::FolderName(".."), "_.");
}

TEST(CtlArguments, ReadbackOfMoreNamesThanOneRequestHoldsIsRefused) {
    std::string line = "--udp 127.0.0.1 config read";
    // Repeated names are not merged: each "TEC1=?;" takes 7 bytes of the request, so 73 of them
    // make 511.
    for (int i = 0; i < 73; ++i) {
        line += " TEC1";
    }
    ParseOk(line); // 73 x "TEC1=?;" = 511 bytes
    // One more name brings the request to 518 bytes, which is over the limit.
    line += " TEC2";
    CtlOptions options;
    std::string error;
    EXPECT_FALSE(CCtlArguments::Parse(Words(line), options, error));
    EXPECT_NE(error.find("too many names"), std::string::npos) << error;
}

TEST(CtlArguments, SecondsAreDecimalWithAtMostMilliseconds) {
    struct Case {
        const char* text;
        bool ok;
        int ms;
    };
    // The bounds passed below are 10 and 60000 ms. "0.001" is well formed but means 1 ms, so the
    // range refuses it, and "99999999999" lies above the upper end. ".25" and "2." show that
    // digits may be missing on one side of the point, but "." alone is refused.
    const Case cases[] = {{"1", true, 1000},  {"0.5", true, 500},  {".25", true, 250},
                          {"2.", true, 2000}, {"0.001", false, 0}, {"0.0001", false, 0},
                          {"", false, 0},     {".", false, 0},     {"1.2.3", false, 0},
                          {"-1", false, 0},   {"1s", false, 0},    {"99999999999", false, 0}};
    for (const Case& c : cases) {
        int ms = 0;
        EXPECT_EQ(CCtlArguments::ParseSeconds(c.text, 10, 60000, ms), c.ok) << c.text;
        // The value is compared only after a success; a refusal promises nothing about ms.
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

TEST(CtlArguments, EveryCommandHasItsOwnUsage) {
    const std::string overview = CCtlArguments::Usage(CtlCommand::None);
    // The commands are listed by hand, so a new one goes unchecked until it is added here.
    for (CtlCommand c :
         {CtlCommand::Discover, CtlCommand::Status, CtlCommand::Report, CtlCommand::ConfigSend,
          CtlCommand::ConfigRead, CtlCommand::Boot, CtlCommand::Switch, CtlCommand::MiscRead,
          CtlCommand::MiscWrite, CtlCommand::Inspect, CtlCommand::ConfigDiff, CtlCommand::Ports}) {
        const std::string usage = CCtlArguments::Usage(c);
        // rfind with position 0 matches only at the very start, so the usage has to open with the
        // command's full name.
        EXPECT_EQ(usage.rfind("Usage: qmd416ctl " + CCtlArguments::CommandName(c), 0), 0u) << usage;
        EXPECT_NE(overview.find(CCtlArguments::CommandName(c)), std::string::npos);
    }
}

// The words of `text` in order: files come in the folder's order.
std::multiset<std::string> Sorted(const std::string& text) {
    // A multiset ignores the order but still counts repeats, so a word offered twice does not
    // equal the same word offered once.
    std::multiset<std::string> words;
    for (const std::string& w : Words(text)) {
        words.insert(w);
    }
    return words;
}

// The completion as bash runs it: the words of the line so far (the last one being completed), and
// what it offers.
class CtlCompletion : public ::testing::Test {
protected:
    std::string Offered(const std::vector<std::string>& line) {
        // After -c and the command text, "_" becomes $0 and the script's path $1; shift then
        // leaves only the words to complete. COMP_CWORD is the index of the last word, as the
        // program name takes index 0: for "config" and "" it is 2. extglob is switched on before
        // the script is sourced, because bash needs it while it reads extended patterns.
        std::vector<std::string> args = {"--norc", "-c",
                                         "shopt -s extglob; source \"$1\"; shift; COMP_WORDS=(qmd416ctl "
                                         "\"$@\"); COMP_CWORD=$#; _qmd416ctl; "
                                         "echo \"${COMPREPLY[*]}\"",
                                         "_", m_script};
        args.insert(args.end(), line.begin(), line.end());
        const qmd416test::ProgramRun run = qmd416test::RunProgram("/bin/bash", args);
        EXPECT_EQ(run.code, 0) << run.err;
        // Anything on standard error would appear in the middle of a user's prompt, so the
        // completion must stay silent.
        EXPECT_EQ(run.err, "");
        // Drops the line end that echo adds, so having nothing to offer gives an empty string.
        return run.out.empty() ? run.out : run.out.substr(0, run.out.size() - 1);
    }

    // Declared before m_script, whose initializer writes into this folder; members are built in
    // order of declaration, so swapping the two would use the folder before it exists.
    CTempFolder m_folder{"qmd416-completion"};
    std::string m_script = m_folder.Write("qmd416ctl", CCtlArguments::CompletionScript());
};

TEST_F(CtlCompletion, OffersWhatTheCommandLineTakes) {
    const std::string dir = m_folder.Path().string();
    // The two capture files differ only in their extension, and the folder shares their first
    // letter, so the cases can show which kinds of entry each command offers.
    m_folder.Write("capture.hm", "");
    m_folder.Write("capture.txt", "");
    m_folder.Write("setup.cfg", "");
    std::filesystem::create_directory(m_folder.Path() / "cfgs");
    const std::string statusOptions = "--watch --count --json --csv --no-header --log-dir --log-days";
    struct Case {
        std::vector<std::string> line;
        std::string offered;
    };
    // The last word is the one being completed, and an empty one asks for whatever may stand
    // there. "inspect" offers only the .hm file, "config send" leaves that one out, and "report
    // --dir" offers folders alone, so "/c" gives cfgs and neither capture file.
    const std::vector<Case> cases = {
        {{"con"}, "config"},
        {{"--udp", "127.0.0.1", "sw"}, "switch"},
        {{"--timeout", "1", "--retries", "0", "rep"}, "report"}, // option values are no command
        {{"h"}, "help"},
        {{"help", "m"}, "misc"},
        {{"config", ""}, "send read diff"},
        {{"misc", "w"}, "write"},
        {{"status", "--w"}, "--watch"},
        {{"status", "--l"}, "--log-dir --log-days --log-level"},
        {{"--udp", "127.0.0.1", "status", "--watch", "1", "--c"}, "--count --csv --capture"},
        {{"config", "send", "--d"}, "--dry-run"},
        {{"config", "read", "BT"}, "BTMD BTDL BTEC BTFN BTHV BTPA"},
        {{"config", "read", "--a"}, "--as-file"},
        {{"switch", "d"}, "dummyload dummy-load"},
        {{"switch", "b"}, "boot"},
        {{"switch", "P"}, "PAVE"},
        {{"switch", "fan", "o"}, "on off"},
        {{"--serial", "COM2"}, "COM2"},
        {{"--timeout", ""}, ""}, // a number: nothing to offer
        {{"--udp", ""}, ""},
        {{"inspect", dir + "/cap"}, dir + "/capture.hm"},
        {{"config", "send", dir + "/"}, dir + "/capture.txt " + dir + "/cfgs " + dir + "/setup.cfg"},
        {{"report", "--dir", dir + "/c"}, dir + "/cfgs"},
        {{"misc", "write", "--file", dir + "/capture.t"}, dir + "/capture.txt"},
    };
    for (const Case& c : cases) {
        // Joined only for the failure message; the completion gets the separate words.
        std::string line;
        for (const std::string& w : c.line) {
            line += w + " ";
        }
        EXPECT_EQ(Sorted(Offered(c.line)), Sorted(c.offered)) << line;
    }
}

// Each command's completion offers every option its help names.
TEST_F(CtlCompletion, OffersEveryOptionOfEachCommandsHelp) {
    const std::vector<std::pair<CtlCommand, std::vector<std::string>>> commands = {
        {CtlCommand::Discover, {"discover"}},
        {CtlCommand::Status, {"status"}},
        {CtlCommand::Report, {"report"}},
        {CtlCommand::ConfigSend, {"config", "send"}},
        {CtlCommand::ConfigRead, {"config", "read"}},
        {CtlCommand::ConfigDiff, {"config", "diff"}},
        {CtlCommand::Boot, {"boot"}},
        {CtlCommand::Switch, {"switch"}},
        {CtlCommand::MiscRead, {"misc", "read"}},
        {CtlCommand::MiscWrite, {"misc", "write"}},
        {CtlCommand::Ports, {"ports"}},
        {CtlCommand::Inspect, {"inspect"}},
    };
    // Finds the options in the help text itself, so one newly described there is checked without a
    // change to this test.
    const std::regex option("--[a-z][a-z0-9-]*");
    for (const auto& [command, words] : commands) {
        std::vector<std::string> line = words;
        // A last word of two dashes asks the completion for the options.
        line.emplace_back("--");
        // Blanks on both sides let the search below match whole words: without them "--usb" would
        // be found inside "--usb-sim".
        std::string offered = " ";
        offered += Offered(line);
        offered += ' ';
        const std::string usage = CCtlArguments::Usage(command);
        std::set<std::string> named;
        // The iterator points into usage, so the text must be a named string that outlives the
        // loop, not a temporary.
        for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator();
             ++it) {
            named.insert(it->str());
        }
        // Checked in one direction only: the completion may offer more than the help names, but
        // not less.
        for (const std::string& name : named) {
            EXPECT_NE(offered.find(" " + name + " "), std::string::npos)
                << CCtlArguments::CommandName(command) << " lacks " << name << " in" << offered;
        }
    }
}

} // namespace
