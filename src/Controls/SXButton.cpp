/*
 * Draws a QPushButton by hand into an image that is kept between paints. CSXButtonPainter catches
 * the button's paint events and calls OnPaint, which compares the present state with m_nLastState,
 * has DrawItem draw the difference or the whole button, and copies the image to the widget.
 * DrawItem records the state it was given for the next comparison. Events that change the button's
 * look or size drop the image, which forces a new surface at the next paint.
 */
#include "Controls/SXButton.h"

#include "Wizard/Dialog.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

// Takes over the button's painting.
class CSXButtonPainter : public QObject {
public:
    CSXButtonPainter(CSXButton* pOwner, QPushButton* button) : QObject(button), m_pOwner(pOwner) {}
    void Detach() { m_pOwner = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_pOwner == nullptr) {
            return QObject::eventFilter(watched, event);
        }
        switch (event->type()) {
        case QEvent::Paint:
            m_pOwner->OnPaint();
            // Returning true ends the event here, so QPushButton does not paint itself over the
            // result.
            return true;
        case QEvent::EnabledChange:
        case QEvent::FontChange:
        case QEvent::PaletteChange:
        case QEvent::Resize:
            // A null image is what OnPaint tests for. The event still travels on to the button,
            // which needs it for its own handling.
            m_pOwner->m_surface = QImage(); // the next drawing is a full one
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CSXButton* m_pOwner;
};

namespace {

// An inverting dotted rectangle: drawing it twice restores the pixels.
void InvertFocusRect(QImage& image, const QRect& rect) {
    if (rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    // Pixels are addressed in device units, so the logical rectangle is scaled: at a ratio of 2,
    // origin (3, 3) and size 74 x 17 become (6, 6) and 148 x 34.
    const QRect device(rect.topLeft() * image.devicePixelRatio(), rect.size() * image.devicePixelRatio());
    const QRect bounded = device.intersected(image.rect());
    auto invert = [&image, &bounded](int x, int y) {
        // The dot pattern depends on the position alone, so a second call picks the same pixels
        // and undoes the first. Points outside the image are skipped, and alpha is left as it is.
        if (bounded.contains(x, y) && ((x + y) & 1) == 0) {
            const QRgb p = image.pixel(x, y);
            image.setPixel(x, y, qRgba(255 - qRed(p), 255 - qGreen(p), 255 - qBlue(p), qAlpha(p)));
        }
    };
    const int left = device.left();
    const int top = device.top();
    const int right = device.right();
    const int bottom = device.bottom();
    for (int x = left; x <= right; ++x) {
        invert(x, top);
        // In a rectangle one pixel high both edges are the same row, and inverting it twice would
        // cancel out. The test on left and right below does the same for one pixel of width, and
        // the vertical loop leaves out the corners already done.
        if (bottom != top) {
            invert(x, bottom);
        }
    }
    for (int y = top + 1; y < bottom; ++y) {
        invert(left, y);
        if (right != left) {
            invert(right, y);
        }
    }
}

} // namespace

CSXButton::~CSXButton() {
    // The painter is a child of the button, so its pointer is valid only while m_pWnd is not null.
    if (m_pPainter != nullptr && m_pWnd) {
        m_pWnd->removeEventFilter(m_pPainter);
        m_pPainter->Detach();
        m_pPainter->deleteLater();
        // With the filter gone, this makes the button paint its ordinary look.
        m_pWnd->update();
    }
}

bool CSXButton::SubclassDlgItem(int nID, CDialog* pParent) {
    return pParent != nullptr && Attach(qobject_cast<QPushButton*>(pParent->GetDlgItem(nID)));
}

bool CSXButton::Attach(QPushButton* pButton) {
    if (pButton == nullptr || m_pWnd) {
        return false;
    }
    m_pWnd = pButton;
    m_pPainter = new CSXButtonPainter(this, pButton);
    pButton->installEventFilter(m_pPainter);
    m_surface = QImage();
    pButton->update();
    return true;
}

int CSXButton::FocusInset(int nWidth, int nHeight) {
    // An 80 x 23 button has 23 / 4 = 5, limited to 3; at a height of 8 the inset is 2.
    return std::min(std::min(nWidth, nHeight) / 4, 3);
}

unsigned CSXButton::CurrentState() const {
    unsigned state = 0;
    if (m_pWnd) {
        if (m_pWnd->isDown()) {
            state |= ODS_SELECTED;
        }
        if (!m_pWnd->isEnabled()) {
            state |= ODS_DISABLED;
        }
        if (m_pWnd->hasFocus()) {
            state |= ODS_FOCUS;
        }
    }
    return state;
}

void CSXButton::OnPaint() {
    QPushButton* button = m_pWnd.data();
    const qreal ratio = button->devicePixelRatioF();
    // The surface is sized in device pixels: 75 x 23 at a ratio of 1.5 gives 113 x 35 after
    // rounding.
    const QSize pixels = button->size() * ratio;
    const unsigned state = CurrentState();
    DrawItemStruct dis;
    // Points at the member itself, so it stays valid when a new image is assigned to m_surface
    // below.
    dis.pDC = &m_surface;
    dis.rcItem = button->rect();
    dis.itemState = state;
    if (m_surface.size() != pixels || m_surface.isNull()) {
        // Exposed afresh: a full drawing on a new surface.
        m_surface = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_surface.setDevicePixelRatio(ratio);
        m_surface.fill(button->palette().color(QPalette::Button));
        dis.itemAction = ODA_DRAWENTIRE;
        DrawItem(dis);
    } else {
        // The changes since the last drawing, in the order the button reports them: focus, then
        // the pushed state; nothing changed means a full drawing. Both are taken before drawing:
        // a press that also takes the focus changes both, and the focus drawing records the new
        // state, which would otherwise hide the pushed one.
        const unsigned changed = state ^ m_nLastState;
        if (changed & ODS_FOCUS) {
            dis.itemAction = ODA_FOCUS;
            DrawItem(dis);
        }
        if (changed & ODS_SELECTED) {
            dis.itemAction = ODA_SELECT;
            DrawItem(dis);
        }
        if ((changed & (ODS_FOCUS | ODS_SELECTED)) == 0) {
            dis.itemAction = ODA_DRAWENTIRE;
            DrawItem(dis);
        }
    }
    // The image carries the device pixel ratio, so drawing it at the origin covers the button's
    // logical size.
    QPainter painter(button);
    painter.drawImage(QPoint(0, 0), m_surface);
}

void CSXButton::DrawItem(const DrawItemStruct& dis) {
    // A button of zero size yields a null image, which cannot be painted on; m_nLastState then
    // stays as it was.
    if (dis.pDC == nullptr || dis.pDC->isNull()) {
        return;
    }
    const QRect rc = dis.rcItem;
    const int nPush = (dis.itemState & ODS_SELECTED) ? 1 : 0;
    const bool bDisabled = (dis.itemState & ODS_DISABLED) != 0;
    const QPushButton* button = m_pWnd.data();
    // DrawItem is public and may run without a button; the application's palette and style stand
    // in, and no caption is drawn.
    const QPalette palette = button != nullptr ? button->palette() : QApplication::palette();

    if (dis.itemAction != ODA_FOCUS) {
        QPainter painter(dis.pDC);
        QStyleOptionButton option;
        option.rect = rc;
        option.palette = palette;
        // The bevel is drawn as enabled even for a disabled button; the embossed caption alone
        // shows the disabled state.
        option.state = QStyle::State_Enabled | (nPush ? QStyle::State_Sunken : QStyle::State_Raised);
        QStyle* style = button != nullptr ? button->style() : QApplication::style();
        painter.fillRect(rc, palette.color(QPalette::Window));
        style->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, button);

        const QString text = button != nullptr ? button->text() : QString();
        if (!text.isEmpty()) {
            painter.setFont(button->font());
            const QSize size = painter.fontMetrics().size(Qt::TextShowMnemonic, text);
            // In an 80 x 24 button a 30 x 14 caption starts at x = 25, y = 4, and at (26, 5) while
            // pushed.
            const QPoint origin(rc.left() + (rc.width() - size.width()) / 2 + nPush,
                                rc.top() + (rc.height() - size.height()) / 2 + nPush - 1);
            const QRect textRect(origin, size);
            if (bDisabled) {
                // The light copy, one pixel down and to the right, must come first so that the
                // dark text covers it and leaves only an edge showing.
                painter.setPen(palette.color(QPalette::Light));
                painter.drawText(textRect.translated(1, 1), Qt::TextShowMnemonic, text);
                painter.setPen(palette.color(QPalette::Dark));
            } else {
                painter.setPen(palette.color(QPalette::Active, QPalette::ButtonText));
            }
            painter.drawText(textRect, Qt::TextShowMnemonic, text);
        }
    }

    if (!bDisabled) {
        const bool bFocus = (dis.itemState & ODS_FOCUS) != 0;
        const bool bFocusChanged = ((dis.itemState ^ m_nLastState) & ODS_FOCUS) != 0;
        if (bFocusChanged || (dis.itemAction == ODA_DRAWENTIRE && bFocus)) {
            const int inset = FocusInset(rc.width(), rc.height());
            InvertFocusRect(*dis.pDC, rc.adjusted(inset, inset, -inset, -inset));
        }
    }
    // OnPaint derives the next change from this value, so an override of DrawItem that did not
    // store it would be handed the same change again.
    m_nLastState = dis.itemState;
}
