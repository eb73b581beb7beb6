/*
 * Creates the history folder, starts the session's status log in it and turns a write failure the
 * log reports into a warning box.
 */
#include "App/HistoryOnDisk.h"

#include <QTimer>
#include <filesystem>

#include "Platform/MessageBox.h"

CHistoryOnDisk::CHistoryOnDisk(CInstrumentSession& session, const std::string& folder, int nRetentionDays) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec); // a folder that cannot be made fails at the first write
    m_pLog = std::make_unique<CSessionStatusLog>(
        session, folder, nRetentionDays, [](bool bFailing, const std::string& text) {
            // A call with bFailing false shows nothing.
            if (!bFailing) {
                return;
            }
            // The zero timer runs the box from the event loop, so `text` is captured by copy: the
            // caller's string may be gone by then.
            QTimer::singleShot(0, [text] {
                Platform::MessageBox(
                    "The status history could not be written: " + text +
                        ".\r\nPolling goes on; the history is written again once the file can be "
                        "written.",
                    kCaption, Platform::MB_OK | Platform::MB_ICONWARNING);
            });
        });
}

CHistoryOnDisk::~CHistoryOnDisk() = default;
