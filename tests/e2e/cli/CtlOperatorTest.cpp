// qmd416ctl for operators and scripts, run as a child process against qmd416-sim on loopback: a
// configuration backup that config send takes back unchanged, the configuration diff and the dry
// run, alarms in JSON records under the profile's limits, the status log of a watch, discovery as
// JSON and the port list.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/ProgramRun.h"
#include "support/SimProcess.h"
#include "support/StandsAtName.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using qmd416test::ProgramRun;
using qmd416test::ReadFile;
using qmd416test::RunSetup;
using qmd416test::WriteFile;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// A file's lines from its section header on: what a backup holds apart from its dated comment.
std::string FromSection(const std::string& text) {
    const std::size_t at = text.find("[QMD416 Configuration]");
    return at == std::string::npos ? std::string{} : text.substr(at);
}

// The daily file's name of the local day `offset` days from now.
std::string DayFileName(int offset) {
    const std::time_t at = std::time(nullptr) + offset * 86400;
    std::tm local{};
    localtime_r(&at, &local);
    char name[64];
    std::strftime(name, sizeof name, "qmd416-status-%Y-%m-%d.csv", &local);
    return name;
}

class CtlOperator : public ::testing::Test {
protected:
    void SetUp() override {
        m_pSim = std::make_unique<CSimProcess>(std::vector<std::string>{
            "--port", "0", "--netfinder-port", "0", "--link", (m_dir / "COM7").string(), "--config",
            "TECE=ON;HVSE=ON;HVS2=-200;TEC4=230;"});
        ASSERT_TRUE(m_pSim->Ready());
        // A profile folder of the test's own, so that the user's limits never come in.
        m_setup.env["XDG_CONFIG_HOME"] = (m_dir / "config").string();
        m_setup.env["QMD416_PORT_DIR"] = m_dir.string();
    }

    ProgramRun Ctl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--udp", "127.0.0.1:" + std::to_string(m_pSim->UdpPort())});
        return qmd416test::RunProgram(qmd416test::CtlPath(), args, m_setup);
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    CTempFolder m_scratch{"qmd416ctl-operator"};
    fs::path m_dir = m_scratch.Path();
    RunSetup m_setup;
    std::unique_ptr<CSimProcess> m_pSim;
};

TEST_F(CtlOperator, ABackupGoesBackUnchangedAndTheDiffSaysWhatItWouldChange) {
    ProgramRun run = Ctl({"config", "read", "--as-file", Path("backup.cfg")});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "22 settings written to " + Path("backup.cfg") + "\n");
    const std::string backup = ReadFile(Path("backup.cfg"));
    // The section header, every setting with the switches (cooler before high voltage) and the
    // boot settings, in Windows line ends.
    EXPECT_EQ(FromSection(backup),
              "[QMD416 Configuration]\r\nHVS1=-130\r\nHVS2=-200\r\nHVS3=-150\r\nTEC1=225\r\nTEC2=225\r\n"
              "TEC3=225\r\nTEC4=230\r\nTEC5=225\r\nTEC6=225\r\nTEC7=225\r\nBOOT=ON\r\nFANE=ON\r\nPAVE=ON\r\n"
              "ENDL=OFF\r\nTECE=ON\r\nHVSE=ON\r\nBTMD=AUTO\r\nBTDL=0\r\nBTEC=OFF\r\nBTFN=ON\r\nBTHV=OFF\r\n"
              "BTPA=ON\r\n");
    EXPECT_EQ(backup.rfind("; QMD416 configuration read back from the instrument at ", 0), 0u);
    // "-" writes the same to standard output.
    run = Ctl({"config", "read", "--as-file", "-"});
    EXPECT_EQ(run.code, 0) << run.err;
    std::string crlf;
    for (const std::string& line : Lines(run.out)) {
        crlf += line + "\r\n";
    }
    EXPECT_EQ(FromSection(crlf), FromSection(backup));

    // Unchanged: the diff finds every setting the same.
    run = Ctl({"config", "diff", Path("backup.cfg")});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "22 settings: 0 changed, 22 the same\n")) << run.out;

    // The instrument changed: the diff names what differs, and exits 1.
    WriteFile(Path("change.cfg"), "[QMD416 Configuration]\nHVSE=OFF\nTECE=OFF\nFANE=OFF\nTEC4=250\n");
    run = Ctl({"config", "send", Path("change.cfg")});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Ctl({"config", "diff", Path("backup.cfg")});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    const std::vector<std::string> rows = Lines(run.out);
    ASSERT_EQ(rows.size(), 24u) << run.out;
    EXPECT_EQ(rows[0], "Name  File  Instrument  State");
    EXPECT_EQ(rows[7], "TEC4  230   250         changed");
    EXPECT_EQ(rows[12], "FANE  ON    OFF         changed");
    EXPECT_EQ(rows[15], "TECE  ON    OFF         changed");
    EXPECT_EQ(rows[16], "HVSE  ON    OFF         changed");
    EXPECT_EQ(rows[23], "22 settings: 4 changed, 18 the same");

    // config send takes the backup back as it is (the coolers go on before the high voltage, which
    // the instrument refuses on uncooled detectors): the instrument reads back the same file.
    run = Ctl({"config", "send", Path("backup.cfg")});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "22 commands sent\n");
    run = Ctl({"config", "read", "--as-file", Path("again.cfg")});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(FromSection(ReadFile(Path("again.cfg"))), FromSection(backup));
}

// The backup file against what stands at its name: a file is replaced keeping its mode, a link's
// file is replaced and the link stays, a device takes the bytes in place; the rest is refused in
// one line that names the file, and nothing that is not a regular file is removed.
TEST_F(CtlOperator, ABackupOverWhatStandsAtItsName) {
    using qmd416test::AtName;
    const struct Case {
        AtName kind;
        int code;
        const char* err; // in the one line of a refusal
    } cases[] = {
        {AtName::Regular0600, 0, ""},
        {AtName::LinkToFile, 0, ""},
        {AtName::LinkToDevNull, 0, ""},
        {AtName::DanglingLink, 2, "a link to a file that does not exist"},
        {AtName::Fifo, 2, "no program is reading the pipe"},
        {AtName::LinkToDevFull, 2, "No space left on device"},
        {AtName::Folder, 2, "a folder"},
        {AtName::Socket, 2, "not a file, pipe or device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qmd416test::AtNameLabel(c.kind));
        const fs::path path = m_dir / "at-name" / "backup.cfg";
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(qmd416test::Plant(c.kind, path));
        const ProgramRun run = Ctl({"config", "read", "--as-file", path.string()});
        EXPECT_EQ(run.code, c.code) << run.err;
        std::string why;
        EXPECT_TRUE(qmd416test::StillPlanted(c.kind, path, why)) << why;
        EXPECT_EQ(qmd416test::Leftovers(path.parent_path(), {"backup.cfg", "backup.cfg.target"}), "");
        if (c.code != 0) {
            EXPECT_EQ(run.err,
                      "qmd416ctl: config read: cannot write " + path.string() + " (" + c.err + ")\n");
            continue;
        }
        EXPECT_EQ(run.out, "22 settings written to " + path.string() + "\n");
        const fs::path file = c.kind == AtName::LinkToFile ? qmd416test::LinkTarget(path) : path;
        if (c.kind != AtName::LinkToDevNull) {
            EXPECT_TRUE(Has(ReadFile(file), "[QMD416 Configuration]\r\n")) << ReadFile(file);
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                      c.kind == AtName::LinkToFile ? fs::perms(0640) : fs::perms(0600));
        }
    }
}

TEST_F(CtlOperator, DryRunSendsNothingAndDiffFailuresHaveTheirOwnCodes) {
    WriteFile(Path("plan.cfg"), "[QMD416 Configuration]\nhvs1=-300\nQQQQ=5\nTEC4=230\n");
    ProgramRun run = Ctl({"config", "send", Path("plan.cfg"), "--dry-run", "--nosave"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Name  File  Instrument  State\n"
                       "HVS1  -300  -130        changed\n"
                       "QQQQ  5     -           not readable\n"
                       "TEC4  230   230         same\n"
                       "Dry run, nothing was sent. config send would send 3 commands in 1 request of TEXT "
                       "CONFIGURATION NOSAVE (not kept):\n"
                       "HVS1=-300;QQQQ=5;TEC4=230;\n");
    run = Ctl({"config", "read", "HVS1"});
    EXPECT_EQ(run.out, "HVS1=-130;\n") << "the dry run sent nothing";

    // Not readable counts as different.
    run = Ctl({"config", "diff", Path("plan.cfg")});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_TRUE(Has(run.out, "3 settings: 1 changed, 1 the same, 1 not readable\n")) << run.out;

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    WriteFile(Path("empty.cfg"), "[Other]\nHVS1=-1\n");
    ASSERT_EQ(mkfifo(Path("fifo.cfg").c_str(), 0600), 0);
    // A diff sends nothing whatever the file: it says that nothing was compared.
    const std::vector<Case> cases = {
        {{"config", "diff", Path("missing.cfg")}, 2, "config diff: cannot open"},
        {{"config", "diff", Path("fifo.cfg")}, 2, "fifo.cfg is not a regular file; nothing was compared\n"},
        {{"config", "diff", m_dir.string()}, 2, "is not a regular file; nothing was compared\n"},
        {{"config", "diff", Path("empty.cfg")}, 2, "has no commands in a [QMD416 Configuration] section"},
        {{"config", "read", "--as-file", (m_dir / "no" / "such" / "x.cfg").string()},
         2,
         "config read: cannot create"},
    };
    for (const Case& c : cases) {
        run = Ctl(c.args);
        EXPECT_EQ(run.code, c.code) << c.args.back() << "\n" << run.err;
        EXPECT_EQ(run.err.rfind("qmd416ctl: ", 0), 0u) << run.err;
        EXPECT_TRUE(Has(run.err, c.err)) << run.err;
    }
    // An instrument that does not answer: 3, so that it cannot pass for "different".
    m_pSim->Terminate();
    run = Ctl({"config", "diff", Path("plan.cfg"), "--timeout", "0.1", "--retries", "0"});
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

TEST_F(CtlOperator, JsonRecordsNameTheFieldsOutOfRangeUnderTheProfilesLimits) {
    // The simulator starts cool and on nominal supplies: nothing is out of range by default.
    ProgramRun run = Ctl({"status", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Has(run.out, ",\"alarms\":[]}\n")) << run.out;

    fs::create_directories(m_dir / "config" / "Halvex");
    WriteFile(m_dir / "config" / "Halvex" / "QMD416.ini",
              "[RQ3_Communication]\nComPort=7\n\n[Alarms]\nBoardTempMaxC=5\nHeatSinkTempMaxC=5\n"
              "SupplyTolerancePercent=0.01\nColour=red\n");
    run = Ctl({"status", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Has(run.out,
                    ",\"alarms\":[\"Plus5VMonitor\",\"Minus5VMonitor\",\"Plus3V3Monitor\",\"BoardTemp\","
                    "\"HeatSinkTemp\"]}\n"))
        << run.out;
    EXPECT_EQ(run.err, "qmd416ctl: unknown alarm limit \"Colour\"\n");
    // The other forms stay as they were.
    run = Ctl({"status", "--csv"});
    EXPECT_FALSE(Has(run.out, "alarms")) << run.out;
}

// Watches poll every half second: a poll has nearly that long to be answered, so a busy machine
// does not turn a slow reply into a missed one.
TEST_F(CtlOperator, AWatchLogsEveryRecordInADailyFileAndKeepsItsDays) {
    const fs::path logs = m_dir / "logs";
    fs::create_directories(logs);
    WriteFile(logs / "qmd416-status-2000-01-01.csv", "timestamp,kind\nold\n");
    WriteFile(logs / "qmd416-status-2000-01-02.csv", "someone else's\n"); // not begun by a watch
    WriteFile(logs / "notes.txt", "not ours\n");
    WriteFile(logs / DayFileName(-1), "timestamp,kind\nyesterday\n");
    ProgramRun run = Ctl({"status", "--watch", "0.5", "--count", "3", "--csv", "--no-header", "--log-dir",
                          logs.string(), "--log-days", "2"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> printed = Lines(run.out);
    ASSERT_EQ(printed.size(), 3u) << "no header with --no-header:\n" << run.out;
    EXPECT_EQ(printed[0].find("timestamp"), std::string::npos);

    const std::string name = DayFileName(0);
    const fs::path today = logs / name;
    std::vector<std::string> logged = Lines(ReadFile(today));
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0].rfind("timestamp,kind,DeviceType,", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(logged.begin() + 1, logged.end()), printed);
    EXPECT_FALSE(fs::exists(logs / "qmd416-status-2000-01-01.csv")) << "older than the days kept";
    EXPECT_TRUE(fs::exists(logs / "qmd416-status-2000-01-02.csv")) << "not the watch's own";
    EXPECT_TRUE(fs::exists(logs / DayFileName(-1))) << "the newest are kept";
    EXPECT_TRUE(fs::exists(logs / "notes.txt"));

    // A second watch appends under the same header.
    run = Ctl({"status", "--watch", "0.5", "--count", "2", "--log-dir", logs.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    logged = Lines(ReadFile(today));
    EXPECT_EQ(logged.size(), 6u);
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& l) { return l.rfind("timestamp,", 0) == 0; }),
              1);

    // A log that cannot be written is reported once; the watch and its records go on.
    const fs::path blocked = m_dir / "blocked";
    fs::create_directories(blocked / name); // a folder where the day's file would be
    run = Ctl({"status", "--watch", "0.5", "--count", "3", "--json", "--log-dir", blocked.string()});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 3u);
    const std::vector<std::string> errors = Lines(run.err);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_EQ(errors[0].rfind("qmd416ctl: status log: cannot open " + (blocked / name).string(), 0), 0u)
        << errors[0];
    EXPECT_TRUE(Has(errors[0], "; the watch goes on")) << errors[0];

    run = Ctl({"status", "--watch", "0.5", "--count", "1", "--log-dir", (m_dir / "nowhere").string()});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "qmd416ctl: log folder " + (m_dir / "nowhere").string() + " does not exist\n");
}

// Something other than a regular file at the day's name is never followed, waited on or read
// without end: told in one line, and the watch and its records go on.
TEST_F(CtlOperator, AWatchGoesOnWhateverStandsAtTheDaysName) {
    using qmd416test::AtName;
    for (const AtName kind : {AtName::LinkToFile, AtName::Fifo, AtName::LinkToDevZero}) {
        SCOPED_TRACE(qmd416test::AtNameLabel(kind));
        const fs::path logs = m_dir / "planted";
        fs::remove_all(logs);
        fs::create_directories(logs);
        const fs::path path = logs / DayFileName(0);
        ASSERT_TRUE(qmd416test::Plant(kind, path));
        const ProgramRun run =
            Ctl({"status", "--watch", "0.5", "--count", "3", "--json", "--log-dir", logs.string()});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(Lines(run.out).size(), 3u) << run.out;
        EXPECT_EQ(run.err, "qmd416ctl: status log: cannot open " + path.string() +
                               " (not a regular file); the watch goes on\n");
        std::string why;
        EXPECT_TRUE(qmd416test::StillPlanted(kind, path, why)) << why;
        if (kind == AtName::LinkToFile) {
            EXPECT_EQ(ReadFile(qmd416test::LinkTarget(path)), qmd416test::kPlantedText);
        }
    }
}

// A settings file that is not a regular file (a pipe, a link to an endless device, a folder) is
// never opened: one line says so, the defaults apply, and the command runs.
TEST_F(CtlOperator, ASettingsFileThatIsNoFileIsToldAndTheDefaultsApply) {
    using qmd416test::AtName;
    const fs::path config = m_dir / "config";
    const struct Case {
        AtName kind;
        fs::path file;
    } cases[] = {
        {AtName::Fifo, config / "Halvex" / "QMD416.ini"},
        {AtName::LinkToDevZero, config / "Halvex" / "QMD416.ini"},
        {AtName::Folder, config / "Halvex" / "QMD416.ini"},
        {AtName::Fifo, config / "Halvex.ini"}, // the company's file, read as well
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(qmd416test::AtNameLabel(c.kind)) + " at " + c.file.string());
        fs::remove_all(config);
        fs::create_directories(config / "Halvex");
        ASSERT_TRUE(qmd416test::Plant(c.kind, c.file));
        const ProgramRun run = Ctl({"status", "--json"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
        EXPECT_EQ(run.err, "qmd416ctl: settings file " + c.file.string() +
                               " is not a regular file; the defaults apply and nothing is saved\n");
        std::string why;
        EXPECT_TRUE(qmd416test::StillPlanted(c.kind, c.file, why)) << why;
    }
}

TEST_F(CtlOperator, DiscoveryAsJsonAndThePortList) {
    struct Case {
        std::vector<std::string> args;
        std::string connection;
    };
    const std::vector<Case> cases = {
        {{"discover", "--json", "--broadcast", "127.255.255.255", "--netfinder-port",
          std::to_string(m_pSim->NetFinderPort()), "--timeout", "0.3"},
         "\"connection\":\"Interface is open (unconnected)\""},
        {{"--serial", "COM7", "discover", "--json"}, "\"connection\":\"RS232 - COM7\""},
        {{"--usb-sim", "discover", "--json"}, "\"connection\":\"USB Device 1 of 1\""},
    };
    for (const Case& c : cases) {
        const ProgramRun run = qmd416test::RunProgram(qmd416test::CtlPath(), c.args, m_setup);
        ASSERT_EQ(run.code, 0) << c.args[0] << "\n" << run.err;
        const std::vector<std::string> records = Lines(run.out);
        ASSERT_EQ(records.size(), 1u) << run.out;
        EXPECT_EQ(records[0].rfind("{\"timestamp\":\"", 0), 0u) << records[0];
        EXPECT_TRUE(Has(records[0], ",\"kind\":\"instrument\",\"name\":\"Halvex QMD416 - S/N 1234\","
                                    "\"serial_number\":1234,"))
            << records[0];
        EXPECT_TRUE(Has(records[0], c.connection)) << records[0];
        EXPECT_TRUE(Has(records[0], "\"mac_address\":\"00-50-c2-41-60-01\"")) << records[0];
    }

    const ProgramRun ports =
        qmd416test::RunProgram(qmd416test::CtlPath(), {"ports", "--usb-sim", "2"}, m_setup);
    ASSERT_EQ(ports.code, 0) << ports.err;
    const std::string link = (m_dir / "COM7").string();
    EXPECT_TRUE(Has(ports.out, "COM7\t" + link + " -> " + fs::read_symlink(link).string() + "\n"))
        << ports.out;
    EXPECT_TRUE(ports.out.size() >= 19 && ports.out.substr(ports.out.size() - 19) == "USB instruments: 2\n")
        << ports.out;
}

} // namespace
