#pragma once
// Helpers shared by the connection page and start-up tests.

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>

#include "Wizard/Dialog.h"
#include "support/EventWait.h"
#include "support/TempFolder.h"

using qmd416test::WaitFor;

// Runs a dialog modally, calls `body` inside its loop and returns the modal result. A dialog still
// open when the body has returned is ended with -99.
inline int RunModal(CDialog& dlg, const std::function<void()>& body) {
    QTimer::singleShot(0, [&] {
        body();
        if (dlg.IsWindow()) {
            dlg.EndDialog(-99);
        }
    });
    return dlg.DoModal();
}

// The profile of this process lives in `folder`.
inline void UseProfileFolder(const std::filesystem::path& folder) {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(folder.string()));
}
