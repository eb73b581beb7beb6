/*
 * Turns a MessageBoxRequest into a modal QMessageBox and the button pressed back into an ID code.
 * UseWidgetMessageBoxes() registers ShowBox() as the presenter, which MessageBox() then reaches on
 * the UI thread when no hook is set. The low four bits of the type choose the buttons and the next
 * four the icon, so 0x34 is a warning with Yes and No.
 */
#include "Platform/MessageBoxWidgets.h"

#include <QMessageBox>

#include "Platform/MessageBox.h"
#include "Platform/Text.h"

namespace Platform {

namespace {

int ShowBox(const MessageBoxRequest& request) {
    QMessageBox box;
    // Fixed texts in the chosen language; one made up of the moment's parts stays as it is.
    box.setWindowTitle(Translated("MessageBox", FromAnsi(request.caption)));
    box.setText(Translated("MessageBox", FromAnsiLines(request.text)));
    switch (request.type & 0xF0u) {
    case MB_ICONSTOP:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (request.type & 0xFu) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        // Enter gives the same answer as DefaultAnswer() gives when no box can be shown.
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        // Escape or closing the window also yields IDOK, so a plain box does not return IDCANCEL.
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Ok:
        return IDOK;
    default:
        // Closed without a button (only possible for Yes/No): treat as the safe answer.
        return (request.type & 0xFu) == MB_YESNO ? IDNO : IDCANCEL;
    }
}

} // namespace

void UseWidgetMessageBoxes() {
    SetMessageBoxPresenter(&ShowBox);
}

} // namespace Platform
