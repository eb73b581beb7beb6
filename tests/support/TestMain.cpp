// Built twice: with QMD416TEST_WIDGETS for the programs that show widgets (a QApplication), and
// without for the rest (a QCoreApplication, and no Gui or Widgets link).
#include "TestMain.h"

#include <gtest/gtest.h>

#ifdef QMD416TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace qmd416test {

namespace {

std::map<std::string, CChildEntry::Entry>& ChildEntries() {
    static std::map<std::string, CChildEntry::Entry> entries;
    return entries;
}

} // namespace

CChildEntry::CChildEntry(const char* pszFlag, Entry entry) {
    ChildEntries()[pszFlag] = entry;
}

} // namespace qmd416test

int main(int argc, char** argv) {
    if (argc >= 2) {
        const auto& entries = qmd416test::ChildEntries();
        const auto it = entries.find(argv[1]);
        if (it != entries.end()) {
            return it->second(argc, argv);
        }
    }
    // Test discovery runs the programs without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Loopback only, whatever the caller's environment says.
    ::setenv("QMD416_BROADCAST", "127.255.255.255", 1);
    ::setenv("QMD416_DEVICE_ADDRESS", "127.0.0.1", 1);
    // Nothing a test saves reaches the real profile.
    QTemporaryDir configHome;
    if (!configHome.isValid()) {
        return 2;
    }
    ::setenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit().constData(), 1);
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
