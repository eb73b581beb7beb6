// The communication settings saved at "Connect" must survive the program being killed in the
// middle of the save: the profile afterwards holds either the old settings or the new ones, whole.
// A child process (this program, re-run with --save-loop) saves two alternating sets as fast as it
// can and is killed at varying moments; the profile is read back after each kill.

#include <gtest/gtest.h>

#include <QSettings>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "DeviceIO/CommSettings.h"
#include "support/TempFolder.h"
#include "support/TestMain.h"

namespace {

struct SettingsSet {
    int nInterface;
    int nComPort;
    int nBaudRate;
    std::uint32_t dwSockAddr;
};
constexpr SettingsSet kSets[2] = {{INTERFACE_RS232, 3, 115200, 0x0100007F},
                                  {INTERFACE_ETHERNET, 12, 57600, 0xFF00007F}};

void Apply(CCommSettings& s, const SettingsSet& set) {
    s.m_nCurrentInterface = set.nInterface;
    s.m_nComPort = set.nComPort;
    s.m_nBaudRate = set.nBaudRate;
    s.m_dwSockAddr = set.dwSockAddr;
}

// Saves the two sets in turn until killed (bounded, should nobody kill it).
int SaveLoop(const char* pszProfileDir) {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromLocal8Bit(pszProfileDir));
    CCommSettings s;
    for (int i = 0; i < 200000; ++i) {
        Apply(s, kSets[i % 2]);
        s.SaveSettings();
    }
    return 0;
}

// Started as `settings_kill_tests --save-loop <profile folder>` by the test below.
int SaveLoopChild(int argc, char** argv) {
    return argc == 3 ? SaveLoop(argv[2]) : 2;
}
const qmd416test::CChildEntry kSaveLoop("--save-loop", SaveLoopChild);

TEST(SettingsKillTest, AKillDuringTheSaveLeavesOneWholeSet) {
    const CTempFolder dir("qmd416-settings-kill");
    ASSERT_TRUE(dir.IsValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(dir.Path().string()));
    {
        CCommSettings first;
        Apply(first, kSets[0]);
        first.SaveSettings();
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string profileDir = dir.Path().string();
    for (int round = 0; round < 25; ++round) {
        pid_t pid = -1;
        const char* argv[] = {self.c_str(), "--save-loop", profileDir.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        // Let it get going, then kill it at a different moment each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 7 * round));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before the kill: raise its loop count";

        CCommSettings read;
        Apply(read, {-1, -1, -1, 0});
        read.LoadSettings();
        bool bWhole = false;
        for (const SettingsSet& set : kSets) {
            bWhole =
                bWhole || (read.m_nCurrentInterface == set.nInterface && read.m_nComPort == set.nComPort &&
                           read.m_nBaudRate == set.nBaudRate && read.m_dwSockAddr == set.dwSockAddr);
        }
        EXPECT_TRUE(bWhole) << "round " << round << ": interface " << read.m_nCurrentInterface << ", COM"
                            << read.m_nComPort << ", " << read.m_nBaudRate << " baud";
    }
}

} // namespace
