/*
 * Drives the wizard frame, its pages and the dialog builder through real modal loops, with
 * templates registered in code. RunModal queues a test body, enters DoModal, and the body then
 * acts on the open window with commands, keys and clicks until something ends the dialog. Pages
 * count the calls they get from the frame and give preset answers, so a test can refuse a step and
 * see what the frame does next. Templates live in a global registry: they must be registered
 * before a dialog opens, and are reset afterwards.
 */
#include "Wizard/DialogBuilder.h"
#include "Wizard/DialogTemplate.h"
#include "Wizard/WizardDialog.h"
#include "support/StandInPage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr int kFrame = 900;
// The three page ids must stay consecutive, because the fixture computes them as kPageA + i.
constexpr int kPageA = 901;
constexpr int kPageB = 902;
constexpr int kPageC = 903;
constexpr int kPlaceholder = 1010;
constexpr int kBack = CWizardDialog::ID_WIZBACK;
constexpr int kNext = CWizardDialog::ID_WIZNEXT;
constexpr int kFinish = CWizardDialog::ID_WIZFINISH;

// The placeholder is a hidden control of 180 by 110 units, the size of the pages that are laid
// over it. Every page uses the same control ids, 3000 and 3001, so a lookup by id has to stay
// within its own page.
void RegisterTestTemplates() {
    DialogTemplate frame;
    frame.nID = kFrame;
    frame.cx = 200;
    frame.cy = 150;
    frame.strCaption = "Test Wizard";
    frame.nStyle = Dlg::Caption | Dlg::SysMenu;
    frame.controls = {
        {kBack, ControlKind::PushButton, "< Back", 6, 136, 30, 10, 0},
        {kNext, ControlKind::PushButton, "Next >", 40, 136, 30, 10, 0},
        {2, ControlKind::PushButton, "Cancel", 74, 136, 30, 10, 0},
        {kFinish, ControlKind::PushButton, "Finish", 108, 136, 30, 10, 0},
        {kPlaceholder, ControlKind::Static, "", 10, 12, 180, 110, Ctl::Etched | Ctl::Hidden},
    };
    Resources::RegisterTemplate(frame);
    for (const int id : {kPageA, kPageB, kPageC}) {
        DialogTemplate page = qmd416test::ChildPageTemplate(id, 180, 110);
        page.controls = {
            {3000, ControlKind::Static, "Page &" + std::to_string(id), 5, 5, 100, 10,
             Ctl::Center | Ctl::Sunken},
            {3001, ControlKind::PushButton, "Go", 5, 20, 40, 14, 0},
        };
        Resources::RegisterTemplate(page);
    }
}

// A page that counts the calls the frame makes and answers as told.
class CTestPage : public CWizardPage {
public:
    explicit CTestPage(int id) : CWizardPage(id) {}

    bool OnInitDialog() override {
        ++nInit;
        // Kept from inside the call, to show that the parent is already set when a page
        // initialises itself.
        pParentAtInit = GetParent();
        return true;
    }
    bool OnCreatePage() override {
        ++nCreate;
        return bCreateOk;
    }
    void OnDestroyPage() override { ++nDestroy; }
    bool OnKillActive() override {
        ++nKill;
        return bKillOk;
    }
    void OnSetActive() override { ++nSet; }
    bool OnQueryCancel() override {
        ++nQueryCancel;
        return bCancelOk;
    }
    int OnWizardBack() override { return nBackResult; }
    int OnWizardNext() override { return nNextResult; }
    bool OnWizardFinish() override {
        ++nFinish;
        return bFinishOk;
    }

    // The window test comes first, since a page has no window before it is created or after it is
    // destroyed.
    bool IsShown() const { return IsWindow() && GetWindow()->isVisible(); }

    int nInit = 0, nCreate = 0, nDestroy = 0, nKill = 0, nSet = 0, nQueryCancel = 0, nFinish = 0;
    // By default a page agrees to everything. A Back or Next result of 0 means the neighbouring
    // page.
    bool bCreateOk = true, bKillOk = true, bCancelOk = true, bFinishOk = true;
    int nBackResult = 0, nNextResult = 0;
    CDialog* pParentAtInit = nullptr;
};

// Runs a dialog modally, calls `body` inside its loop, and returns the modal result. A dialog
// still open a bounded time after the body is ended with -99.
int RunModal(CDialog& dlg, const std::function<void()>& body, const std::function<void()>& release = {}) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (dlg.IsWindow()) {
            // Lets the caller withdraw refusals first, so that a page that will not be left cannot
            // hold up the forced end.
            if (release) {
                release();
            }
            dlg.EndDialog(-99);
        }
    });
    // A zero timer fires once the loop inside DoModal runs, so the body finds the window open.
    // Having `guard` as its context cancels the call if DoModal returns early, when the captured
    // references would no longer be valid.
    QTimer::singleShot(0, &guard, [&] {
        guard.start(2000);
        body();
    });
    return dlg.DoModal();
}

class CTestWizard : public CWizardDialog {
public:
    // The placeholder is named before any window exists, so that it is known when the first page
    // is put in place.
    CTestWizard() : CWizardDialog(kFrame) { SetPlaceholderID(kPlaceholder); }
    using CWizardDialog::OnCommand;
};

// Owns three pages and one wizard. A test sets the pages' answers, usually inside the body it
// gives to Run, and reads the counters there or after the loop has ended.
class WizardTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestTemplates(); }
    void TearDown() override { Resources::Reset(); }

    // Runs the wizard modally, calls `body` inside its loop, and returns the modal result. A
    // wizard still open after the body is ended with -99 after a bounded wait.
    int Run(const std::function<void()>& body, int pages = 3) {
        // Pages are added in template order, so page[i] is also the wizard's index i. Pages beyond
        // `pages` are never added.
        for (int i = 0; i < pages; ++i) {
            wizard.AddPage(&page[i], kPageA + i);
        }
        return RunModal(wizard, body, [this] {
            for (auto& p : page) {
                p.bKillOk = true;
            }
        });
    }

    // Ends a wizard that a test left open on purpose.
    void EndNow() {
        // Refusals are lifted before the end, because leaving a page asks OnKillActive.
        for (auto& p : page) {
            p.bKillOk = true;
        }
        wizard.EndDialog(-99);
    }

    // Declared before the wizard, which is given their addresses: members are destroyed in reverse
    // order, so the pages outlive it.
    CTestPage page[3] = {CTestPage(kPageA), CTestPage(kPageB), CTestPage(kPageC)};
    CTestWizard wizard;
};

TEST_F(WizardTest, OpensOnTheFirstPageWithTheButtonsHiddenAndSet) {
    Run([&] {
        EXPECT_EQ(wizard.GetActiveIndex(), 0);
        EXPECT_TRUE(page[0].IsShown());
        EXPECT_TRUE(page[0].GetWindow()->isEnabled());
        EXPECT_EQ(page[0].m_pParent, &wizard);
        EXPECT_EQ(page[0].pParentAtInit, &wizard);
        // Pages are created when they are first needed, not when they are added.
        EXPECT_FALSE(page[1].m_bCreated);
        for (const int id : {kBack, kNext, kFinish, 2}) {
            EXPECT_FALSE(wizard.IsDlgItemVisible(id)) << id;
        }
        // Hidden buttons still carry an enabled state, and that state is what the tests below
        // follow.
        EXPECT_FALSE(wizard.IsDlgItemEnabled(kBack));
        EXPECT_TRUE(wizard.IsDlgItemEnabled(kNext));
        EXPECT_FALSE(wizard.IsDlgItemEnabled(kFinish));
        // The page sits on the placeholder.
        EXPECT_EQ(page[0].GetWindow()->pos(), wizard.GetDlgItem(kPlaceholder)->pos());
        // The text comes back as the template gave it, with the ampersand that marks a shortcut.
        EXPECT_EQ(page[0].GetDlgItemText(3000), "Page &901");
        EndNow();
    });
}

TEST_F(WizardTest, SinglePageStartsWithFinishEnabledAndNextDisabled) {
    Run(
        [&] {
            // One page is both first and last, so Finish is ready at once and there is nowhere for
            // Next to go.
            EXPECT_TRUE(wizard.IsDlgItemEnabled(kFinish));
            EXPECT_FALSE(wizard.IsDlgItemEnabled(kNext));
            EndNow();
        },
        1);
}

TEST_F(WizardTest, NextToTheLastDisablesNextAndBackToTheFirstDisablesBack) {
    // Walks the indexes 0, 1, 2, 2, 1, 0, 0; the repeats are the steps past either end.
    Run([&] {
        wizard.OnCommand(kNext);
        EXPECT_EQ(wizard.GetActiveIndex(), 1);
        EXPECT_TRUE(wizard.IsDlgItemEnabled(kNext));
        EXPECT_TRUE(wizard.IsDlgItemEnabled(kBack));
        wizard.OnCommand(kNext);
        EXPECT_EQ(wizard.GetActiveIndex(), 2);
        EXPECT_FALSE(wizard.IsDlgItemEnabled(kNext));
        EXPECT_FALSE(wizard.IsDlgItemEnabled(kFinish)) << "Next never enables Finish";
        wizard.OnCommand(kNext); // no page after the last
        EXPECT_EQ(wizard.GetActiveIndex(), 2);
        wizard.OnCommand(kBack);
        EXPECT_EQ(wizard.GetActiveIndex(), 1);
        EXPECT_TRUE(wizard.IsDlgItemEnabled(kBack));
        EXPECT_TRUE(wizard.IsDlgItemEnabled(kNext));
        wizard.OnCommand(kBack);
        EXPECT_EQ(wizard.GetActiveIndex(), 0);
        EXPECT_FALSE(wizard.IsDlgItemEnabled(kBack));
        EXPECT_FALSE(wizard.IsDlgItemEnabled(kFinish));
        wizard.OnCommand(kBack); // no page before the first
        EXPECT_EQ(wizard.GetActiveIndex(), 0);
        EXPECT_TRUE(page[0].IsShown());
        EXPECT_FALSE(page[1].IsShown());
        EXPECT_TRUE(page[1].GetWindow()->isEnabled()) << "a hidden page stays enabled";
        EndNow();
    });
}

TEST_F(WizardTest, BackAndNextFollowThePagesAnswers) {
    Run([&] {
        // The rows form one walk: each starts on the page where the row before it ended, so their
        // order matters.
        struct Case {
            int shown;
            int command;
            int answer;
            int expected;
        } cases[] = {
            {0, kNext, kPageC, 2}, // a template id jumps there
            {2, kBack, -1, 2},     // -1 stays
            {2, kBack, 4242, 2},   // an unknown id stays
            {2, kBack, kPageA, 0}, {0, kNext, -1, 0},
        };
        for (const Case& c : cases) {
            ASSERT_EQ(wizard.GetActiveIndex(), c.shown);
            // The answer goes to the direction under test and the other is set to 0, so nothing is
            // left over from an earlier row.
            page[c.shown].nNextResult = c.command == kNext ? c.answer : 0;
            page[c.shown].nBackResult = c.command == kBack ? c.answer : 0;
            wizard.OnCommand(c.command);
            EXPECT_EQ(wizard.GetActiveIndex(), c.expected) << c.answer;
        }
        EndNow();
    });
}

TEST_F(WizardTest, APageThatRefusesToBeLeftStaysShown) {
    Run([&] {
        // Next, a jump by index and Finish all have to leave the current page, so one refusal must
        // stop all three.
        page[0].bKillOk = false;
        wizard.OnCommand(kNext);
        EXPECT_TRUE(wizard.SetActivePageByIndex(2));
        wizard.Finish();
        EXPECT_EQ(wizard.GetActiveIndex(), 0);
        EXPECT_TRUE(page[0].IsShown());
        // The target pages were created by the attempt but stay hidden.
        EXPECT_TRUE(page[1].m_bCreated);
        EXPECT_FALSE(page[1].IsShown());
        EXPECT_FALSE(page[2].IsShown());
        // The refused pages never get OnSetActive, so a page may rely on that call to mean that it
        // is really shown.
        EXPECT_EQ(page[1].nSet + page[2].nSet, 0);
        EXPECT_TRUE(wizard.IsWindow());
        EndNow();
    });
}

TEST_F(WizardTest, SetActivePageByIndexReportsOnlyAMissingPage) {
    Run([&] {
        // Index 3 is one past the last page. Neither bad index may disturb the page that is shown.
        EXPECT_FALSE(wizard.SetActivePageByIndex(3));
        EXPECT_FALSE(wizard.SetActivePageByIndex(-1));
        EXPECT_EQ(wizard.GetActiveIndex(), 0);
        // A page that fails OnCreatePage still counts as created, but the frame stays on the page
        // it had.
        page[1].bCreateOk = false;
        EXPECT_TRUE(wizard.SetActivePageByIndex(1)) << "true whatever the activation's result";
        EXPECT_EQ(wizard.GetActiveIndex(), 0);
        EXPECT_TRUE(page[1].m_bCreated);
        EXPECT_FALSE(page[1].IsShown());
        EXPECT_EQ(page[1].nCreate, 1);
        EndNow();
    });
}

TEST_F(WizardTest, ActivatingTheShownPageHidesAndShowsItOnce) {
    Run([&] {
        // Opening the wizard has already activated this page, so the counters are compared with
        // their values from here.
        const int kill = page[0].nKill;
        const int set = page[0].nSet;
        EXPECT_TRUE(wizard.ActivatePage(&page[0]));
        EXPECT_EQ(page[0].nKill, kill + 1);
        EXPECT_EQ(page[0].nSet, set + 1);
        // The window is reused: OnInitDialog does not run a second time.
        EXPECT_EQ(page[0].nInit, 1);
        EXPECT_TRUE(page[0].IsShown());
        EXPECT_EQ(wizard.GetActivePage(), &page[0]);
        EndNow();
    });
}

TEST_F(WizardTest, FinishAsksEveryCreatedPageAndEndsWith12325) {
    const int result = Run([&] {
        wizard.OnCommand(kNext);
        // Page 0 is no longer the page on view, yet its refusal stops Finish, because each page
        // created so far has a say.
        page[0].bFinishOk = false;
        wizard.OnCommand(kFinish);
        EXPECT_TRUE(wizard.IsWindow());
        EXPECT_TRUE(page[1].IsShown()) << "a refused Finish leaves the page shown";
        EXPECT_EQ(page[2].nFinish, 0) << "a page never shown is not asked";
        page[0].bFinishOk = true;
        wizard.OnCommand(kFinish);
    });
    EXPECT_EQ(result, kFinish);
    // Asked in both rounds. Page 1 was reached in the second round alone, since page 0 had ended
    // the first.
    EXPECT_EQ(page[0].nFinish, 2);
    EXPECT_EQ(page[1].nFinish, 1) << "the first refusal ends the round";
    EXPECT_EQ(page[2].nFinish, 0);
    // Destroyed with the frame, after one more OnKillActive each.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(page[i].nDestroy, 1);
        EXPECT_FALSE(page[i].m_bCreated);
        EXPECT_FALSE(page[i].m_bActive);
        EXPECT_FALSE(page[i].IsWindow());
    }
    // A page that was never created gets no OnDestroyPage either.
    EXPECT_EQ(page[2].nDestroy, 0);
}

TEST_F(WizardTest, CancelAsksOnlyPagesThatWereShown) {
    const int result = Run([&] {
        wizard.OnCommand(kNext);
        // The refusal comes from the later of the two pages, so page 0 is asked in both rounds as
        // well and both counters reach 2.
        page[1].bCancelOk = false;
        wizard.OnCommand(2);
        EXPECT_TRUE(wizard.IsWindow());
        page[1].bCancelOk = true;
        wizard.OnCommand(2);
    });
    // Accepted, the loop ends with the Cancel command's own id.
    EXPECT_EQ(result, 2);
    EXPECT_EQ(page[0].nQueryCancel, 2);
    EXPECT_EQ(page[1].nQueryCancel, 2);
    EXPECT_EQ(page[2].nQueryCancel, 0);
}

// Escape from inside a page, the close box and an OK command each end the loop as the frame says.
TEST_F(WizardTest, KeyboardAndCloseBoxEndTheLoop) {
    const struct {
        const char* name;
        std::function<void(CTestWizard&, CTestPage&)> act;
        int expected;
    } cases[] = {
        {"Escape in a page",
         [](CTestWizard&, CTestPage& p) { QTest::keyClick(p.GetDlgItem(3001), Qt::Key_Escape); }, 2},
        {"close box",
         [](CTestWizard& w, CTestPage&) {
             QCloseEvent close;
             QApplication::sendEvent(w.GetWindow(), &close);
         },
         2},
        {"OK command", [](CTestWizard& w, CTestPage&) { w.OnCommand(1); }, 1},
    };
    for (const auto& c : cases) {
        // Every case gets its own page and wizard, because each one ends its loop. The page is
        // declared first so that it outlives the wizard that points to it.
        CTestPage p(kPageA);
        CTestWizard w;
        w.AddPage(&p, kPageA);
        EXPECT_EQ(RunModal(w, [&] { c.act(w, p); }), c.expected) << c.name;
        EXPECT_EQ(p.nDestroy, 1) << c.name;
    }
}

TEST_F(WizardTest, PageCommandsReachThePageNotTheFrame) {
    // Notes each command id and then passes it on, so the page behaves as it would without the
    // recording.
    struct CClickPage : CTestPage {
        using CTestPage::CTestPage;
        bool OnCommand(int nID, int nCode) override {
            clicks.push_back(nID);
            return CTestPage::OnCommand(nID, nCode);
        }
        std::vector<int> clicks;
    } p(kPageA);
    CTestWizard w;
    w.AddPage(&p, kPageA);
    RunModal(w, [&] {
        QTest::mouseClick(p.GetDlgItem(3001), Qt::LeftButton);
        // Id 2 is also the frame's Cancel button; handled by the page, it must not close the
        // wizard.
        p.OnCommand(2, 0); // a page's own Cancel command does nothing
        EXPECT_TRUE(w.IsWindow());
        w.EndDialog(-98);
    });
    // The mouse click and the direct call both arrived at the page, in that order.
    EXPECT_EQ(p.clicks, (std::vector<int>{3001, 2}));
}

TEST(DialogBuilderTest, OldDialogFacesUseAMetricCompatibleFreeFace) {
    for (const char* face : {"MS Sans Serif", "MS Shell Dlg"}) {
        const QFont font = CDialogBuilder::TemplateFont(face, 8);
        // QFontInfo tells which font was really matched, not which was asked for, so this needs
        // Liberation Sans to be installed.
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans")) << face;
        const QSize base = CDialogBuilder::BaseUnitsOf(font);
        // The faces the layouts were made with measure 6 by 13 at 8 points.
        EXPECT_EQ(base, QSize(6, 13)) << face;
    }
}

TEST(DialogBuilderTest, DialogUnitsBecomePixelsFromTheFont) {
    DialogTemplate t;
    t.cx = 420;
    t.cy = 306;
    const CDialogBuilder builder(t);
    const QSize base = builder.BaseUnits();
    // A dialog unit is a quarter of the base width across and an eighth of the base height down;
    // adding 2 and 4 before dividing rounds to the nearest pixel. With a base of 6 by 13 this
    // gives 630 by 497.
    EXPECT_EQ(builder.ClientSize(), QSize((420 * base.width() + 2) / 4, (306 * base.height() + 4) / 8));
    // With the same base, a width of 2 units is 14 / 4 = 3 pixels and a height of 3 units is 43 /
    // 8 = 5, where plain division would give 4.
    EXPECT_EQ(builder.ToPixels(4, 8, 2, 3),
              QRect(base.width(), base.height(), (2 * base.width() + 2) / 4, (3 * base.height() + 4) / 8));
}

// Records each command as a pair of control id and notification code before the base class handles
// it.
class CPlainDialog : public CDialog {
public:
    explicit CPlainDialog(int id) : CDialog(id) {}
    bool OnCommand(int nID, int nCode) override {
        commands.emplace_back(nID, nCode);
        return CDialog::OnCommand(nID, nCode);
    }
    std::vector<std::pair<int, int>> commands;
};

TEST(DialogBuilderTest, ControlsFollowTheirStylesAndAreReachedById) {
    DialogTemplate t;
    t.nID = 950;
    t.cx = 200;
    t.cy = 100;
    // The three statics differ in how an ampersand is read: a single one marks a shortcut and is
    // not drawn, a double one is drawn once, and with NoPrefix it is ordinary text.
    t.controls = {
        {10, ControlKind::Static, "&Hidden", 0, 0, 50, 10, Ctl::Hidden},
        {11, ControlKind::Static, "A && B", 0, 10, 50, 10, Ctl::Disabled},
        {12, ControlKind::Static, "50% & up", 0, 20, 50, 10, Ctl::NoPrefix | Ctl::Notify},
        {13, ControlKind::Edit, "", 60, 0, 80, 40, Ctl::MultiLine | Ctl::VScroll | Ctl::Border},
        {14, ControlKind::CheckBox, "Check", 60, 50, 50, 10, 0},
        {15, ControlKind::DefPushButton, "OK", 150, 0, 40, 14, 0},
        {16, ControlKind::Edit, "1000", 150, 20, 40, 12, Ctl::Border | Ctl::Number},
    };
    Resources::RegisterTemplate(t);
    CPlainDialog dlg(950);
    const int result = RunModal(dlg, [&] {
        EXPECT_FALSE(dlg.IsDlgItemVisible(10));
        EXPECT_TRUE(dlg.IsDlgItemVisible(11));
        EXPECT_FALSE(dlg.IsDlgItemEnabled(11));
        EXPECT_EQ(qobject_cast<QLabel*>(dlg.GetDlgItem(10))->text(), "Hidden");
        EXPECT_EQ(qobject_cast<QLabel*>(dlg.GetDlgItem(11))->text(), "A & B");
        EXPECT_EQ(qobject_cast<QLabel*>(dlg.GetDlgItem(12))->text(), "50% & up");
        // The label draws "Hidden", but the dialog hands back the text it was given.
        EXPECT_EQ(dlg.GetDlgItemText(10), "&Hidden");
        // An unknown id gives null, and setting its text is quietly ignored.
        EXPECT_EQ(dlg.GetDlgItem(99), nullptr);
        dlg.SetDlgItemText(99, "nothing happens");

        dlg.SetDlgItemText(13, "line 1\r\nline 2\r\n");
        // The Qt widget holds bare line feeds, while the dialog takes and returns CRLF, so the
        // text is converted both ways.
        EXPECT_EQ(qobject_cast<QPlainTextEdit*>(dlg.GetDlgItem(13))->toPlainText(), "line 1\nline 2\n");
        EXPECT_EQ(dlg.GetDlgItemText(13), "line 1\r\nline 2\r\n");

        dlg.CheckDlgButton(14, 1);
        EXPECT_EQ(dlg.IsDlgButtonChecked(14), 1);
        dlg.ShowDlgItem(10, true);
        EXPECT_TRUE(dlg.IsDlgItemVisible(10));

        dlg.commands.clear();
        QTest::mouseDClick(dlg.GetDlgItem(12), Qt::LeftButton);
        // Looks anywhere in the list, because a double click may bring other notifications along
        // with this one.
        EXPECT_TRUE(std::find(dlg.commands.begin(), dlg.commands.end(),
                              std::make_pair(12, int(STN_DBLCLK))) != dlg.commands.end());

        // The Number style drops the letter and keeps the digit, which lands after the 1000
        // already there.
        QTest::keyClicks(dlg.GetDlgItem(16), "x7");
        EXPECT_EQ(dlg.GetDlgItemText(16), "10007");

        // Enter presses the default button, which is not the OK command here.
        dlg.commands.clear();
        // The key is pressed in the edit field, so the dialog itself has to pass it on to the
        // default button.
        QTest::keyClick(dlg.GetDlgItem(16), Qt::Key_Return);
        ASSERT_FALSE(dlg.commands.empty());
        EXPECT_EQ(dlg.commands.back(), std::make_pair(15, int(BN_CLICKED)));
        dlg.EndDialog(7);
    });
    // DoModal returns the value given to EndDialog. The window is gone by then, and lookups by id
    // give null again.
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(dlg.IsWindow());
    EXPECT_EQ(dlg.GetDlgItem(13), nullptr);
    Resources::Reset();
}

TEST(DialogBuilderTest, MissingTemplateFailsCleanly) {
    CPlainDialog dlg(4711);
    // No template is registered under this id. DoModal returns -1 without entering a loop, and
    // creating a page reports false.
    EXPECT_EQ(dlg.DoModal(), -1);
    CWizardPage page(4711);
    EXPECT_FALSE(page.Create(4711, &dlg));
}

} // namespace
