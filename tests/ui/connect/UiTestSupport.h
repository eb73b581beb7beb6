#pragma once
// Helpers shared by the connection page and start-up tests.

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "Wizard/Dialog.h"
#include "support/EventWait.h"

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

// A fresh folder under the system's temporary folder, removed with the object.
class CTempFolder {
public:
    explicit CTempFolder(const std::string& name)
        : m_path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~CTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The profile of this process lives in `folder`.
inline void UseProfileFolder(const std::filesystem::path& folder) {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(folder.string()));
}
