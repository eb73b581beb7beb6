#pragma once
// The dialog before "Write Configuration" sends a file: its settings beside the instrument's
// readback (changed, same, not readable), and Send (not kept after a restart, the default), Send
// and keep, or Cancel. What it shows comes from CConfigReview; it decides nothing itself.
//
// Test and demo seam: SetHook answers instead of the dialog (and sees what it would show).

#include <QDialog>
#include <functional>
#include <string>

#include "DeviceIO/ConfigReview.h"

class QTableWidget;

enum class ConfigDiffChoice { Cancel, Send, SendAndKeep };

struct ConfigDiffRequest {
    std::string strPath; // the file chosen
    ConfigReview review;
};

class CConfigDiffDlg : public QDialog {
public:
    static constexpr const char* kTitle = QT_TRANSLATE_NOOP("CConfigDiffDlg", "Write Configuration");
    // The buttons' object names, for scripts.
    static constexpr const char* kSendName = "send";
    static constexpr const char* kSendAndKeepName = "sendAndKeep";
    static constexpr const char* kCancelName = "cancel";

    CConfigDiffDlg(const ConfigDiffRequest& request, QWidget* pParent = nullptr);

    ConfigDiffChoice Choice() const { return m_choice; }
    const QTableWidget& Table() const { return *m_pTable; }

    // The operator's choice: the hook's when one is set, otherwise the dialog's, run modally.
    static ConfigDiffChoice Ask(const ConfigDiffRequest& request, QWidget* pParent);
    using Hook = std::function<ConfigDiffChoice(const ConfigDiffRequest&)>;
    // Installs (or, with an empty function, removes) the hook; returns the previous one.
    static Hook SetHook(Hook hook);

private:
    QTableWidget* m_pTable = nullptr;
    ConfigDiffChoice m_choice = ConfigDiffChoice::Cancel;
};
