/*
 * Checks the platform layer that the UI stands on: the wrapping tick clock, message boxes, the log
 * lines they leave, file choosers, the clipboard, the program folder and Windows-1252 text. Tests
 * replace the outside world through global seams: a tick source, hooks that answer a box or a
 * chooser, and a presenter that stands for the window. A lambda set as a hook captures locals of
 * its test, so it must not outlive that test. The fixture therefore resets the seams after each
 * test, and the log settings are put back by hand where they are changed.
 */
#include "Log/Log.h"
#include "Platform/Clipboard.h"
#include "Platform/Clock.h"
#include "Platform/FileChooser.h"
#include "Platform/MessageBox.h"
#include "Platform/ProgramFolder.h"
#include "Platform/TestSeams.h"
#include "Platform/Text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

class PlatformTest : public ::testing::Test {
protected:
    void TearDown() override { Platform::ResetTestSeams(); }
};

TEST_F(PlatformTest, PumpWaitLastsTheTimeAcrossAClockWrapAndHandlesEvents) {
    // A clock 100 ms short of wrapping: a wait that compared raw readings would end at once or
    // never.
    const auto real = [] {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    // Unsigned arithmetic wraps modulo 2^32, so real() + shift starts at 0xFFFFFF9B whatever the
    // steady clock reads. A wait of 300 ms then ends near 199, past the wrap.
    const std::uint32_t shift = 0xFFFFFFFFu - 100u - real();
    Platform::SetTickSource([real, shift] { return real() + shift; });
    // Proves that the source is in use and has not wrapped yet; a setup slower than about 100 ms
    // would fail here instead of testing nothing.
    ASSERT_GT(Platform::TickCount(), 0xFFFFFF00u);

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);
    QElapsedTimer elapsed;
    elapsed.start();
    Platform::PumpWait(300);
    const qint64 ms = elapsed.elapsed();
    // One millisecond of slack, because readings cut to whole milliseconds can make a wait look
    // slightly short.
    EXPECT_GE(ms, 299);
    EXPECT_LT(ms, 2000);
    EXPECT_LT(Platform::TickCount(), 1000u) << "the clock wrapped during the wait";
    // A 20 ms timer could fire about 15 times in 300 ms; asking for 5 leaves room for a loaded
    // machine.
    EXPECT_GE(ticks, 5) << "timers must run while waiting";
}

TEST_F(PlatformTest, PumpWaitOfZeroReturnsAtOnce) {
    QElapsedTimer elapsed;
    elapsed.start();
    Platform::PumpWait(0);
    EXPECT_LT(elapsed.elapsed(), 50);
}

TEST_F(PlatformTest, MessageBoxOffTheUiThreadIsShownOnTheUiThread) {
    std::vector<Platform::MessageBoxRequest> seen;
    std::vector<bool> onUiThread;
    // The hook takes the place of the window and notes which thread it runs on. It answers
    // IDCANCEL so that the worker's result can be traced back to this hook.
    Platform::SetMessageBoxHook([&](const Platform::MessageBoxRequest& request) {
        seen.push_back(request);
        onUiThread.push_back(QThread::currentThread() == qApp->thread());
        return Platform::IDCANCEL;
    });
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = Platform::MessageBox("DppComm Read Error: \nbroken\n", "DppComm Error",
                                      Platform::MB_OKCANCEL | Platform::MB_ICONSTOP);
        // Set after the answer is stored, so the loop below cannot end before the answer is there.
        done = true;
    });
    // The worker waits for the UI thread, so the events must be served until it is done.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done && elapsed.elapsed() < 5000) {
        // Serves events for at most 10 ms at a time, so that `done` and the five-second limit are
        // looked at regularly.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    worker.join();
    // The join above comes first: after it the worker is finished and the vectors can be read
    // without a lock.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(onUiThread[0]);
    EXPECT_EQ(seen[0].caption, "DppComm Error");
    EXPECT_EQ(seen[0].text, "DppComm Read Error: \nbroken\n");
    EXPECT_EQ(seen[0].type, unsigned(Platform::MB_OKCANCEL | Platform::MB_ICONSTOP));
    EXPECT_EQ(answer.load(), Platform::IDCANCEL);
}

TEST_F(PlatformTest, MessageBoxOnTheUiThreadGoesToTheHookDirectly) {
    int calls = 0;
    const auto previous = Platform::SetMessageBoxHook([&](const Platform::MessageBoxRequest& request) {
        ++calls;
        EXPECT_EQ(request.caption, "QMD416");
        return Platform::IDOK;
    });
    // Setting a hook hands back the one it replaces. None may be left here from an earlier test.
    EXPECT_FALSE(previous);
    // With the text alone given, the caption falls back to the program's default, which the hook
    // checks.
    EXPECT_EQ(Platform::MessageBox("Finished Wizard"), Platform::IDOK);
    EXPECT_EQ(calls, 1);
}

// Every line the log received since `sink` was installed.
std::string SinkText(std::FILE* sink) {
    // The stream was last written to, so it must be flushed and repositioned before it can be
    // read.
    std::fflush(sink);
    std::rewind(sink);
    std::string text;
    char buffer[512];
    // A line longer than 511 characters arrives in several pieces, which the appending joins
    // again.
    while (std::fgets(buffer, sizeof buffer, sink) != nullptr) {
        text += buffer;
    }
    return text;
}

// Plays the operator at the window. The low four bits of the type hold the button set, so the mask
// keeps an icon flag from hiding MB_YESNO.
int PresentedAnswer(const Platform::MessageBoxRequest& request) {
    return (request.type & 0xFu) == Platform::MB_YESNO ? Platform::IDNO : Platform::IDOK;
}

// A box the operator sees in a window is also a diagnostic line at its icon's level, its lines
// joined and its Windows-1252 text in UTF-8; a box a test hook takes is not shown and not logged.
TEST_F(PlatformTest, AShownBoxIsAlsoALogLineAtItsIconsLevel) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    Log::SetProgram("qmd416");
    Log::SetSink(sink, true);
    Log::SetLevel(Log::Level::Info);
    Platform::SetMessageBoxPresenter(&PresentedAnswer);
    // Each box with the exact log line it must give. The number in angle brackets follows the
    // icon: 3 for stop, 4 for warning, 6 for a question or no icon. In the first case the space
    // before the line break stays and the break becomes another, hence two spaces before "broken".
    struct Case {
        std::string text;
        std::string caption;
        unsigned type;
        std::string line;
    } cases[] = {
        {"DppComm Read Error: \r\nbroken", "DppComm Error", Platform::MB_OK | Platform::MB_ICONSTOP,
         "<3>qmd416: DppComm Error: DppComm Read Error:  broken\n"},
        {"Cooler \x97 check", "QMD416", Platform::MB_ICONWARNING, "<4>qmd416: QMD416: Cooler \u2014 check\n"},
        {"Keep it?", "QMD416", Platform::MB_YESNO | Platform::MB_ICONQUESTION,
         "<6>qmd416: QMD416: Keep it?\n"},
        {"Finished Wizard", "QMD416", Platform::MB_OK, "<6>qmd416: QMD416: Finished Wizard\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        Platform::MessageBox(c.text, c.caption, c.type);
        expected += c.line;
    }
    // The presenter is still set, so this also shows that a hook goes before it. The next box adds
    // nothing to `expected`.
    Platform::SetMessageBoxHook([](const Platform::MessageBoxRequest&) { return Platform::IDOK; });
    Platform::MessageBox("taken by the hook", "QMD416", Platform::MB_ICONSTOP);
    // An empty hook makes boxes go to the presenter again, so the next one is kept out of the log
    // by its level alone.
    Platform::SetMessageBoxHook({});
    Log::SetLevel(Log::Level::Warning);
    Platform::MessageBox("below the level", "QMD416", Platform::MB_OK);
    Platform::SetMessageBoxPresenter(nullptr);
    // The log must let go of the stream before it is closed below.
    Log::SetSink(nullptr, false);
    Log::SetLevel(Log::Level::Notice);
    EXPECT_EQ(SinkText(sink), expected);
    std::fclose(sink);
}

TEST(FileFilterTest, ConvertsTheBarFormToTheChooserForm) {
    // A pattern already in the description is not added twice, "*.*" becomes "*", and the
    // semicolon between patterns becomes a space. The closing "||" may be missing, and a filter
    // with no entries gives an empty string.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Configuration Files (*.cfg)|*.cfg|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||",
         "Configuration Files (*.cfg);;Text Files (*.txt);;All Files (*)"},
        {"All Files (*.*)|*.*||", "All Files (*)"},
        {"Images|*.bmp;*.png||", "Images (*.bmp *.png)"},
        {"Data (*.mca)|*.mca", "Data (*.mca)"},
        {"", ""},
        {"||", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Platform::ConvertFileFilter(c.in), c.out) << c.in;
    }
}

TEST_F(PlatformTest, ChooserSeamSeesTheOptionsAndCanCancel) {
    Platform::FileChooserRequest seen;
    // The request arrives with the filter already converted; the path written here goes back to
    // the caller because the hook returns true.
    Platform::SetFileChooserHook([&](const Platform::FileChooserRequest& request, std::string& path) {
        seen = request;
        path = "/tmp/chosen.cfg";
        return true;
    });
    std::string path = "QMD416.cfg";
    ASSERT_TRUE(Platform::ChooseFile(true, "Open Configuration",
                                     "Configuration Files (*.cfg)|*.cfg|All Files (*.*)|*.*||", "cfg",
                                     "/opt/q", path));
    EXPECT_EQ(path, "/tmp/chosen.cfg");
    EXPECT_TRUE(seen.bOpen);
    EXPECT_EQ(seen.title, "Open Configuration");
    EXPECT_EQ(seen.filter, "Configuration Files (*.cfg);;All Files (*)");
    EXPECT_EQ(seen.defaultExt, "cfg");
    EXPECT_EQ(seen.initialDir, "/opt/q");
    EXPECT_EQ(seen.proposedPath, "QMD416.cfg");

    // One-character extension and folder are "not given".
    Platform::SetFileChooserHook([&](const Platform::FileChooserRequest& request, std::string&) {
        seen = request;
        return false;
    });
    path = "keep";
    EXPECT_FALSE(Platform::ChooseFile(false, "Save", "All Files (*.*)|*.*||", ".", "/", path));
    // A cancelled chooser leaves the caller's path as it was.
    EXPECT_EQ(path, "keep");
    EXPECT_FALSE(seen.bOpen);
    EXPECT_EQ(seen.defaultExt, "");
    EXPECT_EQ(seen.initialDir, "");
}

TEST(ClipboardTest, PlainTextRoundTripKeepsLineEndsAndCodePage) {
    // The literal is split after \xB0 because the C that follows is a hex digit and would be read
    // as part of the escape. The blank lines in the middle and at the end must survive too.
    const std::string text = "Ethernet NetFinder\r\n\r\n25\xB0"
                             "C \x80 box\r\n\r\n";
    ASSERT_TRUE(Platform::SetClipboardText(text));
    EXPECT_EQ(Platform::GetClipboardText(), text);
}

TEST(ProgramFolderTest, IsTheFolderOfTheRunningExecutable) {
    const std::string folder = Platform::GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    // Folder and name joined by one slash must give an executable file, which is why the folder
    // may not end in a slash itself.
    EXPECT_EQ(access((folder + "/" + Platform::GetProgramName()).c_str(), X_OK), 0);
    EXPECT_EQ(Platform::GetProgramName(), "ui_foundation_tests");
}

TEST(TextTest, Windows1252MapsBothWays) {
    std::string all;
    // Zero is left out, so byte b sits at index b - 1, as the lookups below expect. The round trip
    // also covers the bytes that Windows-1252 leaves unassigned.
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const QString wide = Platform::FromAnsi(all);
    EXPECT_EQ(wide[0x80 - 1], QChar(0x20AC));
    EXPECT_EQ(wide[0xB0 - 1], QChar(0x00B0));
    EXPECT_EQ(Platform::ToAnsi(wide), all);
    // A character outside the code page becomes a question mark.
    EXPECT_EQ(Platform::ToAnsi(QString::fromUtf8("\u4e2d")), "?");
    // A bare line feed gains a carriage return, while an existing pair is not doubled.
    EXPECT_EQ(Platform::ToAnsiLines(QStringLiteral("a\nb\r\nc")), "a\r\nb\r\nc");
}

} // namespace
