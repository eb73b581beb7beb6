#pragma once
// A push button that draws itself: pushed offset, caption centred one pixel up, embossed caption
// when disabled, and an inverting focus rectangle. Attaches to an owner-draw button of a dialog.

#include <QImage>
#include <QPointer>
#include <QRect>

class CDialog;
#include <QPushButton>
class CSXButtonPainter;

// Item state and item action of a drawing request.
enum : unsigned {
    ODS_SELECTED = 0x0001,
    ODS_DISABLED = 0x0004,
    ODS_FOCUS = 0x0010,
};
enum : unsigned {
    ODA_DRAWENTIRE = 0x0001,
    ODA_SELECT = 0x0002,
    ODA_FOCUS = 0x0004,
};

struct DrawItemStruct {
    QImage* pDC = nullptr; // the surface, kept between drawings as a window's pixels are
    QRect rcItem;
    unsigned itemState = 0;
    unsigned itemAction = ODA_DRAWENTIRE;
};

class CSXButton {
public:
    CSXButton() = default;
    virtual ~CSXButton();
    CSXButton(const CSXButton&) = delete;
    CSXButton& operator=(const CSXButton&) = delete;

    bool SubclassDlgItem(int nID, CDialog* pParent);
    bool Attach(QPushButton* pButton);
    QPushButton* GetWindow() const { return m_pWnd.data(); }

    virtual void DrawItem(const DrawItemStruct& dis);

    // Inset of the focus rectangle: a quarter of the smaller side, at most 3 pixels.
    static int FocusInset(int nWidth, int nHeight);
    // The item state the button is in now.
    unsigned CurrentState() const;

    unsigned m_nLastState = 0;

private:
    friend class CSXButtonPainter;
    void OnPaint();

    QPointer<QPushButton> m_pWnd;
    CSXButtonPainter* m_pPainter = nullptr;
    QImage m_surface;
};
