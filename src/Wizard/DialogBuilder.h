#pragma once
// Creates the Qt widgets of a dialog template and converts dialog units to pixels from the
// metrics of the template's font, the way the templates were laid out.

#include "Wizard/DialogTemplate.h"

#include <QFont>
#include <QRect>
#include <QSize>
#include <functional>
#include <string>

class QWidget;

// Notification codes that controls send with their command.
enum NotifyCode : int {
    BN_CLICKED = 0,
    STN_CLICKED = 0,
    STN_DBLCLK = 1,
    CBN_SELCHANGE = 1,
    LBN_SELCHANGE = 1,
    LBN_DBLCLK = 2,
    EN_CHANGE = 0x0300,
};

class CDialogBuilder {
public:
    // The translations' context of the templates' captions, the dialogs' titles and the fixed
    // texts the program puts into captions.
    static constexpr const char* kTextContext = "Dialog";

    explicit CDialogBuilder(const DialogTemplate& tmpl);

    const QFont& Font() const { return m_font; }
    // Average character width and character height of the template font, in pixels.
    QSize BaseUnits() const { return m_baseUnits; }
    QRect ToPixels(int x, int y, int cx, int cy) const;
    QSize ClientSize() const;

    using CommandSink = std::function<void(int nID, int nCode)>;
    // Creates every control as a child of `parent`, in template order (which is also the tab
    // order), and reports each with `onCreated`. Control notifications go to `onCommand`.
    void CreateControls(QWidget* parent, const CommandSink& onCommand,
                        const std::function<void(const ControlTemplate&, QWidget*)>& onCreated) const;

    // The font a template names, at `pointSize` on the screen's logical resolution. The old
    // dialog faces are served by a free face with the same metrics.
    static QFont TemplateFont(const std::string& face, int pointSize);
    static QSize BaseUnitsOf(const QFont& font);
    // Installs the substitutes for the old faces for every font made by name.
    static void InstallFontSubstitutes();

    // Text of any built control, raw (with '&' prefixes and "\r\n") as the program set it.
    static void SetControlText(QWidget* control, const std::string& text);
    static std::string GetControlText(const QWidget* control);

private:
    const DialogTemplate& m_tmpl;
    QFont m_font;
    QSize m_baseUnits;
};
