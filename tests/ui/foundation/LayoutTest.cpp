// The frame and the three pages as their templates build them: group-box captions on their frame
// lines, nothing inside a group box cut by its frame, and the texts the controls show fitting them.

#include "App/AdvancedPageTemplate.h"
#include "App/ConnectPageTemplate.h"
#include "App/ResourceIds.h"
#include "App/Resources.h"
#include "App/StatusPageTemplate.h"
#include "Controls/Label.h"
#include "DeviceIO/DeviceLink.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/NetFinderEntry.h"
#include "Protocol/PacketParser.h"
#include "Wizard/DialogBuilder.h"
#include "Wizard/DialogTemplate.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Builds real, shown widgets from the dialog templates and measures them, in pixels where a frame
// line matters and in geometry or text fit elsewhere. The suite registers the templates once;
// before each test, the fixture looks up four of them by resource ID and has each built into a
// window of its own. Building keeps every created widget paired with its template entry, so a test
// can choose controls by what the template says and then check what was drawn. Tests change label
// texts freely, because the next test starts with newly built windows.
struct BuiltTemplate {
    std::string name;
    std::unique_ptr<QWidget> window;
    std::vector<std::pair<ControlTemplate, QWidget*>> controls;

    // Returns the first control in creation order with this ID, so it cannot tell apart controls
    // that share one, such as statics with ID -1. It gives null when nothing matches, and callers
    // assert on that before using the widget.
    QWidget* Control(int nID) const {
        for (const auto& [c, w] : controls) {
            if (c.nID == nID) {
                return w;
            }
        }
        return nullptr;
    }
};

// The first callback ignores commands, since no page logic runs here; the second collects each
// control with its template entry. The window is held by unique_ptr, so its address stays the same
// when the result is moved into the fixture's vector, and the raw widget pointers remain usable
// for as long as the window lives.
BuiltTemplate Build(const std::string& name, const DialogTemplate& tmpl) {
    BuiltTemplate built{name, std::make_unique<QWidget>(), {}};
    const CDialogBuilder builder(tmpl);
    built.window->setFont(builder.Font());
    built.window->resize(builder.ClientSize());
    builder.CreateControls(
        built.window.get(), [](int, int) {},
        [&built](const ControlTemplate& c, QWidget* w) { built.controls.emplace_back(c, w); });
    // Shown only after the controls exist: showing a parent also shows the children that were not
    // explicitly hidden. The tests rely on this when they use isHidden() to skip what the operator
    // never sees.
    built.window->show();
    return built;
}

class LayoutTest : public ::testing::Test {
protected:
    // Runs once, ahead of every SetUp, which finds the templates only after they are registered.
    static void SetUpTestSuite() {
        AppResources::Register();
        ConnectPageResources::Register();
        StatusPageResources::Register();
        AdvancedPageResources::Register();
    }
    void SetUp() override {
        const struct {
            const char* name;
            int nID;
        } templates[] = {{"frame", IDD_QMD416_DIALOG},
                         {"connect", IDD_CONNECT_PAGE},
                         {"status", IDD_STATUS_PAGE},
                         {"advanced", IDD_ADVANCED_PAGE}};
        for (const auto& t : templates) {
            const DialogTemplate* tmpl = Resources::FindTemplate(t.nID);
            // A fatal failure here stops SetUp before the null pointer is dereferenced, and
            // GoogleTest then skips the test body.
            ASSERT_NE(tmpl, nullptr) << t.name;
            pages.push_back(Build(t.name, *tmpl));
        }
    }
    // The reference points into the fixture's vector, which is not changed after SetUp. An unknown
    // name throws instead of returning null, so a mistyped page name fails the test at once.
    const BuiltTemplate& Page(const std::string& name) const {
        for (const auto& page : pages) {
            if (page.name == name) {
                return page;
            }
        }
        throw std::runtime_error(name);
    }

    std::vector<BuiltTemplate> pages;
};

// The first row, from the top, at which column `x` has the frame's shadow colour.
int FrameLineRow(const QImage& image, int x, const QColor& shadow) {
    for (int y = 0; y < image.height(); ++y) {
        // The match is exact, so a blended or slightly different shade is not taken for the frame
        // line.
        if (image.pixel(x, y) == shadow.rgb()) {
            return y;
        }
    }
    // Callers assert that the row is not negative before they use it as a pixel coordinate.
    return -1;
}

// Compares template rectangles, not widget pixels, and touching edges count as inside: an outer
// box at x 10 with width 100 holds an inner one at x 60 with width 50 (110 <= 110), but not with
// width 51. A rectangle contains itself, so callers must exclude the group box separately.
bool Contains(const ControlTemplate& outer, const ControlTemplate& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.cx <= outer.x + outer.cx &&
           inner.y + inner.cy <= outer.y + outer.cy;
}

TEST_F(LayoutTest, GroupBoxCaptionsSitOnTheirFrameLine) {
    int nCaptions = 0;
    for (const auto& page : pages) {
        for (const auto& [c, w] : page.controls) {
            if (c.kind != ControlKind::GroupBox || c.strText.empty() || w->isHidden()) {
                continue;
            }
            ++nCaptions;
            // The grabbed image starts at the group box's own top left corner, so all rows and
            // columns below are relative to the box.
            const QImage image = w->grab().toImage();
            const QFontMetrics fm(w->font());
            const QColor shadow = w->palette().color(QPalette::Dark);
            // Right of the caption the frame line runs alone.
            const int frameRow = FrameLineRow(image, image.width() - 4, shadow);
            ASSERT_GE(frameRow, 0) << page.name << " " << c.strText;
            const int captionWidth = fm.horizontalAdvance(QString::fromStdString(c.strText));
            // Keeps the glyph scan, which runs to captionWidth + 12, inside the image.
            ASSERT_LT(captionWidth + 12, image.width()) << c.strText;
            QRect glyphs;
            for (int y = 0; y < image.height() / 2; ++y) {
                for (int x = 0; x < captionWidth + 12; ++x) {
                    // Dark pixels are taken as letters, and uniting them one by one grows the
                    // bounding box of the caption from an empty rectangle.
                    if (qGray(image.pixel(x, y)) < 100) {
                        glyphs |= QRect(x, y, 1, 1);
                    }
                }
            }
            ASSERT_FALSE(glyphs.isEmpty()) << page.name << " " << c.strText;
            // Through the middle of the letters: between the tops of the capitals and the baseline.
            const int baseline = fm.ascent() - 1;
            // The baseline is used instead of the lowest glyph pixel because a descender, as in
            // "g", would pull the middle down. With an ascent of 11 the baseline row is 10; if the
            // capitals start at row 2, the middle is 6 and frame rows 5 to 7 pass.
            EXPECT_NEAR(frameRow, (glyphs.top() + baseline) / 2.0, 1.0) << page.name << " " << c.strText;
            EXPECT_GT(frameRow, glyphs.top()) << c.strText;
            EXPECT_LT(frameRow, glyphs.bottom()) << c.strText;
            // The caption interrupts the line: no frame pixel under its middle letters.
            for (int x = 12; x < captionWidth; ++x) {
                // A shadow-coloured pixel with light pixels directly above and below belongs to a
                // thin horizontal line. A letter's upright stroke continues into the neighbouring
                // rows and is not reported.
                if (image.pixel(x, frameRow) == shadow.rgb() && qGray(image.pixel(x, frameRow - 1)) > 200 &&
                    qGray(image.pixel(x, frameRow + 1)) > 200) {
                    ADD_FAILURE() << "frame line under the caption at x " << x << ": " << c.strText;
                    // One failure per caption is enough; otherwise each further column of the same
                    // line would add another.
                    break;
                }
            }
        }
    }
    // Guards against an empty pass: if the captions were hidden or lost their text, the loop would
    // skip them and check nothing.
    EXPECT_EQ(nCaptions, 3); // on the advanced page
}

TEST_F(LayoutTest, NothingInsideAGroupBoxIsCutByItsFrame) {
    for (const auto& page : pages) {
        for (const auto& [g, group] : page.controls) {
            // What the operator sees (a hidden group's frame is never drawn).
            if (g.kind != ControlKind::GroupBox || group->isHidden()) {
                continue;
            }
            const QImage image = group->grab().toImage();
            // The row is relative to the group box, so the group's y is added before comparing
            // with a control. With the group at y 20 and the line at row 6, the etched edge takes
            // rows 26 and 27, and a control must start at 28 or lower.
            const int frameRow =
                FrameLineRow(image, image.width() - 4, group->palette().color(QPalette::Dark));
            ASSERT_GE(frameRow, 0) << page.name << " " << g.strText;
            for (const auto& [c, w] : page.controls) {
                // The group box has to be skipped by pointer, as it contains itself. Hidden
                // controls inside a visible group are still checked.
                if (w == group || !Contains(g, c)) {
                    continue;
                }
                const std::string what = page.name + " " + std::to_string(c.nID) + " in " + g.strText;
                EXPECT_TRUE(group->geometry().contains(w->geometry())) << what;
                // Clear of both lines of the etched top edge.
                EXPECT_GE(w->y(), group->y() + frameRow + 2) << what;
                if (c.kind == ControlKind::CheckBox || c.kind == ControlKind::RadioButton) {
                    // The style decides how tall the check mark or radio circle is, so the minimum
                    // height is asked of it rather than fixed here.
                    const int mark = w->style()->pixelMetric(c.kind == ControlKind::CheckBox
                                                                 ? QStyle::PM_IndicatorHeight
                                                                 : QStyle::PM_ExclusiveIndicatorHeight,
                                                             nullptr, w);
                    EXPECT_GE(w->height(), mark) << what;
                }
            }
        }
    }
}

TEST_F(LayoutTest, StatusLineSitsInsideTheFrameWindow) {
    const BuiltTemplate& frame = Page("frame");
    for (const int nID : {IDC_STATUS_COMMAND, IDC_STATUS_PAGE, IDC_STATUS_ACK, IDC_STATUS_REPLY}) {
        QWidget* field = frame.Control(nID);
        ASSERT_NE(field, nullptr) << nID;
        EXPECT_TRUE(frame.window->rect().contains(field->geometry())) << nID;
    }
}

// Every text a static control shows, from its template or from the program, fits it whole. The
// controls that share a shape are checked with the longest texts they are given.
TEST_F(LayoutTest, TextsFitTheirStaticControls) {
    // The commands the program sends.
    std::vector<std::string> commands;
    for (const int id :
         {CMD_SEND_STATUS, CMD_READ_TEXT_CONFIGURATION, CMD_TEXT_CONFIGURATION, CMD_TEXT_CONFIGURATION_NOSAVE,
          CMD_SEND_512_BYTE_MISC_DATA, CMD_WRITE_512_BYTE_MISC_DATA}) {
        commands.emplace_back(CCommandCatalogue::GetCommandName(id));
    }
    std::vector<std::string> acks;
    // Codes 1 to 15 give fifteen texts; code 0 is not among them.
    for (int code = 1; code < 16; ++code) {
        acks.push_back(CPacketParser::AckErrorText("ACK", code));
    }
    // These texts are written out here, not taken from the program, so a reply text changed there
    // must be changed here too for the check to keep its meaning.
    const std::vector<std::string> replies = {
        "Received QMD416 Status",  "Received ACK",           "Receive Error",
        "Unknown Packet Received", "Received Configuration", "Received Text Data",
        "Received NetFinder",      "QMD416 Status Stale",    "QMD416 Link Lost"};
    struct Case {
        std::string page;
        int nID;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"frame", IDC_STATUS_COMMAND, commands},
        {"frame", IDC_STATUS_PAGE, {"0", "1", "2"}},
        {"frame", IDC_STATUS_ACK, acks},
        {"frame", IDC_STATUS_REPLY, replies},
        {"status", 3005, {"IP 255.255.255.255", "COM17", "USB 10"}},
        {"status", 3004, {"4294967295"}},
        {"status", 1039, {"Default Configuration (QMD416.cfg)"}},
        // The link banner's longest texts: a day without a reply.
        {"status",
         IDC_LINK_BANNER,
         {"Reconnected: no reply since 23:59:59 (86400 s) \x97 waiting for the instrument",
          "Disconnected: no reply since 23:59:59 (86400 s) \x97 reconnecting"}},
        {"connect", 2080, {"255.255.255.255"}},
        {"connect", 2089, {"10"}},
        {"connect", 2090, {"10"}},
    };
    for (const Case& c : cases) {
        auto* label = qobject_cast<QLabel*>(Page(c.page).Control(c.nID));
        // The cast gives null both for a missing control and for one that is not a QLabel, so this
        // catches either.
        ASSERT_NE(label, nullptr) << c.page << " " << c.nID;
        for (const std::string& text : c.texts) {
            CDialogBuilder::SetControlText(label, text);
            EXPECT_TRUE(CLabel::TextFits(label)) << c.page << " " << c.nID << " \"" << text << "\"";
        }
    }
    // And the statics' own texts, as the templates give them, where they can be seen (the
    // request-rate group on the connection page is kept but never shown).
    for (const auto& page : pages) {
        for (const auto& [c, w] : page.controls) {
            // Only hidden statics with ID -1 are passed over; a hidden one with an ID of its own
            // is still measured.
            if (c.kind == ControlKind::Static && !c.strText.empty() && !(c.nID == -1 && w->isHidden())) {
                // The cases above left their long texts in some of these labels, so the template's
                // text is put back before measuring.
                CDialogBuilder::SetControlText(w, c.strText);
                EXPECT_TRUE(CLabel::TextFits(qobject_cast<QLabel*>(w)))
                    << page.name << " " << c.nID << " \"" << c.strText << "\"";
            }
        }
    }
}

// The Ethernet result boxes: the whole record of a device, however long its uptime and whatever
// its connection state, in the box's face or a smaller one, readable against its colour.
TEST_F(LayoutTest, WholeNetFinderRecordFitsEveryResultBox) {
    std::vector<CNetFinderEntry> entries;
    const NetFinderSpan spans[] = {{0, 0, 0, 14}, {0, 1, 0, 0}, {0, 23, 59, 59}, {364, 23, 59, 59}};
    // Six states by four spans make 24 records, each tried in all four boxes.
    for (std::uint8_t state = 0; state <= 5; ++state) {
        for (const NetFinderSpan& span : spans) {
            CNetFinderEntry e;
            e.m_strName = "Halvex QMD416 - S/N 4294967295";
            e.m_strInfo = "7-channel X-ray detector array";
            e.m_strFirstLabel = "Uptime: ";
            e.m_strSecondLabel = "Since last contact: ";
            e.m_nInterfaceState = state;
            e.m_ipAddress = {255, 255, 255, 255};
            e.m_firstSpan = span;
            e.m_secondSpan = span;
            entries.push_back(e);
        }
    }
    const BuiltTemplate& connect = Page("connect");
    for (int box = 0; box < 4; ++box) {
        auto* label = qobject_cast<QLabel*>(connect.Control(2085 + box));
        ASSERT_NE(label, nullptr);
        CLabel result;
        ASSERT_TRUE(result.Attach(label));
        result.SetFontSize(10);
        for (const CNetFinderEntry& e : entries) {
            const std::string text = FormatNetFinderText(e);
            result.SetTextToFit(text, 10, 8);
            EXPECT_TRUE(result.TextFits()) << box << ": " << text;
            // Fitting alone would not be enough, since a shortened text also fits. Reading the
            // text back proves that the whole record is there.
            EXPECT_EQ(CDialogBuilder::GetControlText(label), text);
        }
    }
    // Ten-pixel text wants at least 4.5:1 against its background.
    auto contrast = [](COLORREF a, COLORREF b) {
        auto luminance = [](COLORREF c) {
            const QColor q = ToQColor(c);
            auto lin = [](int v) {
                const double x = v / 255.0;
                // Undoes the sRGB curve, which is linear near black: 10 / 255 is 0.0392 and is
                // divided by 12.92, while 11 / 255 is 0.0431 and takes the power branch.
                return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
            };
            // The weights add up to 1, so white has luminance 1 and black 0.
            return 0.2126 * lin(q.red()) + 0.7152 * lin(q.green()) + 0.0722 * lin(q.blue());
        };
        const double la = luminance(a);
        const double lb = luminance(b);
        // Putting the lighter colour on top makes the order of the arguments irrelevant. The ratio
        // runs from 1 for equal colours to 1.05 / 0.05 = 21 for black on white.
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    for (std::uint8_t state = 0; state <= 5; ++state) {
        const RgbColour rgb = InterfaceStateColour(state);
        const COLORREF background = RGB(rgb.r, rgb.g, rgb.b);
        // The cast makes the message show a number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_GE(contrast(CLabel::ReadableTextColor(background), background), 4.5) << int(state);
    }
}

} // namespace
