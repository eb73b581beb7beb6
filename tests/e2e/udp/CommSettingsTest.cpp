/*
 * Checks how communication settings are filled from a stored profile, from the environment and
 * from command line words, and which values are refused. The profile tests point QSettings at a
 * temporary folder, then save, load and read the file as text. The network tests collect values in
 * a NetworkOptions, let the environment fill the gaps and apply the result to a CCommSettings, in
 * that order, so that an option beats a variable. Environment variables are shared by the whole
 * process, so tests that set them also put them back. The remaining checks cover the alias folder
 * lookup and the wording for addresses that cannot belong to an instrument.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "CommandLine/CommandLine.h"
#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppSocket.h"
#include "support/TempFolder.h"

namespace {

// The four network options read as the programs read them: each value parsed once into
// NetworkOptions by the option table, over the environment, then put into the settings.
bool ApplyWords(CCommSettings& settings, const std::vector<std::string>& args, std::string& strError) {
    // Declared ahead of the option table because the handlers keep a reference to it and write
    // into it while Parse runs.
    NetworkOptions given;
    std::vector<CommandLine::Option> options;
    for (const char* name : {CCommSettings::kOptBroadcast, CCommSettings::kOptNetFinderPort,
                             CCommSettings::kOptDeviceAddress, CCommSettings::kOptDevicePort}) {
        // The name is captured by value, since the loop variable changes with each pass while the
        // handler is called later, from Parse.
        options.push_back({name, CommandLine::Takes::Value, "V", "",
                           [&given, name](const std::string& value, std::string& error) {
                               return given.Set(name, value, error);
                           },
                           "", "", ""});
    }
    const CommandLine::Messages messages = {
        [](const std::string& arg) { return "Unknown option " + arg; },
        [](const std::string& name) { return "Missing value for " + name; },
        [](const std::string& name) { return name + " takes no value"; },
        [](const std::string& name, const std::string& value, const std::string&) {
            // The third argument is left out of the text, so a value refused during parsing is
            // reported by value and option name alone.
            return "Invalid value \"" + value + "\" for " + name;
        },
    };
    // Takes the arguments that belong to no option, such as "qmd416" and "other" in the "command
    // line wins" case, so they do not count as errors.
    std::vector<std::string> words;
    // The order decides who wins: the options are set first, the environment then fills only what
    // they left open, and the settings are touched last. The && chain stops at the first refusal,
    // so a bad word or variable never reaches ApplyNetwork and strError keeps the message of the
    // step that failed.
    return CommandLine::Parse(options, args, messages, strError, &words) &&
           given.TakeEnvironment(std::getenv, strError) && settings.ApplyNetwork(given, strError);
}

// Each test gets its own profile folder, so nothing leaks between tests or into a real profile.
class ProfileTest : public ::testing::Test {
protected:
    // QSettings::setPath affects only QSettings objects created afterwards, so the path has to be
    // set before a test loads or saves anything.
    void SetUp() override {
        ASSERT_TRUE(m_dir.IsValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Folder());
    }
    QString ProfileFile() const { return Folder() + "/Halvex/QMD416.ini"; }
    // The QFile is closed when this helper returns, so the text is on disk before the test calls
    // LoadSettings. A failed ASSERT here leaves only the helper; the calling test goes on with the
    // failure recorded.
    void WriteProfile(const char* text) {
        QDir().mkpath(Folder() + "/Halvex");
        QFile file(ProfileFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QString Folder() const { return QString::fromStdString(m_dir.Path().string()); }
    // googletest builds a new fixture object for each test, which is what gives each one a folder
    // of its own.
    CTempFolder m_dir{"qmd416-profile"};
};

TEST_F(ProfileTest, FirstRunGivesTheDefaults) {
    CCommSettings s;
    // Port 9 and interface 0 differ from the expected results, so the checks show that
    // LoadSettings overwrites what was there even when no profile file exists.
    s.m_nComPort = 9;
    s.m_nCurrentInterface = 0;
    s.LoadSettings();
    EXPECT_EQ(s.m_nCurrentInterface, INTERFACE_USB);
    EXPECT_EQ(s.m_nComPort, 1);
    EXPECT_EQ(s.m_nBaudRate, 115200);
    EXPECT_EQ(FormatIpv4(s.m_dwSockAddr), "192.168.0.255");
}

TEST_F(ProfileTest, SaveThenLoadRoundTripsAndKeepsTheFileForm) {
    CCommSettings s;
    s.m_dwSockAddr = Ipv4FromBytes(192, 168, 0, 255);
    s.m_nCurrentInterface = INTERFACE_RS232;
    s.m_nComPort = 7;
    // Port 7, 57600 baud and RS232 all differ from the first-run defaults, so a value lost on the
    // way to the file would come back as its default and fail below.
    s.m_nBaudRate = 57600;
    s.SaveSettings();

    // A second object is loaded so that the values can only have come through the profile, not
    // from members left over in s.
    CCommSettings t;
    t.LoadSettings();
    EXPECT_EQ(t.m_dwSockAddr, s.m_dwSockAddr);
    EXPECT_EQ(t.m_nCurrentInterface, INTERFACE_RS232);
    EXPECT_EQ(t.m_nComPort, 7);
    EXPECT_EQ(t.m_nBaudRate, 57600);

    // The file is read as plain text because its section and key names are a stored format:
    // renaming one would still pass the round trip above but would lose the settings in existing
    // profiles.
    QFile file(ProfileFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    EXPECT_NE(text.find("[RQ3_Communication]"), std::string::npos) << text;
    // The address is stored as one unsigned decimal with the first octet in the lowest byte: 192 +
    // 168 * 256 + 0 * 65536 + 255 * 16777216 = 4278233280.
    EXPECT_NE(text.find("SockAddr=4278233280"), std::string::npos) << text;
    EXPECT_NE(text.find("ComPort=7"), std::string::npos) << text;
    EXPECT_NE(text.find("CurrentInterface=0"), std::string::npos) << text;
}

TEST_F(ProfileTest, StoredValuesAsReadOrDefaultedWhenUnreadable) {
    // Each entry tests another way of reading. -16734016 + 4294967296 = 4278233280, the number the
    // save test expects for 192.168.0.255. 261 is 256 + 5, which leaves 5. COM3 is not a number,
    // so the port falls back to 1, while the valid baud rate after it is still taken.
    WriteProfile(
        "[RQ3_Communication]\nSockAddr=-16734016\nCurrentInterface=261\nComPort=COM3\nbaud_rate=9600\n");
    CCommSettings s;
    s.LoadSettings();
    EXPECT_EQ(FormatIpv4(s.m_dwSockAddr), "192.168.0.255"); // the signed form of the same value
    EXPECT_EQ(s.m_nCurrentInterface, 5);                    // low 8 bits, kept above 2
    EXPECT_EQ(s.m_nComPort, 1);
    EXPECT_EQ(s.m_nBaudRate, 9600);
}

// One run of the environment and command line together. The last three fields are the settings
// expected afterwards; for a refused case they are the defaults, because a refusal must leave the
// settings as they were.
struct OptionCase {
    const char* what;
    std::vector<std::string> env; // name, value pairs
    std::vector<std::string> args;
    bool bOk;
    const char* broadcast;
    int netFinderPort;
    int devicePort;
};

// Serves both the parameterised cases and a plain TEST_F. GetParam works only in the TEST_P, so
// nothing shared in this fixture may call it.
class NetworkOptionsTest : public ::testing::TestWithParam<OptionCase> {
protected:
    // Runs after a failed ASSERT as well, so a test that stops halfway does not leave its
    // variables behind.
    void TearDown() override {
        // The suite's own loopback settings come back for the other tests.
        ::setenv(CCommSettings::kEnvBroadcast, "127.255.255.255", 1);
        ::unsetenv(CCommSettings::kEnvNetFinderPort);
        ::unsetenv(CCommSettings::kEnvDevicePort);
        ::unsetenv(CCommSettings::kEnvDeviceAddress);
    }
};

TEST_P(NetworkOptionsTest, EnvironmentThenCommandLine) {
    const OptionCase& c = GetParam();
    ::unsetenv(CCommSettings::kEnvBroadcast);
    // Steps through the list two strings at a time. Writing the bound as i + 1 < size keeps an
    // empty list from underflowing and skips a last name that has no value.
    for (std::size_t i = 0; i + 1 < c.env.size(); i += 2) {
        ::setenv(c.env[i].c_str(), c.env[i + 1].c_str(), 1);
    }
    CCommSettings s;
    std::string strError;
    EXPECT_EQ(ApplyWords(s, c.args, strError), c.bOk) << c.what;
    // Error text and result must agree: a refusal has to say why, and a success must leave the
    // text empty.
    EXPECT_EQ(strError.empty(), c.bOk) << strError;
    EXPECT_EQ(FormatIpv4(s.m_dwBroadcastAddress), c.broadcast) << c.what;
    EXPECT_EQ(s.m_nNetFinderPort, c.netFinderPort) << c.what;
    EXPECT_EQ(s.m_nDevicePort, c.devicePort) << c.what;
    // Runs for refused cases too, where the socket must receive the defaults. It shows that the
    // address and port checked above are the ones the socket is given.
    CDppSocket socket;
    s.ConfigureSocket(socket);
    EXPECT_EQ(socket.m_dwBroadcastAddress, s.m_dwBroadcastAddress);
    EXPECT_EQ(socket.m_nRemotePort, s.m_nDevicePort);
}

// The command line's values parsed once (NetworkOptions::Set, as qmd416ctl's option table does),
// put over the environment, and refused as the words of a command line are.
TEST_F(NetworkOptionsTest, TypedOptionsOverTheEnvironment) {
    ::setenv(CCommSettings::kEnvBroadcast, "127.1.255.255", 1);
    ::setenv(CCommSettings::kEnvNetFinderPort, "3999", 1);
    NetworkOptions given;
    std::string error;
    ASSERT_TRUE(given.Set(CCommSettings::kOptBroadcast, "127.255.255.255", error)) << error;
    // 70000 does not fit a 16-bit port. The refusal must leave the option unset, not clipped, so
    // that the environment's 3999 can still fill it further down.
    EXPECT_FALSE(given.Set(CCommSettings::kOptNetFinderPort, "70000", error));
    EXPECT_EQ(error, "Invalid value \"70000\" for --netfinder-port");
    EXPECT_FALSE(given.nNetFinderPort.has_value()) << "a refused value sets nothing";
    CCommSettings s;
    // Works on a copy, because TakeEnvironment fills in the gaps and the options alone are needed
    // again for the refusal below.
    NetworkOptions merged = given;
    ASSERT_TRUE(merged.TakeEnvironment(std::getenv, error)) << error;
    ASSERT_TRUE(s.ApplyNetwork(merged, error)) << error;
    EXPECT_EQ(FormatIpv4(s.m_dwBroadcastAddress), "127.255.255.255") << "the option wins";
    EXPECT_EQ(s.m_nNetFinderPort, 3999) << "the environment fills what the options leave";
    // Neither source names a device port, so the default stays.
    EXPECT_EQ(s.m_nDevicePort, 10001);

    // A bad variable is refused even where an option stands for it, as with the words.
    ::setenv(CCommSettings::kEnvBroadcast, "nowhere", 1);
    CCommSettings t;
    // Starts again from the options alone. The earlier merge already holds 3999, which would hide
    // whether the refused environment had set anything.
    merged = given;
    EXPECT_FALSE(merged.TakeEnvironment(std::getenv, error));
    EXPECT_EQ(error, "Invalid value \"nowhere\" for QMD416_BROADCAST");
    // The port variable is still a valid 3999 at this point. It is not taken either, so one bad
    // variable rejects the environment as a whole.
    EXPECT_FALSE(merged.nNetFinderPort.has_value()) << "a refused environment sets nothing";
    ::setenv(CCommSettings::kEnvBroadcast, "127.1.255.255", 1);
    // The clash exists only between two sources: the instrument address comes from an option and
    // the equal broadcast address from the environment. Each is acceptable alone, so Set and
    // TakeEnvironment succeed and only ApplyNetwork, which sees both, can refuse.
    NetworkOptions instrument;
    ASSERT_TRUE(instrument.Set(CCommSettings::kOptDeviceAddress, "127.1.255.255", error));
    ASSERT_TRUE(instrument.TakeEnvironment(std::getenv, error)) << error;
    EXPECT_FALSE(t.ApplyNetwork(instrument, error));
    EXPECT_EQ(error,
              "Invalid value \"127.1.255.255\" for --device-address: 127.1.255.255 is not an instrument "
              "address (the discovery broadcast address)");
    EXPECT_EQ(FormatIpv4(t.m_dwBroadcastAddress), "255.255.255.255") << "a refusal changes nothing";
}

// The settings take the values they are given; the environment is the front ends' to read.
TEST(NetworkSettings, TakeTheValuesTheyAreGivenNotTheEnvironment) {
    ::setenv(CCommSettings::kEnvNetFinderPort, "3999", 1);
    ::setenv(CCommSettings::kEnvDevicePort, "10123", 1);
    CCommSettings s;
    std::string error;
    // Both variables are set here, but empty options must still give the default ports.
    ASSERT_TRUE(s.ApplyNetwork({}, error)) << error;
    EXPECT_EQ(s.m_nNetFinderPort, kNetFinderPort);
    EXPECT_EQ(s.m_nDevicePort, kDevicePort);
    NetworkOptions network;
    ASSERT_TRUE(network.TakeEnvironment(std::getenv, error)) << error;
    ::unsetenv(CCommSettings::kEnvNetFinderPort);
    ::unsetenv(CCommSettings::kEnvDevicePort);
    // The variables are gone by now, so 3999 and 10123 can only come from the values that
    // TakeEnvironment copied into network.
    ASSERT_TRUE(s.ApplyNetwork(network, error)) << error;
    EXPECT_EQ(s.m_nNetFinderPort, 3999);
    EXPECT_EQ(s.m_nDevicePort, 10123);

    // The alias folder from the variables as the caller hands them.
    struct Case {
        std::map<std::string, std::string> variables;
        std::string folder;
    };
    // The rows follow the order of preference. The port folder variable is used as it stands; when
    // it is empty it counts as not set, and XDG_CONFIG_HOME comes next. A relative XDG_CONFIG_HOME
    // is passed over for HOME with .config added. With no variables at all the result is empty.
    const Case cases[] = {
        {{{"QMD416_PORT_DIR", "/srv/ports"}, {"HOME", "/home/a"}}, "/srv/ports"},
        {{{"QMD416_PORT_DIR", ""}, {"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/a"}}, "/cfg/Halvex/ports"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/a"}}, "/home/a/.config/Halvex/ports"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // Behaves like getenv: a null pointer means the variable is not set, which differs from a
        // set but empty one. The returned pointer stays valid because it points into the table's
        // own strings.
        const auto lookup = [&c](const char* name) -> const char* {
            const auto it = c.variables.find(name);
            return it == c.variables.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(CComPortNames::DefaultAliasFolder(lookup), c.folder);
    }
}

TEST(InstrumentAddressCheck, SaysWhyAnAddressIsNoInstrument) {
    CCommSettings s;
    s.m_dwBroadcastAddress = Ipv4FromBytes(127, 1, 255, 255);
    struct Case {
        std::uint32_t address;
        const char* error; // empty: accepted
    };
    const std::vector<Case> cases = {
        {Ipv4FromBytes(127, 0, 0, 1), ""},
        {Ipv4FromBytes(224, 0, 0, 251), "224.0.0.251 is not an instrument address (a multicast address)"},
        {Ipv4FromBytes(127, 1, 255, 255),
         "127.1.255.255 is not an instrument address (the discovery broadcast address)"},
        {Ipv4FromBytes(127, 255, 255, 255),
         "127.255.255.255 is not an instrument address (a broadcast address of this machine's network)"},
    };
    for (const Case& c : cases) {
        std::string error;
        // The expected text also gives the expected result: an empty string means accepted,
        // anything else means refused with exactly that text.
        EXPECT_EQ(s.CheckInstrumentAddress(c.address, error), *c.error == '\0') << FormatIpv4(c.address);
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    // The same check reached through an option: the reason is kept and the value and option name
    // are put in front of it.
    EXPECT_FALSE(ApplyWords(s, {"--device-address", "239.1.1.1"}, error));
    EXPECT_EQ(error,
              "Invalid value \"239.1.1.1\" for --device-address: 239.1.1.1 is not an instrument address "
              "(a multicast address)");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkOptionsTest,
    ::testing::Values(
        OptionCase{"defaults", {}, {}, true, "255.255.255.255", 3040, 10001},
        OptionCase{"environment",
                   {"QMD416_BROADCAST", "127.255.255.255", "QMD416_NETFINDER_PORT", "3999"},
                   {},
                   true,
                   "127.255.255.255",
                   3999,
                   10001},
        OptionCase{"command line wins",
                   {"QMD416_BROADCAST", "127.1.255.255"},
                   {"qmd416", "--broadcast", "127.255.255.255", "--device-port=20002", "other"},
                   true,
                   "127.255.255.255",
                   3040,
                   20002},
        OptionCase{"bad address", {}, {"--broadcast", "127.255.255"}, false, "255.255.255.255", 3040, 10001},
        OptionCase{"bad environment port",
                   {"QMD416_NETFINDER_PORT", "70000"},
                   {},
                   false,
                   "255.255.255.255",
                   3040,
                   10001},
        OptionCase{"port zero", {}, {"--device-port", "0"}, false, "255.255.255.255", 3040, 10001},
        OptionCase{"missing value", {}, {"--broadcast"}, false, "255.255.255.255", 3040, 10001},
        // Only discovery broadcasts: no broadcast or multicast address is an instrument's.
        OptionCase{"loopback instrument",
                   {},
                   {"--device-address", "127.0.0.9"},
                   true,
                   "255.255.255.255",
                   3040,
                   10001},
        OptionCase{"multicast instrument",
                   {},
                   {"--device-address", "224.0.0.1"},
                   false,
                   "255.255.255.255",
                   3040,
                   10001},
        OptionCase{"broadcast instrument",
                   {"QMD416_DEVICE_ADDRESS", "255.255.255.255"},
                   {},
                   false,
                   "255.255.255.255",
                   3040,
                   10001},
        OptionCase{"discovery broadcast as instrument",
                   {},
                   {"--broadcast", "127.1.255.255", "--device-address", "127.1.255.255"},
                   false,
                   "255.255.255.255",
                   3040,
                   10001},
        OptionCase{"loopback network broadcast as instrument",
                   {},
                   {"--device-address", "127.255.255.255"},
                   false,
                   "255.255.255.255",
                   3040,
                   10001}),
    [](const auto& info) {
        // googletest allows only letters, digits and underscores in these names, so "bad address"
        // becomes "bad_address". The names must also be unique, so two rows may not share the same
        // description.
        std::string name = info.param.what;
        for (char& ch : name) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can hold.
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

} // namespace
