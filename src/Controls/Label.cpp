/*
 * Gives a dialog's QLabel the text colour, background and font the program picks, by filtering its
 * events instead of subclassing it. CLabel holds the wanted colours and a LogFont, from which
 * RemakeFont derives the QFont. Attach installs a CLabelPainter, which at each paint event brings
 * the label's palette and font into line, fills the background and then lets the label draw its
 * text on top. Colour and font setters work before attaching too, as they change the stored values
 * first. The painter belongs to the QLabel and CLabel watches that label through a QPointer, so
 * either may be destroyed first.
 */
#include "Controls/Label.h"

#include "Platform/Text.h"
#include "Wizard/Dialog.h"
#include "Wizard/DialogBuilder.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <cstring>

// Paints the background with the label's brush and gives the text its colour and font before the
// static draws itself: the colour request a static makes of its owner.
class CLabelPainter : public QObject {
public:
    // The label is the parent, so Qt deletes the filter together with the widget it watches. The
    // owner is a plain pointer and has to be cleared through Detach before the CLabel goes.
    CLabelPainter(CLabel* pOwner, QLabel* label) : QObject(label), m_pOwner(pOwner) {}
    void Detach() { m_pOwner = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_pOwner != nullptr && event->type() == QEvent::Paint) {
            auto* label = static_cast<QLabel*>(watched);
            const QColor text = ToQColor(m_pOwner->m_crText);
            // Palette and font are set only when they differ, because changing either makes the
            // widget schedule another paint from inside this one.
            if (label->palette().color(QPalette::Active, QPalette::WindowText) != text) {
                QPalette palette = label->palette();
                palette.setColor(QPalette::Active, QPalette::WindowText, text);
                palette.setColor(QPalette::Inactive, QPalette::WindowText, text);
                label->setPalette(palette);
            }
            if (label->font() != m_pOwner->m_font) {
                label->setFont(m_pOwner->m_font);
            }
            // This painter must end with the block: the label opens its own painter on the same
            // widget next, and two cannot be active at once.
            QPainter painter(label);
            painter.fillRect(label->rect(), ToQColor(m_pOwner->m_crBk));
        }
        // The base filter returns false, so the label still handles the paint event and draws its
        // text over the fill.
        return QObject::eventFilter(watched, event);
    }

private:
    CLabel* m_pOwner;
};

QColor ToQColor(COLORREF colour) {
    // Red sits in the lowest byte: 0x000080FF becomes red 255, green 128, blue 0. The top byte is
    // ignored and the result is opaque.
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

COLORREF FromQColor(const QColor& colour) {
    return RGB(colour.red(), colour.green(), colour.blue());
}

namespace {

// The initial values serve when no QApplication exists to ask for a palette.
struct SystemColours {
    COLORREF buttonFace = RGB(240, 240, 240);
    COLORREF grayText = RGB(109, 109, 109);
    COLORREF windowText = RGB(0, 0, 0);
};

SystemColours CurrentSystemColours() {
    SystemColours colours;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        const QPalette palette = QApplication::palette();
        colours.buttonFace = FromQColor(palette.color(QPalette::Active, QPalette::Button));
        colours.grayText = FromQColor(palette.color(QPalette::Disabled, QPalette::WindowText));
        colours.windowText = FromQColor(palette.color(QPalette::Active, QPalette::WindowText));
    }
    return colours;
}

} // namespace

CLabel::CLabel() {
    const SystemColours colours = CurrentSystemColours();
    m_crDisabledBk = colours.buttonFace;
    m_crDisabledText = colours.grayText;
    m_crNormalBk = colours.buttonFace;
    m_crNormalText = colours.windowText;
    m_crText = colours.windowText;
    m_crBk = colours.buttonFace;
    // The stock dialog font: 8 points of the dialog face.
    m_lf.lfHeight = -CDialogBuilder::TemplateFont("MS Shell Dlg", 8).pixelSize();
    m_lf.lfWeight = 400;
    std::strncpy(m_lf.lfFaceName, "MS Shell Dlg", LogFont::kFaceSize - 1);
    RemakeFont();
}

CLabel::~CLabel() {
    // A null m_pWnd means the label is gone and has deleted its child painter, so m_pPainter would
    // dangle; both tests are needed. deleteLater leaves the filter alive for a while, hence Detach
    // before it.
    if (m_pPainter != nullptr && m_pWnd) {
        m_pWnd->removeEventFilter(m_pPainter);
        m_pPainter->Detach();
        m_pPainter->deleteLater();
    }
}

bool CLabel::SubclassDlgItem(int nID, CDialog* pParent) {
    // The cast gives null for a control that is not a QLabel, and Attach refuses null.
    return pParent != nullptr && Attach(qobject_cast<QLabel*>(pParent->GetDlgItem(nID)));
}

bool CLabel::Attach(QLabel* pLabel) {
    // One label at a time: a second Attach fails while the first label lives. Once that label is
    // destroyed the QPointer is null and attaching works again.
    if (pLabel == nullptr || m_pWnd) {
        return false;
    }
    m_pWnd = pLabel;
    m_pPainter = new CLabelPainter(this, pLabel);
    pLabel->installEventFilter(m_pPainter);
    pLabel->setAutoFillBackground(false);
    // Set now and not left to the first paint, because TextFits measures with the label's own
    // font.
    pLabel->setFont(m_font);
    pLabel->update();
    return true;
}

void CLabel::Redraw() {
    if (m_pWnd) {
        // Paints at once, where update() would wait for the event loop.
        m_pWnd->repaint();
    }
}

CLabel& CLabel::SetText(const std::string& text) {
    CDialogBuilder::SetControlText(m_pWnd.data(), text);
    return *this;
}

CLabel& CLabel::SetTextColor(COLORREF colour) {
    // While the flag is up, only the shown colour changes and the normal one is kept for
    // ShowNormalLook.
    if (!m_bTempColours) {
        m_crNormalText = colour;
    }
    m_crText = colour;
    Redraw();
    return *this;
}

CLabel& CLabel::SetBkColor(COLORREF colour) {
    if (!m_bTempColours) {
        m_crNormalBk = colour;
    }
    // Takes effect at the next drawing; the caller decides when that is.
    m_crBk = colour;
    return *this;
}

CLabel& CLabel::SetFontName(const std::string& face) {
    // Longer names are cut to 31 bytes to leave room for the terminator: a 40-byte name is copied
    // up to index 30 and ended at index 31.
    const std::size_t n = std::min<std::size_t>(face.size(), LogFont::kFaceSize - 1);
    std::memcpy(m_lf.lfFaceName, face.data(), n);
    m_lf.lfFaceName[n] = '\0';
    RemakeFont();
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontSize(int nSize) {
    // The negative sign marks a character height, so a size of 12 is stored as -12 and becomes 12
    // pixels, not points.
    m_lf.lfHeight = -nSize;
    RemakeFont();
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontBold(bool bBold) {
    m_lf.lfWeight = bBold ? 700 : 400;
    RemakeFont();
    Redraw();
    return *this;
}

CLabel& CLabel::SetTextToFit(const std::string& text, int nMaxSize, int nMinSize) {
    // The text goes in first, since TextFits measures what the label holds, and RemakeFont passes
    // each trial font to it. From 20 down to 8, the search stops at 14 if 20 to 15 are too large.
    // With nMaxSize below nMinSize no size is tried and the font stays.
    SetText(text);
    for (int nSize = nMaxSize; nSize >= nMinSize; --nSize) {
        m_lf.lfHeight = -nSize;
        RemakeFont();
        if (TextFits()) {
            break;
        }
    }
    Redraw();
    return *this;
}

bool CLabel::TextFits(const QLabel* label) {
    if (label == nullptr) {
        // With no label, SetTextToFit therefore stops at its first size, nMaxSize.
        return true;
    }
    // The text's room as the label lays it out: inside the frame and margin, less the indent that
    // a framed label without one of its own gets on its aligned sides.
    const QFontMetrics fm(label->font());
    QRect room =
        label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() != 0) {
        // An 'x' 8 pixels wide with a margin of 1 gives 8 / 2 - 1 = 3.
        indent = fm.horizontalAdvance(QLatin1Char('x')) / 2 - label->margin();
    }
    if (indent > 0) {
        const Qt::Alignment align = label->alignment();
        room.adjust((align & Qt::AlignLeft) ? indent : 0, (align & Qt::AlignTop) ? indent : 0,
                    (align & Qt::AlignRight) ? -indent : 0, (align & Qt::AlignBottom) ? -indent : 0);
    }
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    // A word wider than the label is cut at its side, not wrapped: that does not fit either.
    const QRect needed = fm.boundingRect(room, flags, label->text());
    // The bounding rectangle may grow past the room it was given, which is what shows that the
    // text does not fit.
    return needed.height() <= room.height() && needed.width() <= room.width();
}

COLORREF CLabel::ReadableTextColor(COLORREF background) {
    const QColor colour = ToQColor(background);
    auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double luminance =
        0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
    // Each ratio puts the lighter luminance on top, with 0.05 added to both sides. Mid grey (128,
    // 128, 128) has luminance about 0.216, so black scores about 5.3 and white about 3.9, and
    // black is chosen. A tie also gives black.
    const double againstBlack = (luminance + 0.05) / 0.05;
    const double againstWhite = 1.05 / (luminance + 0.05);
    return againstWhite > againstBlack ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

CLabel& CLabel::ShowDisabledLook() {
    // The flag keeps the two setters from overwriting the normal colours. The background goes
    // first because SetBkColor does not redraw; SetTextColor then repaints with both new colours.
    m_bTempColours = true;
    SetBkColor(m_crDisabledBk);
    SetTextColor(m_crDisabledText);
    m_bTempColours = false;
    return *this;
}

CLabel& CLabel::ShowNormalLook() {
    m_bTempColours = true;
    SetBkColor(m_crNormalBk);
    SetTextColor(m_crNormalText);
    m_bTempColours = false;
    return *this;
}

void CLabel::RemakeFont() {
    // The 8-point size survives only when lfHeight is 0; otherwise a branch below replaces it.
    QFont font = CDialogBuilder::TemplateFont(m_lf.lfFaceName, 8);
    if (m_lf.lfHeight < 0) {
        font.setPixelSize(-m_lf.lfHeight);
    } else if (m_lf.lfHeight > 0) {
        // A cell height includes the internal leading; scale the character height to fit it.
        const QFontMetricsF fm(font);
        const double em = font.pixelSize();
        // With a 12-pixel font whose line height is 15, a cell height of 20 gives 20 * 12 / 15 +
        // 0.5 = 16.5, cut to 16. The lower bound of 1 is there because QFont refuses a pixel size
        // of 0.
        font.setPixelSize(std::max(1, static_cast<int>(m_lf.lfHeight * em / fm.height() + 0.5)));
    }
    font.setWeight(static_cast<QFont::Weight>(std::clamp(m_lf.lfWeight, 1, 1000)));
    font.setItalic(m_lf.lfItalic);
    font.setUnderline(m_lf.lfUnderline);
    m_font = font;
    // Before attaching, only m_font changes; Attach hands it to the label later.
    if (m_pWnd) {
        m_pWnd->setFont(m_font);
    }
}
