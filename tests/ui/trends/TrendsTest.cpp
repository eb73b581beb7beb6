// The trends window opened from the status page over the session's history, and the program's
// history on disk, offscreen against the in-process simulated instrument.

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "App/AppOptions.h"
#include "App/HistoryOnDisk.h"
#include "App/QMD416Page.h"
#include "App/ResourceIds.h"
#include "App/TrendsWindow.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "Files/StatusLog.h"
#include "Platform/FileChooser.h"
#include "Platform/Folders.h"
#include "Status/StatusRecordFormat.h"
#include "support/BoxRecorder.h"
#include "support/EventWait.h"
#include "support/ProgramOnSimUsb.h"
#include "support/StandInPage.h"
#include "support/StandsAtName.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using qmd416test::WaitFor;

// Drives a whole program on a simulated USB instrument and checks the trends window, its exports
// and the history files from outside, by clicks and read-back. The fixture replaces the session's
// wall clock with its own `now`, so poll times are known to the millisecond. Window tests fill the
// session's history first, then enter the dialog loop through Run, click the window open with
// OpenTrends and add later samples with Poll. Disk tests poll without the dialog loop. The options
// test at the end uses no fixture and works on a temporary profile.
constexpr int kStandInPage = 990;
constexpr std::int64_t kNow = 1'767'000'000'000; // the newest poll of the tests' histories

// Splitting at the newline and dropping a trailing carriage return makes LF and CRLF files compare
// alike. A final line end adds no empty entry, so "a\r\nb\r\n" gives exactly two lines and the
// tests can compare line counts exactly.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Each test gets a new object, and with it a newly connected program, an empty scratch folder and
// a clock at kNow. Members are built in the order they are declared and destroyed in reverse, and
// that order matters here: the recorder stands before the program, and the session reference needs
// the program to exist.
class TrendsTest : public ::testing::Test {
protected:
    // Runs after the members are built and before the test body, so the templates are registered
    // before a test enters the dialog loop and the clock is replaced before the first poll. If the
    // connection assertion fails, the test body is skipped.
    void SetUp() override {
        qmd416test::RegisterTemplatesWithStandIn(kStandInPage);
        ASSERT_TRUE(program.Connected());
        session.SetWallClock([this] { return now; });
        program.dlg.Link().m_strProgramFolder = dir.string();
        // Stands in for the file dialog. A request is recorded even when it is then cancelled, and
        // an empty chosenPath is the cancel: the hook returns false and leaves `path` alone.
        Platform::SetFileChooserHook([this](const Platform::FileChooserRequest& r, std::string& path) {
            requests.push_back(r);
            if (chosenPath.empty()) {
                return false;
            }
            path = chosenPath;
            return true;
        });
    }
    // The hook holds `this`, so it has to go before the fixture is destroyed; left in place, a
    // later file request would call into a dead object.
    void TearDown() override { Platform::SetFileChooserHook({}); }

    // The wizard on the status page, its own polls stopped (the test polls), `body` inside its loop.
    void Run(const std::function<void()>& body) {
        // Queued before DoModal, the zero timer fires once the modal loop runs. Capturing by
        // reference works because Run does not return until DoModal has. A failed ASSERT inside
        // `body` leaves only that function, so EndDialog is still reached and the loop ends.
        QTimer::singleShot(0, [&] {
            program.dlg.SetActivePageByIndex(1);
            // A poll from the page's own timer would slip in between those of the test and upset
            // its exact redraw and sample counts.
            program.status.SetPageTimer(CQMD416Page::kPollTimer, false);
            body();
            program.dlg.EndDialog(-99);
        });
        program.dlg.DoModal();
    }

    // Opens the window the way an operator does, and is also used to reopen it after a close.
    // ASSERT macros cannot be used in a function that returns a value, so problems are reported
    // with EXPECT and a null return, which callers assert on.
    CTrendsWindow* OpenTrends() {
        QWidget* button = program.status.GetDlgItem(IDC_TRENDS);
        EXPECT_NE(button, nullptr);
        if (button == nullptr) {
            return nullptr;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        CTrendsWindow* pWindow = program.status.TrendsWindow();
        EXPECT_NE(pWindow, nullptr);
        if (pWindow != nullptr) {
            // The size it opens at on a screen larger than the offscreen one: its charts draw ten
            // minutes of polls whole.
            pWindow->resize(1180, 860);
            EXPECT_TRUE(QTest::qWaitForWindowExposed(pWindow));
        }
        return pWindow;
    }

    // `count` polls one second apart ending at kNow, the instrument's HV at `hv`; those from
    // `gapFrom` to `gapTo` (indexes) went unanswered while the link was stale.
    void FillHistory(int count, int gapFrom = -1, int gapTo = -1, double hv = -500.0) {
        // The values are written into the link's shared status, and that one status is appended
        // for every answered sample, so each series is flat. Channels differ by one volt: with hv
        // at -500, index 0 reads -500 and index 6 reads -506, which shows up a mixed-up series.
        ArrayStatus& s = program.dlg.Link().g_ArrayStatus;
        for (std::size_t c = 0; c < 7; ++c) {
            s.HvMonitor[c] = static_cast<float>(hv - static_cast<double>(c));
            s.DetectorTemp[c] = 221.5f;
        }
        s.BoardTemp = 43;
        CStatusHistory& history = session.History();
        for (int i = 0; i < count; ++i) {
            // The last sample lands exactly on kNow. With a count of 300, index 0 is at kNow -
            // 299000 and index 299 at kNow.
            const std::int64_t t = kNow - 1000LL * (count - 1 - i);
            // The gap includes gapFrom and excludes gapTo: 150 and 180 give thirty missed polls,
            // indexes 150 to 179. The defaults of -1 match no index, so there is no gap.
            if (i >= gapFrom && i < gapTo) {
                history.AppendGap(t, LinkState::Stale);
            } else {
                history.Append(t, s);
            }
        }
    }

    // A poll of the running watch, one second after the last, answered within the send.
    void Poll() {
        // The clock moves before the poll, so the sample carries the new time and `now` still
        // equals it afterwards. The first poll of a test is therefore stamped kNow + 1000.
        now += 1000;
        session.PollStatus();
    }

    CBoxRecorder boxes;
    CTempFolder m_scratch{"qmd416-trends"};
    fs::path dir = m_scratch.Path();
    std::vector<Platform::FileChooserRequest> requests;
    // Set it before clicking an export button; while it is empty, the chooser reports a cancel.
    std::string chosenPath;
    qmd416test::CProgramOnSimUsb program{kStandInPage};
    CInstrumentSession& session = program.session;
    std::int64_t now = kNow;
};

TEST_F(TrendsTest, OpensFromTheStatusPageBesideEveryStandardControl) {
    Run([&] {
        QWidget* button = program.status.GetDlgItem(IDC_TRENDS);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        EXPECT_EQ(program.status.GetDlgItemText(IDC_TRENDS), "Trends");
        // It covers nothing the page shows (the group frame around everything aside).
        for (QWidget* other :
             program.status.GetWindow()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == button || !other->isVisible() ||
                other == program.status.GetDlgItem(IDC_STATUS_GROUP)) {
                continue;
            }
            EXPECT_FALSE(button->geometry().intersects(other->geometry()))
                << other->metaObject()->className() << " " << other->objectName().toStdString();
        }
        EXPECT_EQ(program.status.TrendsWindow(), nullptr) << "made on the first click";

        CTrendsWindow* pWindow = OpenTrends();
        ASSERT_NE(pWindow, nullptr);
        EXPECT_TRUE(pWindow->isVisible());
        EXPECT_EQ(pWindow->windowTitle().toStdString(), "QMD416 Trends");
        ASSERT_EQ(pWindow->ChartCount(), CTrendView::Charts().size());
        EXPECT_EQ(pWindow->ChartView(0)->chart()->title().toStdString(), "HV Monitor [V]");
        // The degree sign is the UTF-8 pair C2 B0. The literal is split before the C because a hex
        // escape swallows every hex digit that follows, and C is one.
        EXPECT_EQ(pWindow->ChartView(3)->chart()->title().toStdString(),
                  "Board and Heat Sink Temperature [\xC2\xB0"
                  "C]");
        EXPECT_TRUE(pWindow->SpanButton(HistorySpan::Minutes10)->isChecked());

        // Closed and opened again: the same window.
        pWindow->close();
        // Comparing pointers shows that closing only hides the window; it is neither deleted nor
        // made a second time.
        EXPECT_EQ(OpenTrends(), pWindow);
        EXPECT_TRUE(pWindow->isVisible());
    });
    // The streamed text is evaluated only when the comparison fails, and then there is at least
    // one box, so the empty list is not indexed.
    EXPECT_EQ(boxes.Count(), 0u) << boxes.Texts()[0];
}

// A stretch of missed polls is a gap in every chart, never a line drawn across it; each poll
// while the window is open shows at once.
TEST_F(TrendsTest, GapInTheHistoryIsAGapInEveryChartAndPollsShowAsTheyCome) {
    FillHistory(300, 150, 180);
    // Time of the first missed poll, index 150: kNow - 149000. The last missed one, index 179, is
    // 29 s later at kNow - 120000, so the second line has to start after that.
    const std::int64_t gapTime = kNow - 1000LL * (300 - 1 - 150);
    Run([&] {
        CTrendsWindow* pWindow = OpenTrends();
        ASSERT_NE(pWindow, nullptr);
        // Only five minutes are recorded, yet the range is the full ten: its length comes from the
        // chosen span and not from the data.
        EXPECT_EQ(pWindow->ShownRange(), std::make_pair(kNow - 600'000, kNow));
        // Each tuple is chart, series and expected value. The values are exact in a float, so the
        // points below can be compared with == and need no tolerance.
        for (const auto& [nChart, nSeries, value] : {std::tuple{0u, 0u, -500.0}, std::tuple{0u, 6u, -506.0},
                                                     std::tuple{1u, 2u, 221.5}, std::tuple{3u, 0u, 43.0}}) {
            SCOPED_TRACE(std::to_string(nChart) + "/" + std::to_string(nSeries));
            const auto lines = pWindow->SeriesLines(nChart, nSeries);
            // SeriesLines gives one line for each unbroken stretch, so a single gap must yield
            // two. One line would mean it was bridged.
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_LT(lines[0].back().x(), static_cast<double>(gapTime));
            EXPECT_GT(lines[1].front().x(), static_cast<double>(gapTime + 29'000));
            EXPECT_EQ(lines[0].front().x(), static_cast<double>(kNow - 299'000));
            EXPECT_EQ(lines[1].back().x(), static_cast<double>(kNow));
            for (const auto& line : lines) {
                for (const QPointF& p : line) {
                    ASSERT_EQ(p.y(), value);
                }
            }
        }

        // The watch polls the instrument: each recorded poll is drawn, the range moves with it.
        session.StartLinkWatch();
        // Taken after the watch has started, so that only redraws caused by the three polls are
        // counted, exactly one for each.
        const int redraws = pWindow->RedrawCount();
        for (int i = 1; i <= 3; ++i) {
            Poll();
            EXPECT_EQ(pWindow->RedrawCount(), redraws + i);
            EXPECT_EQ(pWindow->ShownRange().second, now);
            EXPECT_EQ(pWindow->SeriesLines(0, 0).back().back().x(), static_cast<double>(now));
            EXPECT_EQ(pWindow->TimeLabels(0).back(),
                      QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("HH:mm:ss")).toStdString());
        }
        EXPECT_EQ(pWindow->SeriesLines(0, 0).back().back().y(),
                  static_cast<double>(session.Status().HvMonitor[0]));
        // The value axis takes in the new readings (the instrument's HV is not the history's -500 V).
        auto* values = qobject_cast<QValueAxis*>(pWindow->ChartView(0)->chart()->axes(Qt::Vertical).front());
        ASSERT_NE(values, nullptr);
        // The lowest value of the old history and the newest reading must both fit, so the axis
        // has to span old and new samples together.
        for (const double v : {-506.0, static_cast<double>(session.Status().HvMonitor[0])}) {
            EXPECT_LE(values->min(), v);
            EXPECT_GE(values->max(), v);
        }
    });
}

TEST_F(TrendsTest, SpansShowTheirWholeLengthOfAFullDayCutToTheChartWidth) {
    // Fills the history to its capacity, with 300 missed polls from index 50000. That outage is
    // about ten hours old, so it splits the 12 h and 24 h lines in two and leaves the shorter
    // spans whole.
    FillHistory(static_cast<int>(CStatusHistory::kDefaultCapacity), 50'000, 50'300);
    Run([&] {
        CTrendsWindow* pWindow = OpenTrends();
        ASSERT_NE(pWindow, nullptr);
        const int width = static_cast<int>(pWindow->ChartView(0)->chart()->plotArea().width());
        // The window opens on ten minutes, so that span comes last; its click is then a real
        // change and not a repeat of the opening state.
        for (const HistorySpan span :
             {HistorySpan::Hour1, HistorySpan::Hours12, HistorySpan::Hours24, HistorySpan::Minutes10}) {
            SCOPED_TRACE(static_cast<int>(span));
            QTest::mouseClick(pWindow->SpanButton(span), Qt::LeftButton);
            for (const HistorySpan other :
                 {HistorySpan::Minutes10, HistorySpan::Hour1, HistorySpan::Hours12, HistorySpan::Hours24}) {
                EXPECT_EQ(pWindow->SpanButton(other)->isChecked(), other == span);
            }
            const std::int64_t spanMs = CStatusHistory::SpanMs(span);
            EXPECT_EQ(pWindow->ShownRange(), std::make_pair(kNow - spanMs, kNow));
            // The time axis runs over the span's length; under it, the clock times of its ticks
            // from the range's start to its end, with seconds up to 2 h.
            auto* axis =
                qobject_cast<QValueAxis*>(pWindow->ChartView(2)->chart()->axes(Qt::Horizontal).front());
            ASSERT_NE(axis, nullptr);
            // The axis counts milliseconds from the start of the range, while SeriesLines answers
            // in milliseconds since the epoch. That is why the axis is checked against 0 and the
            // points against kNow.
            EXPECT_EQ(axis->min(), 0.0);
            EXPECT_EQ(axis->max(), static_cast<double>(spanMs));
            const QString format =
                spanMs <= 2 * 3600'000LL ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
            std::vector<std::string> clock;
            // Five labels stand at the quarters of the span, both ends included. For one hour they
            // are 0, 15, 30, 45 and 60 minutes after the start; multiplying before dividing keeps
            // the integer arithmetic exact.
            for (int k = 0; k < 5; ++k) {
                clock.push_back(QDateTime::fromMSecsSinceEpoch(kNow - spanMs + spanMs * k / 4)
                                    .toString(format)
                                    .toStdString());
            }
            EXPECT_EQ(pWindow->TimeLabels(2), clock);

            const auto lines = pWindow->SeriesLines(2, 4);
            ASSERT_FALSE(lines.empty());
            std::size_t points = 0;
            for (const auto& line : lines) {
                points += line.size();
                EXPECT_GE(line.front().x(), static_cast<double>(kNow - spanMs));
                EXPECT_LE(line.back().x(), static_cast<double>(kNow));
            }
            // About one point (two for a min and max) per pixel, never every sample of a long span.
            EXPECT_LE(points, static_cast<std::size_t>(2 * std::max(width, 100) + 4));
            // Thinning must not lose the ends of the data: first and last point together have to
            // cover 95% of the span, which is 570 s of the ten minutes.
            EXPECT_GE(lines.back().back().x() - lines.front().front().x(),
                      0.95 * static_cast<double>(spanMs));
            // The outage lies 36400 s back: inside 12 h and 24 h only.
            EXPECT_EQ(lines.size(), spanMs >= 12 * 3600'000LL ? 2u : 1u);
        }
    });
}

TEST_F(TrendsTest, PauseHoldsTheRangeAndADragZoomsEveryChart) {
    FillHistory(3600);
    Run([&] {
        session.StartLinkWatch();
        CTrendsWindow* pWindow = OpenTrends();
        ASSERT_NE(pWindow, nullptr);
        QTest::mouseClick(pWindow->PauseButton(), Qt::LeftButton);
        EXPECT_TRUE(pWindow->View().Paused());
        // The range is noted after the pause and before the polls. Those are still recorded by the
        // session, but must neither move the range nor cause a redraw.
        const auto held = pWindow->ShownRange();
        const int redraws = pWindow->RedrawCount();
        Poll();
        Poll();
        EXPECT_EQ(pWindow->ShownRange(), held);
        EXPECT_EQ(pWindow->RedrawCount(), redraws);
        QTest::mouseClick(pWindow->PauseButton(), Qt::LeftButton);
        EXPECT_FALSE(pWindow->View().Paused());
        // Resuming catches up at once with the two polls that came during the pause, without
        // waiting for another.
        EXPECT_EQ(pWindow->ShownRange().second, now);

        // Drag across the middle of the first chart's plot area.
        QChartView* view = pWindow->ChartView(0);
        const QRectF plot = view->chart()->plotArea();
        // plotArea is in the chart's coordinates, while mouse events need those of the viewport,
        // so each point goes from chart to scene and from scene to view. The drag runs from 40% to
        // 60% of the plot width.
        const QPoint from = view->mapFromScene(
            view->chart()->mapToScene(QPointF(plot.left() + plot.width() * 0.4, plot.center().y())));
        const QPoint to = view->mapFromScene(
            view->chart()->mapToScene(QPointF(plot.left() + plot.width() * 0.6, plot.center().y())));
        // A QChartView is a scroll area that takes its mouse events on the viewport, so press,
        // moves and release are all sent there.
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(view->viewport(), from + QPoint(5, 0));
        QTest::mouseMove(view->viewport(), to);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, to);
        // The test does not count on the zoom being finished when the release returns; it lets
        // events run for up to 2 s, and does the same for the button.
        ASSERT_TRUE(WaitFor([&] { return pWindow->View().Zoomed(); }, 2000));
        ASSERT_TRUE(WaitFor([&] { return pWindow->ZoomOutButton()->isEnabled(); }, 2000));
        const auto zoomed = pWindow->ShownRange();
        const double spanMs = 600'000.0;
        // The drag began at 40% of the ten minutes, which is 360 s before `now`, and covered 20%,
        // or 120 s. The tolerance of 30 s takes up the rounding to whole pixels.
        EXPECT_NEAR(static_cast<double>(zoomed.first), static_cast<double>(now) - 0.6 * spanMs,
                    0.05 * spanMs);
        EXPECT_NEAR(static_cast<double>(zoomed.second - zoomed.first), 0.2 * spanMs, 0.05 * spanMs);
        const std::string zoomedFrom =
            QDateTime::fromMSecsSinceEpoch(zoomed.first).toString(QStringLiteral("HH:mm:ss")).toStdString();
        const std::string zoomedTo =
            QDateTime::fromMSecsSinceEpoch(zoomed.second).toString(QStringLiteral("HH:mm:ss")).toStdString();
        // The drag was made on the first chart only, so this loop shows that the others took over
        // the same range and the same labels.
        for (std::size_t i = 0; i < pWindow->ChartCount(); ++i) {
            auto* axis =
                qobject_cast<QValueAxis*>(pWindow->ChartView(i)->chart()->axes(Qt::Horizontal).front());
            EXPECT_EQ(axis->min(), 0.0) << i;
            EXPECT_EQ(axis->max(), static_cast<double>(zoomed.second - zoomed.first)) << i;
            const std::vector<std::string> labels = pWindow->TimeLabels(i);
            ASSERT_EQ(labels.size(), 5u) << i;
            EXPECT_EQ(labels.front(), zoomedFrom) << i;
            EXPECT_EQ(labels.back(), zoomedTo) << i;
        }
        Poll();
        EXPECT_EQ(pWindow->ShownRange(), zoomed) << "a zoom holds while polls come";

        QTest::mouseClick(pWindow->ZoomOutButton(), Qt::LeftButton);
        EXPECT_FALSE(pWindow->View().Zoomed());
        EXPECT_FALSE(pWindow->ZoomOutButton()->isEnabled());
        // Zooming out goes back to following the polls, so the range ends at the third poll, kNow
        // + 3000, and not where it stood before the drag.
        EXPECT_EQ(pWindow->ShownRange(), std::make_pair(now - 600'000, now));
    });
}

// Escape closes the window like its close button; opened again it follows the polls, whatever
// Pause said before. Minimised and restored, it keeps its pause.
TEST_F(TrendsTest, EscapeClosesAndReopeningFollowsThePollsAgain) {
    FillHistory(600);
    Run([&] {
        CTrendsWindow* pWindow = OpenTrends();
        ASSERT_NE(pWindow, nullptr);
        QTest::mouseClick(pWindow->PauseButton(), Qt::LeftButton);
        ASSERT_TRUE(pWindow->View().Paused());
        // Restoring a minimised window shows it again much as reopening does, but must not be
        // taken for a reopening, which would clear the pause.
        pWindow->showMinimized();
        pWindow->showNormal();
        EXPECT_TRUE(pWindow->View().Paused()) << "minimised and restored";

        // Escape is sent once to a button and once to a chart, as either may hold the focus and
        // must let the key close the window. Pause was pressed only before the first round, so
        // that round is the one that shows reopening clears it.
        for (QWidget* focus :
             {static_cast<QWidget*>(pWindow->PauseButton()), static_cast<QWidget*>(pWindow->ChartView(0))}) {
            ASSERT_TRUE(pWindow->isVisible());
            QTest::keyClick(focus, Qt::Key_Escape);
            EXPECT_FALSE(pWindow->isVisible())
                << "Escape with the focus on " << focus->metaObject()->className();
            // Recorded while the window is closed; the range after reopening must already end at
            // this poll.
            Poll();
            ASSERT_EQ(OpenTrends(), pWindow);
            EXPECT_FALSE(pWindow->View().Paused());
            EXPECT_FALSE(pWindow->PauseButton()->isChecked());
            EXPECT_EQ(pWindow->ShownRange().second, now);
        }
    });
}

TEST_F(TrendsTest, CursorReadOutShowsTheTimeAndValuesUnderTheMouse) {
    FillHistory(600, 500, 520);
    Run([&] {
        CTrendsWindow* pWindow = OpenTrends();
        ASSERT_NE(pWindow, nullptr);
        // The fractions are places across the ten minutes: 0.25 is kNow - 450000 and 0.55 is kNow
        // - 270000. Both miss the outage, which runs from kNow - 99000 to kNow - 80000, so both
        // have values to show.
        for (const auto& [nChart, fraction, expected] :
             {std::tuple{0u, 0.25, "HV Monitor: Ch 1 -500.0  Ch 2 -501.0"},
              std::tuple{3u, 0.55, "Board and Heat Sink Temperature: Board Temperature 43"}}) {
            QChartView* view = pWindow->ChartView(nChart);
            const QRectF plot = view->chart()->plotArea();
            const QPointF at(plot.left() + plot.width() * fraction, plot.center().y());
            const QPoint pos = view->mapFromScene(view->chart()->mapToScene(at));
            // Built by hand with no button held, so it is a hover and not a drag. sendEvent
            // delivers it before returning, and the read-out can be checked at once.
            QMouseEvent move(QEvent::MouseMove, QPointF(pos), view->viewport()->mapToGlobal(QPointF(pos)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &move);
            const std::string text = pWindow->ReadOutText();
            EXPECT_NE(text.find(expected), std::string::npos) << text;
            // The time of the sample under the mouse, to the second.
            const std::int64_t t = kNow - 600'000 + static_cast<std::int64_t>(600'000 * fraction);
            // The comparison stops at the minute. kNow is a whole minute, so the two places fall 7
            // min 30 s and 4 min 30 s before it, both at half past a minute, and a pixel of
            // rounding cannot tip them into the next one.
            const std::string shown =
                QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
            // Searching backwards from position 0 can match only at the very start, so this is a
            // starts-with test. The same idiom is used in the checks further down.
            EXPECT_EQ(text.rfind(shown, 0), 0u) << text << " / " << shown;
            EXPECT_NE(text.find("(cursor "), std::string::npos) << text;
        }
        // Over the outage the read-out says so.
        pWindow->ShowReadOut(1, static_cast<double>(kNow - 1000LL * (600 - 1 - 505)), 221.0);
        // Sample 505 is at kNow - 94000, within the missed indexes 500 to 519. The read-out must
        // report the missing reply even though a cursor value of 221.0 was passed in.
        EXPECT_NE(pWindow->ReadOutText().find("Detector Temperature: no reply (link stale)"),
                  std::string::npos)
            << pWindow->ReadOutText();
    });
}

TEST_F(TrendsTest, ExportsWriteTheShownSpanAsCsvAndPng) {
    FillHistory(1200, 1000, 1010);
    Run([&] {
        CTrendsWindow* pWindow = OpenTrends();
        ASSERT_NE(pWindow, nullptr);

        chosenPath = (dir / "trends.csv").string();
        QTest::mouseClick(pWindow->ExportCsvButton(), Qt::LeftButton);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_FALSE(requests[0].bOpen);
        EXPECT_EQ(requests[0].proposedPath.rfind("QMD416Trends_", 0), 0u) << requests[0].proposedPath;
        EXPECT_EQ(pWindow->StatusText(), "The trends were exported to " + chosenPath);
        // Both ends of the range are exported, hence 601 samples and not 600. The ten missed
        // polls, from kNow - 199000 on, fold into one row, which makes 592 rows and the header.
        const std::vector<std::string> csv = Lines(CTempFolder::Read(dir / "trends.csv"));
        // The last ten minutes: 601 polls, the outage's ten in one line.
        ASSERT_EQ(csv.size(), 1u + 601u - 9u);
        EXPECT_EQ(csv[0].rfind("time,HvMonitor1 [V],HvMonitor2 [V],", 0), 0u) << csv[0];
        EXPECT_EQ(csv[0].substr(csv[0].size() - 5), ",link");
        EXPECT_EQ(csv[1].rfind(CStatusRecordFormat::LocalTimestamp(kNow - 600'000) + ",-500.0,-501.0,", 0),
                  0u)
            << csv[1];
        EXPECT_EQ(csv[1].substr(csv[1].size() - 5), ",live");
        const auto stale = std::find_if(csv.begin(), csv.end(), [](const std::string& l) {
            return l.find(",stale") != std::string::npos;
        });
        ASSERT_NE(stale, csv.end());
        EXPECT_NE(stale->find(",,,,"), std::string::npos) << "a gap has no values: " << *stale;
        EXPECT_EQ(std::count(csv.begin(), csv.end(), *stale), 1);

        chosenPath = (dir / "trends.png").string();
        QTest::mouseClick(pWindow->ExportPngButton(), Qt::LeftButton);
        EXPECT_EQ(pWindow->StatusText(), "The trends were exported to " + chosenPath);
        const std::string png = CTempFolder::Read(dir / "trends.png");
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        QImage image;
        ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                                       static_cast<int>(png.size()), "PNG"));
        const QWidget* area = pWindow->ChartView(0)->parentWidget();
        // The picture is taken in device pixels, so on a scaled display it is larger than the
        // widget's logical size by the pixel ratio.
        EXPECT_EQ(image.size(), area->size() * area->devicePixelRatio());
        // Not blank: titles, axes and lines in several colours.
        std::set<QRgb> colours;
        for (int x = 0; x < image.width(); x += 3) {
            colours.insert(image.pixel(x, image.height() / 4));
        }
        EXPECT_GT(colours.size(), 3u);
        // The lines themselves: the first series' colour inside the first chart's plot area.
        const QRectF plot = pWindow->ChartView(0)->chart()->plotArea();
        // Offset of the chart within the exported area. A plot position plus this offset, times
        // the pixel ratio, gives the matching pixel in the image.
        const QPoint origin = pWindow->ChartView(0)->mapTo(area, QPoint(0, 0));
        const qreal ratio = area->devicePixelRatio();
        const QColor first =
            pWindow->ChartView(0)->chart()->series().front()->property("color").value<QColor>();
        int linePixels = 0;
        for (int y = static_cast<int>(plot.top()); y < static_cast<int>(plot.bottom()); ++y) {
            for (int x = static_cast<int>(plot.left()); x < static_cast<int>(plot.right()); ++x) {
                // Adds one for each pixel of exactly the series' colour. Pixels blended by
                // smoothing do not count.
                linePixels += QColor(image.pixel(static_cast<int>((origin.x() + x) * ratio),
                                                 static_cast<int>((origin.y() + y) * ratio))) == first;
            }
        }
        // A flat line across the whole plot gives roughly one pixel per column; asking for half
        // the width leaves room for blended pixels and the gap.
        EXPECT_GT(linePixels, static_cast<int>(plot.width() / 2)) << first.name().toStdString();
        EXPECT_EQ(boxes.Count(), 0u);

        // A folder that is not there: the operator is told, nothing is left behind.
        chosenPath = (dir / "missing" / "trends.png").string();
        QTest::mouseClick(pWindow->ExportPngButton(), Qt::LeftButton);
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_NE(boxes[0].find("The trends were not exported"), std::string::npos) << boxes[0];
        EXPECT_FALSE(fs::exists(dir / "missing"));
        EXPECT_EQ(pWindow->StatusText(), "") << "no path where nothing was written";
        chosenPath.clear();
        QTest::mouseClick(pWindow->ExportCsvButton(), Qt::LeftButton); // cancelled: nothing happens
        EXPECT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(pWindow->StatusText(), "");
    });
}

// The exports against what stands at the chosen name: a file is replaced keeping its mode, a link's
// file is replaced and the link stays, a pipe being read takes the bytes; the rest is refused in a
// box that names the file, and nothing that is not a regular file is removed.
TEST_F(TrendsTest, ExportsOverWhatStandsAtTheChosenName) {
    using qmd416test::AtName;
    FillHistory(1200, 1000, 1010);
    Run([&] {
        CTrendsWindow* pWindow = OpenTrends();
        ASSERT_NE(pWindow, nullptr);
        // The cases mix both formats over the kinds of target. bWritten says whether the export
        // must succeed; where it is false, a box has to name the chosen path.
        const struct Case {
            AtName kind;
            bool bPng;
            bool bWritten;
        } cases[] = {
            {AtName::Regular0600, false, true},   {AtName::LinkToFile, true, true},
            {AtName::FifoWithReader, true, true}, {AtName::Fifo, false, false},
            {AtName::DanglingLink, false, false}, {AtName::Folder, true, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(qmd416test::AtNameLabel(c.kind)) + (c.bPng ? ", PNG" : ", CSV"));
            const fs::path path = dir / "at-name" / (c.bPng ? "trends.png" : "trends.csv");
            // Each case starts from an empty folder, so what the last one planted or left cannot
            // hide a leftover of this one.
            fs::remove_all(path.parent_path());
            fs::create_directories(path.parent_path());
            ASSERT_TRUE(qmd416test::Plant(c.kind, path));
            std::unique_ptr<qmd416test::CPipeReader> pReader;
            if (c.kind == AtName::FifoWithReader) {
                // The reader has to be there before the click, because a pipe opened for writing
                // with nobody reading either blocks or is refused.
                pReader = std::make_unique<qmd416test::CPipeReader>(path);
            }
            chosenPath = path.string();
            const std::size_t boxesBefore = boxes.Count();
            QTest::mouseClick(c.bPng ? pWindow->ExportPngButton() : pWindow->ExportCsvButton(),
                              Qt::LeftButton);
            std::string refusal;
            // Looks only at boxes that came with this export, and only at those reporting a
            // failure; a box with another message is not a refusal.
            for (std::size_t i = boxesBefore; i < boxes.Count(); ++i) {
                if (boxes[i].find("not exported") != std::string::npos) {
                    refusal = boxes[i];
                }
            }
            if (c.bWritten) {
                EXPECT_EQ(refusal, "");
            } else {
                EXPECT_NE(refusal.find(path.string()), std::string::npos) << refusal;
                // The operator must see the name they chose and not that of a temporary file used
                // on the way.
                EXPECT_EQ(refusal.find(".tmp"), std::string::npos) << refusal;
            }
            std::string why;
            EXPECT_TRUE(qmd416test::StillPlanted(c.kind, path, why)) << why;
            // Only the chosen name and, for a link, its target may remain in the folder; an empty
            // answer means that nothing else was found.
            EXPECT_EQ(
                qmd416test::Leftovers(path.parent_path(), {path.filename().string(),
                                                           qmd416test::LinkTarget(path).filename().string()}),
                "");
            std::string bytes;
            if (pReader) {
                // Joined before its bytes are taken, so that the reader has finished and the
                // content is complete.
                pReader->Join();
                bytes = pReader->Bytes();
            } else if (c.bWritten) {
                const fs::path file = c.kind == AtName::LinkToFile ? qmd416test::LinkTarget(path) : path;
                bytes = CTempFolder::Read(file);
                // For a link, content and mode are checked on its target. With the common umask of
                // 022 a newly created file would have mode 0644, so 0600 and 0640 show that the
                // old mode was carried over.
                EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                          c.kind == AtName::LinkToFile ? fs::perms(0640) : fs::perms(0600));
            }
            if (c.bWritten) {
                EXPECT_EQ(bytes.rfind(c.bPng ? "\x89PNG\r\n\x1a\n" : "time,HvMonitor1 [V],", 0), 0u)
                    << bytes.substr(0, 40);
            }
        }
    });
}

// Every poll the session records goes into the day's file as the line qmd416ctl's watch writes:
// the array status columns, the missed polls with them empty, the link's state and last reply.
TEST_F(TrendsTest, HistoryOnDiskWritesEveryPollAsAStatusLine) {
    // Neither of the two levels exists yet, so the log has to create the whole path itself.
    const fs::path folder = dir / "history" / "made";
    CHistoryOnDisk history(session, folder.string(), 30);
    session.StartLinkWatch();
    Poll();
    Poll();
    // Time of the last answered poll, kNow + 2000. The lines of the missed polls must go on
    // showing it and not their own time.
    const std::string lastReply = CStatusRecordFormat::LocalTimestamp(now);
    static_cast<CSimUsbBackend&>(session.Usb().Backend()).SetUnplugged(0, true);
    Poll();
    Poll();
    Poll();
    std::tm day{};
    // The call also fills `day`, from which the file name is made. kNow is 09:20 UTC, so in no
    // time zone in use do the few seconds of polling cross midnight into a second file.
    CStatusRecordFormat::LocalTimestamp(kNow, &day);
    const fs::path file = folder / CStatusLog::FileName(day);
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::vector<std::string> lines = Lines(CTempFolder::Read(file));
    ASSERT_EQ(lines.size(), 1u + 4u); // the header, two replies, two missed polls counted so far
    EXPECT_EQ(lines[0].rfind("timestamp,kind,DeviceType,FirmwareVersion,", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(",HvMonitor1,HvMonitor2,"), std::string::npos);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 16), ",link,last_reply") << lines[0];
    // Every row must have as many separators as the header, also the missed ones with their empty
    // columns, or the values would shift under the wrong names.
    const std::size_t columns = static_cast<std::size_t>(std::count(lines[0].begin(), lines[0].end(), ','));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(std::count(lines[i].begin(), lines[i].end(), ',')), columns)
            << lines[i];
    }
    EXPECT_EQ(lines[1].rfind(CStatusRecordFormat::LocalTimestamp(kNow + 1000) + ",array_status,", 0), 0u)
        << lines[1];
    // The 6 is the length of ",live,", and ",lost," is just as long, so the same sum cuts out the
    // link state and last reply in both checks.
    EXPECT_EQ(lines[2].substr(lines[2].size() - lastReply.size() - 6), ",live," + lastReply) << lines[2];
    // The first poll after unplugging, at kNow + 3000, adds no line. The first missed line is that
    // of kNow + 4000, and on the next one the link counts as lost.
    EXPECT_EQ(lines[3].rfind(CStatusRecordFormat::LocalTimestamp(kNow + 4000) + ",missed,,,,", 0), 0u)
        << lines[3];
    EXPECT_EQ(lines[4].substr(lines[4].size() - lastReply.size() - 6), ",lost," + lastReply) << lines[4];
    EXPECT_EQ(history.Log().LinesWritten(), 4);
    EXPECT_EQ(boxes.Count(), 0u);
}

// A history file that cannot be written is told once, not at every poll, and polling goes on; once
// writing worked again a new failure is told again.
TEST_F(TrendsTest, HistoryWriteFailureIsShownOnceAndPollingGoesOn) {
    const fs::path folder = dir / "history";
    // A plain file at the folder's name makes every write fail, whatever rights the tests run
    // with.
    m_scratch.Write("history", "a file where the folder should be");
    CHistoryOnDisk history(session, folder.string(), 30);
    session.StartLinkWatch();
    for (int i = 0; i < 5; ++i) {
        Poll();
        // The condition is never true, so this simply lets events run for the full 20 ms.
        WaitFor([] { return false; }, 20); // the box comes after the poll
    }
    EXPECT_EQ(session.History().Size(), 5u) << "polling went on";
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "QMD416 Status History");
    EXPECT_NE(boxes[0].find("The status history could not be written: cannot open " + folder.string() + "/"),
              std::string::npos)
        << boxes[0];
    EXPECT_NE(boxes[0].find("Polling goes on"), std::string::npos);
    EXPECT_TRUE(history.Log().Failing());

    // Puts things right by swapping the file for a real folder. The next poll is then written,
    // without a box.
    fs::remove(folder);
    fs::create_directory(folder);
    Poll();
    WaitFor([] { return false; }, 20);
    EXPECT_FALSE(history.Log().Failing());
    // Just the one line: the five polls that failed earlier are not written afterwards.
    EXPECT_EQ(history.Log().LinesWritten(), 1);
    EXPECT_EQ(boxes.Count(), 1u);

    // Taking the folder away starts a new failure. The success in between lets the box appear
    // again, and three failing polls add only one.
    fs::remove_all(folder);
    for (int i = 0; i < 3; ++i) {
        Poll();
        WaitFor([] { return false; }, 20);
    }
    EXPECT_EQ(boxes.Count(), 2u);
    // Five, one and three polls: the history in memory has them all, whether or not the disk took
    // them.
    EXPECT_EQ(session.History().Size(), 9u);
}

// A pipe or a link to an endless device at the day's name neither blocks nor spins the poll: the
// operator is told once, with the file's name, and polling goes on; nothing is written through.
TEST_F(TrendsTest, HistoryOverAPipeOrEndlessDeviceIsToldAndPollingGoesOn) {
    using qmd416test::AtName;
    session.StartLinkWatch();
    for (const AtName kind : {AtName::Fifo, AtName::LinkToDevZero}) {
        SCOPED_TRACE(qmd416test::AtNameLabel(kind));
        const fs::path folder = dir / "history-planted";
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::tm day{};
        // The file has to be planted before the poll that opens it, so its name is made from the
        // time the next Poll will have, one second ahead of `now`.
        CStatusRecordFormat::LocalTimestamp(now + 1000, &day);
        const fs::path path = folder / CStatusLog::FileName(day);
        ASSERT_TRUE(qmd416test::Plant(kind, path));
        const std::size_t boxesBefore = boxes.Count();
        const std::size_t pollsBefore = session.History().Size();
        {
            // Lives only within this block, so the log is gone before the checks and the next
            // round starts with one of its own, free to report again.
            CHistoryOnDisk history(session, folder.string(), 30);
            for (int i = 0; i < 3; ++i) {
                Poll();
                WaitFor([] { return false; }, 20); // the box comes after the poll
            }
            EXPECT_TRUE(history.Log().Failing());
        }
        EXPECT_EQ(session.History().Size(), pollsBefore + 3) << "polling went on";
        ASSERT_EQ(boxes.Count(), boxesBefore + 1);
        EXPECT_NE(boxes[boxesBefore].find("cannot open " + path.string() + " (not a regular file)"),
                  std::string::npos)
            << boxes[boxesBefore];
        std::string why;
        EXPECT_TRUE(qmd416test::StillPlanted(kind, path, why)) << why;
    }
}

// The history on disk is off unless --history-dir (or its variable) names a folder or the
// profile's [History] Enabled=true puts it into the user's data folder; the days kept come from
// --history-days, else the profile's Days, else 30.
TEST(HistoryOptionsTest, FolderAndDaysFromTheOptionsOrTheProfile) {
    CTempFolder scratch{"qmd416-history-options"};
    // Sends user profiles to the scratch folder, so the test neither reads nor changes the
    // settings of whoever runs it. It must come before the first QSettings object is made.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(scratch.Path().string()));
    const fs::path data = scratch.Path() / "data";
    ::setenv("XDG_DATA_HOME", data.string().c_str(), 1);
    // Writes the profile for one case. The group is removed first so that no key survives from the
    // case before, and a null argument leaves its key out. sync puts it on disk, where the options
    // read it.
    auto profile = [](const char* enabled, const char* days) {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvex"),
                           QStringLiteral("QMD416"));
        settings.remove(QStringLiteral("History"));
        if (enabled != nullptr) {
            settings.setValue(QLatin1String(Platform::kHistoryEnabledKey), QString::fromLatin1(enabled));
        }
        if (days != nullptr) {
            settings.setValue(QLatin1String(Platform::kHistoryDaysKey), QString::fromLatin1(days));
        }
        settings.sync();
    };
    struct Case {
        const char* name;
        const char* enabled; // the profile's keys (nullptr: not there)
        const char* days;
        std::vector<std::string> args;
        std::string folder; // empty: off
        int days_kept;
    };
    const std::string inData = (data / "Halvex" / "QMD416 History").string();
    // The option is given as the relative "hist", but the result must be absolute, under the
    // current folder.
    const std::string given = (fs::current_path() / "hist").string();
    // Days are read from the profile even when the history is off. Bad profile values such as
    // "none" or "0" fall back quietly to 30, whereas the same kind of value on the command line is
    // refused further down.
    const Case cases[] = {
        {"nothing: off", nullptr, nullptr, {}, "", 30},
        {"profile off", "false", "7", {}, "", 7},
        {"profile on", "true", "7", {}, inData, 7},
        {"profile on, bad days", "True", "none", {}, inData, 30},
        {"profile on, days out of range", "1", "0", {}, inData, 30},
        {"option wins", "true", "7", {"--history-dir", "hist", "--history-days", "3"}, given, 3},
        {"option alone", nullptr, nullptr, {"--history-dir=hist"}, given, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        profile(c.enabled, c.days);
        CAppOptions options;
        ASSERT_TRUE(options.Parse(c.args)) << options.m_strError;
        CCommSettings settings;
        CDppSocket socket;
        CUsbDevice usb{std::make_unique<CSimUsbBackend>(0)};
        ASSERT_TRUE(options.Apply(settings, socket, usb)) << options.m_strError;
        EXPECT_EQ(options.m_strHistoryFolder, c.folder);
        EXPECT_EQ(options.m_nHistoryDays, c.days_kept);
    }
    // The chosen report folder is held outside this test's objects and the data folder variable
    // belongs to the process, so both are reset for the tests that follow.
    Platform::SetChosenReportFolder({});
    ::unsetenv("XDG_DATA_HOME");

    // An empty folder, day counts of 0 and 3651, and a word in place of a number must all fail in
    // Parse, before anything is applied. The error has to name the option at fault.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--history-dir", ""}, std::vector<std::string>{"--history-days", "0"},
          std::vector<std::string>{"--history-days", "3651"},
          std::vector<std::string>{"--history-days", "x"}}) {
        CAppOptions options;
        EXPECT_FALSE(options.Parse(bad)) << bad[0] << " " << bad[1];
        EXPECT_NE(options.m_strError.find(bad[0]), std::string::npos) << options.m_strError;
    }
    const std::string help = CAppOptions::HelpText();
    EXPECT_NE(help.find("--history-dir DIR"), std::string::npos) << help;
    EXPECT_NE(help.find("--history-days N"), std::string::npos) << help;
}

} // namespace
