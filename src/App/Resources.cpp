/*
 * Supplies the program-wide resources: the About box and main dialog layouts, the icon and the
 * About menu text. Register hands them to the dialog framework under their ids, so it must run
 * before a dialog is created from one of these templates. The icon is not stored as a bitmap but
 * drawn from an SVG by RenderIcon, which serves both the registered image and AppIcon. Both routes
 * make sure that the compiled-in Qt resources are initialised first.
 */
#include "App/Resources.h"

#include "App/ResourceIds.h"
#include "Wizard/Dialog.h"
#include "Wizard/DialogTemplate.h"
#include "Wizard/WizardDialog.h"

#include <QFile>
#include <QPainter>
#ifdef QMD416_HAVE_QTSVG
#include <QSvgRenderer>
#endif

// Resources compiled into a static library must be initialised by name, outside any namespace.
static void InitQtResources() {
    // A static local is initialised once, on the first call, so every function that needs the
    // resources can call this without keeping track.
    static const bool s_bDone = [] {
        Q_INIT_RESOURCE(qmd416);
        return true;
    }();
    (void)s_bDone;
}

namespace {

const char* const kIconPath = ":/qmd416/qmd416.svg";

// Draws the icon at the requested size. It initialises the Qt resources itself because AppIcon may
// be called before Register.
QPixmap RenderIcon(QSize size) {
    InitQtResources();
    QPixmap pixmap(size);
    // A new pixmap has undefined content, so it is cleared to transparent before the icon is
    // painted over it.
    pixmap.fill(Qt::transparent);
#ifdef QMD416_HAVE_QTSVG
    QSvgRenderer renderer(QString::fromLatin1(kIconPath));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
#else
    // Without the SVG module the image depends on Qt's icon plugins, and QIcon may return a
    // smaller pixmap than was asked for.
    pixmap = QIcon(QString::fromLatin1(kIconPath)).pixmap(size);
#endif
    return pixmap;
}

DialogTemplate AboutTemplate() {
    DialogTemplate t;
    t.nID = IDD_ABOUTBOX;
    t.cx = 235;
    t.cy = 93;
    t.strCaption = "About QMD416";
    t.strFontName = "MS Shell Dlg";
    t.nFontPointSize = 8;
    t.nStyle = Dlg::ModalFrame | Dlg::Caption | Dlg::SysMenu;
    // Each row gives id, kind, text, x, y, width, height and style, plus an image id for pictures.
    // The OK button starts at 178 and is 50 wide, so it ends at 228 within the width of 235.
    t.controls = {
        {IDC_STATIC, ControlKind::Picture, "", 11, 17, 21, 20, 0, IDR_MAINFRAME},
        {IDC_PRODUCT_NAME, ControlKind::Static, "QMD416 Version 1.0.0.1", 39, 9, 137, 8, Ctl::NoPrefix},
        {IDC_PRODUCT_VERSION, ControlKind::Static, "QMD416 Version 1.0.0.1", 39, 19, 137, 8, Ctl::NoPrefix},
        {IDC_BUILD_DATE, ControlKind::Static, "QMD416 Version 1.0.0.1", 39, 29, 137, 8, Ctl::NoPrefix},
        {IDC_COPYRIGHT, ControlKind::Static, "Copyright (C) Halvex", 39, 39, 137, 8, 0},
        {IDC_EXTRA_TEXT, ControlKind::Static, "", 38, 51, 145, 33, 0},
        {CDialog::IDOK, ControlKind::DefPushButton, "OK", 178, 7, 50, 16, 0},
    };
    return t;
}

DialogTemplate MainTemplate() {
    DialogTemplate t;
    t.nID = IDD_QMD416_DIALOG;
    t.cx = 420;
    t.cy = 306;
    t.strCaption = "QMD416 Controller";
    t.strFontName = "MS Sans Serif";
    t.nFontPointSize = 8;
    t.nStyle = Dlg::Caption | Dlg::SysMenu | Dlg::MinimizeBox | Dlg::ModalFrame | Dlg::AppWindow;
    const unsigned field = Ctl::Center | Ctl::Sunken;
    // The four status fields form one row and must be moved together: they start at 7, 149, 158
    // and 311, and the last ends at 311 + 97 = 408. The hidden placeholder ends above them, at 2 +
    // 282 = 284 against their top of 289.
    t.controls = {
        {CWizardDialog::ID_WIZBACK, ControlKind::PushButton, "< Back", 6, 296, 23, 9, 0},
        {CWizardDialog::ID_WIZNEXT, ControlKind::PushButton, "Next >", 31, 296, 25, 9, 0},
        {CDialog::IDCANCEL, ControlKind::PushButton, "Cancel", 57, 296, 24, 9, 0},
        {CWizardDialog::ID_WIZFINISH, ControlKind::PushButton, "Finish", 82, 296, 21, 9, 0},
        {IDC_PLACEHOLDER, ControlKind::Static, "", 7, 2, 403, 282, Ctl::Etched | Ctl::Hidden},
        {IDC_STATUS_COMMAND, ControlKind::Static, "-", 7, 289, 142, 10, field},
        {IDC_STATUS_PAGE, ControlKind::Static, "-", 149, 289, 8, 10, field},
        {IDC_STATUS_ACK, ControlKind::Static, "-", 158, 289, 153, 10, field},
        {IDC_STATUS_REPLY, ControlKind::Static, "-", 311, 289, 97, 10, field},
    };
    return t;
}

} // namespace

namespace AppResources {

void Register() {
    InitQtResources();
    Resources::RegisterTemplate(AboutTemplate());
    Resources::RegisterTemplate(MainTemplate());
    // Registers the function and not a finished picture, so the icon can be drawn at whatever size
    // is asked for.
    Resources::RegisterImage(IDR_MAINFRAME, RenderIcon);
    Resources::RegisterString(IDS_ABOUTBOX, "&About QMD416...");
}

QIcon AppIcon() {
    QIcon icon;
    // Each size is rendered from the SVG on its own, so small icons are not scaled down from a
    // large bitmap.
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(RenderIcon(QSize(side, side)));
    }
    return icon;
}

} // namespace AppResources
