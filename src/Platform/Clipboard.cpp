#include "Platform/Clipboard.h"

#include "Platform/Text.h"

#include <QClipboard>
#include <QGuiApplication>

namespace Platform {

bool SetClipboardText(const std::string& text) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Other programs on this desktop expect "\n"; the text comes back with "\r\n".
    clipboard->setText(FromAnsiLines(text));
    return true;
}

std::string GetClipboardText() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return {};
    }
    return ToAnsiLines(QGuiApplication::clipboard()->text());
}

} // namespace Platform
