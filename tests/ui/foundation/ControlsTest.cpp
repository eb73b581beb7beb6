/*
 * Checks the label and button controls by their getters and by the pixels they draw. The fixtures
 * put a plain Qt widget in a host window and attach the control to it, after which tests change
 * the control or the widget and grab the picture. Two helpers reduce a picture to a bounding box,
 * either of changed pixels or of near-black caption pixels, so a shift or an inset becomes a
 * comparison of rectangles. The focus rectangle tests need no widget and draw straight into an
 * image.
 */
#include "Controls/Label.h"
#include "Controls/SXButton.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Both images must have the same size. The box starts out null, so the first differing pixel sets
// it and equal images return a null rectangle. It gives the extent of the change only, not whether
// the area is filled.
QRect ChangedPixels(const QImage& before, const QImage& after) {
    QRect box;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (before.pixel(x, y) != after.pixel(x, y)) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// Bounding box of the near-black pixels (the caption) inside `area`.
QRect DarkPixels(const QImage& image, const QRect& area) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 80) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// The host owns the QLabel as its child, so the raw pointer needs no delete. lbl is declared last
// and so is destroyed first, while the widget it is attached to still exists.
class LabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(200, 60);
        label = new QLabel(QStringLiteral("HV"), &host);
        label->setGeometry(10, 10, 80, 20);
        host.show();
        ASSERT_TRUE(lbl.Attach(label));
    }
    // grab() draws the label anew, so the pixel shows its current state without waiting for a
    // paint on the screen.
    QColor PixelAt(int x, int y) { return label->grab().toImage().pixelColor(x, y); }

    QWidget host;
    QLabel* label = nullptr;
    CLabel lbl;
};

TEST_F(LabelTest, DisabledLookDoesNotOverwriteTheRememberedNormalColours) {
    const COLORREF disabledBk = lbl.GetBkColor(); // starts as the button face, like the disabled look
    lbl.SetBkColor(RGB(0, 100, 0)).SetTextColor(RGB(255, 255, 0));
    EXPECT_EQ(lbl.GetNormalBkColor(), RGB(0, 100, 0));
    EXPECT_EQ(lbl.GetNormalTextColor(), RGB(255, 255, 0));
    EXPECT_EQ(PixelAt(1, 1), QColor(0, 100, 0));

    // The disabled look changes the current colours only. The normal pair must survive it, because
    // ShowNormalLook has nothing else to restore them from.
    lbl.ShowDisabledLook();
    EXPECT_EQ(lbl.GetBkColor(), disabledBk);
    EXPECT_NE(lbl.GetTextColor(), RGB(255, 255, 0));
    EXPECT_EQ(lbl.GetNormalBkColor(), RGB(0, 100, 0));
    EXPECT_EQ(lbl.GetNormalTextColor(), RGB(255, 255, 0));
    label->repaint();
    EXPECT_EQ(PixelAt(1, 1), ToQColor(disabledBk));

    lbl.ShowNormalLook();
    EXPECT_EQ(lbl.GetBkColor(), RGB(0, 100, 0));
    EXPECT_EQ(lbl.GetTextColor(), RGB(255, 255, 0));
    EXPECT_EQ(PixelAt(1, 1), QColor(0, 100, 0));
}

// The getter reports the new colour at once, while the pixel is read only after an explicit
// repaint.
TEST_F(LabelTest, BackgroundChangeWaitsForTheCallersRedraw) {
    lbl.SetBkColor(RGB(0, 100, 0));
    label->repaint();
    lbl.SetBkColor(RGB(255, 0, 0));
    EXPECT_EQ(lbl.GetBkColor(), RGB(255, 0, 0));
    label->repaint();
    EXPECT_EQ(PixelAt(1, 1), QColor(255, 0, 0));
}

TEST_F(LabelTest, FaceNameKeepsAtMost31Characters) {
    const struct {
        std::string face;
        std::string kept;
    } cases[] = {
        {"Liberation Mono", "Liberation Mono"},
        {std::string(31, 'x'), std::string(31, 'x')},
        {std::string(32, 'y'), std::string(31, 'y')},
        {std::string(40, 'z') + "tail", std::string(31, 'z')},
        {"", ""},
    };
    // The same label is used throughout, so a short name must fully replace a longer one: the
    // empty name follows one cut to 31 characters. The 44 characters of the "tail" case keep just
    // the first 31.
    for (const auto& c : cases) {
        lbl.SetFontName(c.face);
        EXPECT_EQ(std::string(lbl.GetLogFont().lfFaceName), c.kept) << c.face.size();
    }
}

TEST_F(LabelTest, FontSettersChainAndRemakeTheFont) {
    lbl.SetFontName("Liberation Mono").SetFontSize(20).SetFontBold(true).SetText("Dummy Load");
    // A negative height in a LOGFONT means character height in pixels, so size 20 is stored as -20
    // and gives a pixel size of 20.
    EXPECT_EQ(lbl.GetLogFont().lfHeight, -20);
    EXPECT_EQ(lbl.GetLogFont().lfWeight, 700);
    EXPECT_EQ(lbl.GetFont().pixelSize(), 20);
    EXPECT_EQ(lbl.GetFont().weight(), QFont::Bold);
    EXPECT_EQ(label->font(), lbl.GetFont());
    EXPECT_EQ(label->text(), "Dummy Load");
    lbl.SetFontBold(false);
    EXPECT_EQ(lbl.GetFont().weight(), QFont::Normal);
}

TEST(SXButtonTest, FocusRectangleIsInsetByAQuarterOfTheSmallerSideAtMostThree) {
    const struct {
        int w, h, inset;
    } cases[] = {{10, 10, 2}, {40, 20, 3}, {8, 30, 2}, {119, 44, 3}, {12, 13, 3}, {6, 6, 1}};
    // The quarter is rounded down and then limited to 3: 10x10 gives 2, 40x20 gives 5 and so 3,
    // and 6x6 gives 1. For 10x10 the changed box is then 6x6, starting at (2, 2). With ODA_FOCUS
    // nothing else may be painted, or the box would cover more of the white surface.
    for (const auto& c : cases) {
        EXPECT_EQ(CSXButton::FocusInset(c.w, c.h), c.inset);
        CSXButton button;
        QImage surface(c.w, c.h, QImage::Format_ARGB32_Premultiplied);
        surface.fill(Qt::white);
        const QImage before = surface.copy();
        DrawItemStruct dis{&surface, QRect(0, 0, c.w, c.h), ODS_FOCUS, ODA_FOCUS};
        button.DrawItem(dis);
        EXPECT_EQ(ChangedPixels(before, surface),
                  QRect(c.inset, c.inset, c.w - 2 * c.inset, c.h - 2 * c.inset))
            << c.w << "x" << c.h;
        // Losing the focus inverts the same pixels back.
        dis.itemState = 0;
        // The action is still ODA_FOCUS; only the state has lost its focus bit. The surface must
        // not be refilled in between, since the second drawing undoes the first.
        button.DrawItem(dis);
        EXPECT_EQ(surface, before) << c.w << "x" << c.h;
        EXPECT_EQ(button.m_nLastState, 0u);
    }
}

TEST(SXButtonTest, NoFocusRectangleWhenDisabled) {
    CSXButton button;
    QImage surface(40, 20, QImage::Format_ARGB32_Premultiplied);
    surface.fill(Qt::white);
    const QImage before = surface.copy();
    button.DrawItem({&surface, QRect(0, 0, 40, 20), ODS_FOCUS | ODS_DISABLED, ODA_FOCUS});
    EXPECT_EQ(surface, before);
}

class SXButtonWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(200, 80);
        push = new QPushButton(QStringLiteral("Exit"), &host);
        push->setGeometry(10, 10, 120, 44);
        host.show();
        ASSERT_TRUE(button.Attach(push));
    }
    // The margin of 5 keeps the frame and the focus rectangle, inset by 3 at this size, out of the
    // measured area, leaving the caption alone.
    QRect Caption() { return DarkPixels(push->grab().toImage(), push->rect().adjusted(5, 5, -5, -5)); }

    QWidget host;
    QPushButton* push = nullptr;
    CSXButton button;
};

TEST_F(SXButtonWidgetTest, PressingMovesTheCaptionOnePixelRightAndDownAndBack) {
    const QRect up = Caption();
    ASSERT_FALSE(up.isEmpty());
    // Centred, one pixel above the middle.
    EXPECT_NEAR(up.center().x(), push->width() / 2, 2);
    EXPECT_LT(up.center().y(), push->height() / 2 + 1);
    push->setDown(true);
    EXPECT_EQ(button.CurrentState() & ODS_SELECTED, unsigned(ODS_SELECTED));
    EXPECT_EQ(Caption(), up.translated(1, 1));
    push->setDown(false);
    EXPECT_EQ(Caption(), up);
}

// The button as it stands on the screen now, without drawing it again (a fresh drawing would be a
// full one and hide what the last partial drawings left).
QImage OnScreen(QWidget* widget) {
    // grabWindow takes its offset in window coordinates, so the widget's corner is mapped to its
    // top-level window first.
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage();
}

TEST_F(SXButtonWidgetTest, FirstPressWithoutTheFocusDrawsPushed) {
    auto* other = new QPushButton(QStringLiteral("Other"), &host);
    other->setGeometry(140, 10, 50, 20);
    other->show();
    host.activateWindow();
    // A widget gets the keyboard focus only in an active window, so the focus checks below depend
    // on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    const QRect inside = push->rect().adjusted(5, 5, -5, -5);

    // A press while the button already has the focus: pushed frame, caption one pixel right and down.
    push->setFocus();
    // Lets the focus change be painted before the screen is read.
    QApplication::processEvents();
    const QRect up = DarkPixels(OnScreen(push), inside);
    QTest::mousePress(push, Qt::LeftButton);
    const QImage pressed = OnScreen(push);
    // Released before the check, so a failing assertion does not leave the button held down.
    QTest::mouseRelease(push, Qt::LeftButton);
    ASSERT_EQ(DarkPixels(pressed, inside), up.translated(1, 1));

    // The first press while another control has the focus takes the focus and pushes at once.
    other->setFocus();
    QApplication::processEvents();
    ASSERT_FALSE(push->hasFocus());
    QTest::mousePress(push, Qt::LeftButton);
    ASSERT_TRUE(push->hasFocus());
    ASSERT_TRUE(push->isDown());
    const QImage first = OnScreen(push);
    EXPECT_EQ(DarkPixels(first, inside), up.translated(1, 1));
    // Comparing the whole picture also covers the frame and the focus rectangle, which the caption
    // box leaves out.
    EXPECT_EQ(first, pressed);
    QTest::mouseRelease(push, Qt::LeftButton);
    EXPECT_EQ(DarkPixels(OnScreen(push), inside), up);
}

TEST_F(SXButtonWidgetTest, EmptyCaptionDrawsOnlyTheFrame) {
    push->setText(QString());
    EXPECT_TRUE(Caption().isEmpty());
}

TEST_F(SXButtonWidgetTest, DisabledCaptionIsEmbossed) {
    // Measured while enabled, because the greyed caption may have no near-black pixels to find it
    // by.
    const QRect enabled = Caption();
    push->setEnabled(false);
    const QImage image = push->grab().toImage();
    // The shadow copy is drawn in the dark colour, the highlight copy one pixel right and down.
    const QColor dark = push->palette().color(QPalette::Dark);
    const QColor light = push->palette().color(QPalette::Light);
    int nDark = 0;
    int nLight = 0;
    // The extra row and column take in the highlight copy, which reaches one pixel further.
    for (int y = enabled.top(); y <= enabled.bottom() + 1; ++y) {
        for (int x = enabled.left(); x <= enabled.right() + 1; ++x) {
            nDark += image.pixelColor(x, y) == dark;
            nLight += image.pixelColor(x, y) == light;
        }
    }
    EXPECT_GT(nDark, 0);
    EXPECT_GT(nLight, 0);
    // Near-black pixels are allowed only when the palette's own dark colour is that dark, because
    // the shadow copy then counts as such.
    EXPECT_TRUE(DarkPixels(image, push->rect().adjusted(5, 5, -5, -5)).isEmpty() || dark.lightness() < 80);
}

} // namespace
