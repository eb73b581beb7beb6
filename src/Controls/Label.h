#pragma once
// A static text whose text colour, background colour and font the program sets. Attaches to a
// static control of a dialog; every setter returns the label so that calls can be chained.

#include <QColor>
#include <QFont>
#include <QPointer>
#include <cstdint>
#include <string>

class CDialog;
#include <QLabel>
class CLabelPainter;

using COLORREF = std::uint32_t; // 0x00BBGGRR
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
QColor ToQColor(COLORREF colour);
COLORREF FromQColor(const QColor& colour);

// The font description a label's font is made from.
struct LogFont {
    static constexpr int kFaceSize = 32; // 31 characters and the terminator
    int lfHeight = 0;                    // negative: character height; positive: cell height
    int lfWeight = 400;
    bool lfItalic = false;
    bool lfUnderline = false;
    char lfFaceName[kFaceSize] = {};
};

class CLabel {
public:
    CLabel();
    ~CLabel();
    CLabel(const CLabel&) = delete;
    CLabel& operator=(const CLabel&) = delete;

    // Takes over the static control `nID` of the dialog's window.
    bool SubclassDlgItem(int nID, CDialog* pParent);
    bool Attach(QLabel* pLabel);
    QLabel* GetWindow() const { return m_pWnd.data(); }

    CLabel& SetText(const std::string& text);
    CLabel& SetTextColor(COLORREF colour);
    CLabel& SetBkColor(COLORREF colour);
    CLabel& SetFontName(const std::string& face);
    CLabel& SetFontSize(int nSize);
    CLabel& SetFontBold(bool bBold);
    // Sets the text in the largest character height from nMaxSize down to nMinSize at which the
    // word-wrapped text fits inside the label (nMinSize when none does), and redraws.
    CLabel& SetTextToFit(const std::string& text, int nMaxSize, int nMinSize);
    // Whether a label's text, wrapped to its width when it wraps, fits inside it in its font.
    bool TextFits() const { return TextFits(m_pWnd.data()); }
    static bool TextFits(const QLabel* label);
    // Black or white, whichever stands out more against `background` (contrast of relative
    // luminances), for text on a background that the program chooses by meaning.
    static COLORREF ReadableTextColor(COLORREF background);
    CLabel& ShowDisabledLook();
    CLabel& ShowNormalLook();

    COLORREF GetTextColor() const { return m_crText; }
    COLORREF GetBkColor() const { return m_crBk; }
    COLORREF GetNormalTextColor() const { return m_crNormalText; }
    COLORREF GetNormalBkColor() const { return m_crNormalBk; }
    const LogFont& GetLogFont() const { return m_lf; }
    const QFont& GetFont() const { return m_font; }

private:
    friend class CLabelPainter;
    void RemakeFont();
    void Redraw();

    bool m_bTempColours = false;
    COLORREF m_crDisabledBk;
    COLORREF m_crDisabledText;
    COLORREF m_crNormalBk;
    COLORREF m_crNormalText;
    COLORREF m_crText;
    COLORREF m_crBk; // colour of the background brush
    LogFont m_lf;
    QFont m_font;
    QPointer<QLabel> m_pWnd;
    CLabelPainter* m_pPainter = nullptr;
};
