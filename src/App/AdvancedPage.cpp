/*
 * Carries out the advanced page's operations. A click arrives in OnCommand, whose handler passes a
 * request to the main dialog, waits kReplyWaitMs and shows what has arrived by then. Replies are
 * not returned to the handler but read from state shared with the main dialog and its link, such
 * as g_strReadbackText and m_nAckCount, so the wait has to stand between request and display.
 * Configuration reads and writes first ask ReadChosenFile whether a file's text is to be used.
 */
#include "App/AdvancedPage.h"

#include <cstring>
#include <vector>

#include "App/Accessibility.h"
#include "App/AdvancedPageTemplate.h"
#include "App/DisplayFont.h"
#include "App/QMD416Dlg.h"
#include "App/ResourceIds.h"
#include "DeviceIO/DeviceLink.h"
#include "Files/ConfigFile.h"
#include "Files/FileFilters.h"
#include "Platform/Clock.h"
#include "Platform/FileChooser.h"
#include "Platform/Folders.h"
#include "Platform/MessageBox.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigText.h"
#include "Wizard/DialogBuilder.h"

namespace {

constexpr std::size_t kMiscDataSize = 512;
const char* const kDefaultConfigurationName = "Default Configuration (QMD416.cfg)";

// A received block is a zero-terminated text to whoever shows it.
std::string UpToFirstZero(const std::string& text) {
    // strlen stops at the first zero byte, while a std::string may carry more after it: a block of
    // 'A', 'B', zero, 'C' gives "AB". Without a zero inside, the whole text is kept.
    return text.substr(0, std::min(text.size(), std::strlen(text.c_str())));
}

// The file's name without its folder, for either kind of separator.
std::string FileNameOf(const std::string& path) {
    // "C:\cfg\a.cfg" and "cfg/a.cfg" both give "a.cfg"; a path that ends in a separator gives an
    // empty name.
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

} // namespace

CAdvancedPage::CAdvancedPage() : CWizardPage(IDD_ADVANCED_PAGE) {
    // Runs after the base constructor, which has received only the template's id. Constructing the
    // page again is harmless, because Register leaves an existing template alone.
    AdvancedPageResources::Register();
}

bool CAdvancedPage::OnInitDialog() {
    Accessibility::DescribeControls(*this, IDD_ADVANCED_PAGE);
    SetDlgItemText(IDC_ADVANCED_DISPLAY, "QMD416 Display\r\n");
    m_bTimerRunning = SetTimer(kTimer, m_nTimerInterval);
    m_nTimer = m_bTimerRunning ? kTimer : 0;
    // Null when the parent is not the main dialog. OnCommand then hands every click to the base
    // class, which is why the handlers below use the pointer without testing it.
    m_pMainDlg = dynamic_cast<CQMD416Dlg*>(GetParent());
    m_DisplayFont = DisplayFont::FromCellHeight("Consolas", 14);
    if (QWidget* pDisplay = GetDlgItem(IDC_ADVANCED_DISPLAY)) {
        pDisplay->setFont(m_DisplayFont);
    }
    return true;
}

void CAdvancedPage::OnSetActive() {
    if (m_pMainDlg != nullptr) {
        m_pMainDlg->SetTitle("QMD416 Advanced Features");
        // Captures belong to this page's exchanges: they resume with the page.
        m_pMainDlg->SetSavePackets(IsDlgButtonChecked(IDC_SAVE_PACKETS) != 0);
    }
}

bool CAdvancedPage::OnKillActive() {
    // The status page's polling once a second is not captured; the box keeps its tick.
    if (m_pMainDlg != nullptr) {
        m_pMainDlg->SetSavePackets(false);
    }
    return true;
}

// Cases that break go on to ReportCaptureFailure; those that return at once skip it. A new
// operation that exchanges packets belongs to the first kind, or its capture failure would wait
// until the next operation reports it.
bool CAdvancedPage::OnCommand(int nID, int nCode) {
    if (nCode != BN_CLICKED || m_pMainDlg == nullptr) {
        return CWizardPage::OnCommand(nID, nCode);
    }
    switch (nID) {
    case IDC_ADVANCED_DONE:
        OnDone();
        return true;
    case IDC_SAVE_PACKETS:
        OnSavePackets();
        return true;
    case IDC_SINGLE_LINE:
        OnSingleLinePerByte();
        return true;
    case IDC_VIEW_STATUS:
        OnViewStatus();
        break;
    case IDC_READ_CONFIGURATION:
        OnReadConfiguration();
        break;
    case IDC_BOOT_MODE:
        OnBootModeStatus();
        break;
    case IDC_CLEAR_STANDALONE:
        OnClearStandaloneMode();
        break;
    case IDC_WRITE_CONFIGURATION:
        OnWriteConfiguration();
        break;
    case IDC_DATA_READ:
        OnReadDataBlock();
        break;
    case IDC_DATA_WRITE:
        OnWriteDataBlock();
        break;
    case IDC_DATA_CLEAR:
        OnClearDataBlock();
        break;
    default:
        return CWizardPage::OnCommand(nID, nCode);
    }
    ReportCaptureFailure();
    return true;
}

void CAdvancedPage::ReportCaptureFailure() {
    // A capture the operator asked for that could not be written is said once per operation, not
    // lost without a word.
    std::string& message = m_pMainDlg->Link().m_strCaptureMessage;
    if (message.empty()) {
        return;
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    // `message` refers to the link's own field, so the text is copied before the field is cleared.
    // Clearing it is what keeps the next operation from reporting the same failure again.
    const std::string text = message;
    message.clear();
    Platform::MessageBox(text, "Save Packet To File", Platform::MB_OK | Platform::MB_ICONSTOP);
}

void CAdvancedPage::ShowDisplay(const std::string& text) {
    SetDlgItemText(IDC_ADVANCED_DISPLAY, text);
}

// `text` is emptied first, so with FILE_NONE the caller sees no text. Cancelling the chooser
// counts as FILE_NONE, just like an unticked box; only a file that was picked but could not be
// read gives FILE_REFUSED.
CAdvancedPage::FileChoice CAdvancedPage::ReadChosenFile(std::string& text, std::string* pPath) {
    text.clear();
    if (!IsDlgButtonChecked(IDC_SELECT_FILE)) {
        return FILE_NONE;
    }
    std::string path;
    if (!Platform::ChooseFile(
            true, "Open Configuration", std::string(CFileFilters::GetFilter(CFileFilters::FILTER_CONFIG)),
            "cfg", m_pMainDlg != nullptr ? m_pMainDlg->ConfigurationFolder() : std::string(), path)) {
        return FILE_NONE;
    }
    std::string error;
    // A refused file must not fall back to the default configuration either: the operator chose it.
    if (!CConfigFile::ReadConfigurationFile(path, text, error)) {
        Platform::MessageBox(error + "\r\nNothing was sent.", "Open Configuration",
                             Platform::MB_OK | Platform::MB_ICONSTOP);
        return FILE_REFUSED;
    }
    if (pPath != nullptr) {
        *pPath = path;
    }
    return FILE_CHOSEN;
}

void CAdvancedPage::OnViewStatus() {
    m_pMainDlg->AdvancedOperation(AdvancedOperation::ViewStatus, false, "");
    Platform::PumpWait(kReplyWaitMs);
    // Nothing here checks that a reply came: after the 200 ms the display gets the status text as
    // it stands.
    ShowDisplay(m_pMainDlg->DisplayText());
}

void CAdvancedPage::OnReadConfiguration() {
    std::string text;
    if (ReadChosenFile(text) == FILE_REFUSED) {
        return;
    }
    // A file's text asks for the names it holds; otherwise the fixed list is read.
    const bool bUseText = text.size() >= kMinFileTextLength;
    // A text of 5 characters still reads the fixed list, one of 6 is used; FILE_NONE leaves it at
    // 0.
    m_pMainDlg->AdvancedOperation(AdvancedOperation::ReadConfiguration, bUseText, text);
    Platform::PumpWait(kReplyWaitMs);
    ShowDisplay(m_pMainDlg->Link().g_strReadbackText);
}

// Settles which text goes out and records its name, sends it, waits, reads back what the
// instrument took, and only then shows message boxes. A refused file ends it before the link's
// configuration name is touched.
void CAdvancedPage::OnWriteConfiguration() {
    std::string text;
    std::string path;
    const FileChoice choice = ReadChosenFile(text, &path);
    if (choice == FILE_REFUSED) {
        return;
    }
    const bool bChosen = choice == FILE_CHOSEN;
    const bool bUseText = bChosen && text.size() >= kMinFileTextLength;
    if (bUseText) {
        m_pMainDlg->Link().g_strConfigurationName = FileNameOf(path);
    } else {
        m_pMainDlg->Link().g_strConfigurationName = kDefaultConfigurationName;
        text.clear();
    }
    // Without a file's text the default configuration file is sent.
    const std::string sent = bUseText ? text : m_pMainDlg->DefaultConfigurationText();
    // The tick chooses only the kind of write; the text and the checks after it are the same for
    // both.
    const AdvancedOperation operation = IsDlgButtonChecked(IDC_TEMPORARY)
                                            ? AdvancedOperation::WriteTemporary
                                            : AdvancedOperation::WriteConfiguration;
    const CDeviceLink& link = m_pMainDlg->Link();
    // Taken before the write, so that a changed count proves a new acknowledge. m_nLastAckCode
    // alone could still be the 0 of an earlier exchange.
    const unsigned nAcksBefore = link.m_nAckCount;
    m_pMainDlg->AdvancedOperation(operation, bUseText, text);
    Platform::PumpWait(kReplyWaitMs);
    const ConfigWriteResult& result = m_pMainDlg->LastConfigWrite();
    // Once the instrument has taken the whole write, show what it holds now rather than the
    // readback from before the write (as much of it as one request can ask for).
    std::vector<std::string> queries;
    // The tests run from left to right, so the readback request is built only after an
    // acknowledged write, and front() is reached only with at least one query.
    if (result.nParts > 0 && !result.Stopped() && link.m_nAckCount != nAcksBefore &&
        link.m_nLastAckCode == 0 &&
        CConfigText::SplitIntoRequests(CConfigText::ConfirmationReadback(sent), queries) &&
        !queries.empty()) {
        m_pMainDlg->AdvancedOperation(AdvancedOperation::ReadConfiguration, true, queries.front());
        Platform::PumpWait(kReplyWaitMs);
    }
    ShowDisplay(m_pMainDlg->Link().g_strReadbackText);
    if (result.Stopped()) {
        Platform::MessageBox(result.ProblemText(), "Write Configuration",
                             Platform::MB_OK | Platform::MB_ICONWARNING);
    }
    // Reached when the chosen file's text is under kMinFileTextLength, for example 3 characters.
    // `sent` then holds the default configuration, and if that is empty as well the message says
    // that nothing went out.
    if (bChosen && !bUseText) {
        // The operator chose a file; say that something else went.
        Platform::MessageBox(FileNameOf(path) + " holds no configuration.\r\n" +
                                 (sent.empty()
                                      ? std::string("Nothing was sent: QMD416.cfg holds none either.")
                                      : std::string(kDefaultConfigurationName) + " was sent instead."),
                             "QMD416", Platform::MB_OK | Platform::MB_ICONWARNING);
    }
}

void CAdvancedPage::OnBootModeStatus() {
    m_pMainDlg->AdvancedOperation(AdvancedOperation::BootMode, false, "");
    Platform::PumpWait(kReplyWaitMs);
    ShowDisplay(m_pMainDlg->Link().g_strReadbackText);
    // Shown once: a second press without a new reply shows an empty box.
    m_pMainDlg->Link().g_strReadbackText.clear();
}

void CAdvancedPage::OnClearStandaloneMode() {
    m_pMainDlg->AdvancedOperation(AdvancedOperation::ClearStandaloneMode, false, "");
    Platform::PumpWait(kReplyWaitMs);
    ShowDisplay("");
}

void CAdvancedPage::OnReadDataBlock() {
    m_pMainDlg->ReadMiscData();
    Platform::PumpWait(kReplyWaitMs);
    // The block may hold bytes after its first zero; they are cut off before the text goes into
    // the edit box.
    SetDlgItemText(IDC_DATA_BLOCK, UpToFirstZero(m_pMainDlg->MiscData()));
}

void CAdvancedPage::OnWriteDataBlock() {
    std::string text = GetDlgItemText(IDC_DATA_BLOCK);
    // The resize only ever shortens: 600 characters become 512, while 40 stay 40 and are not
    // padded here.
    text.resize(std::min(text.size(), kMiscDataSize));
    m_pMainDlg->WriteMiscData(std::move(text));
}

void CAdvancedPage::OnClearDataBlock() {
    // Empties the edit box only. The instrument's block keeps its contents until Write is pressed.
    SetDlgItemText(IDC_DATA_BLOCK, "");
}

void CAdvancedPage::OnSavePackets() {
    m_pMainDlg->SetSavePackets(IsDlgButtonChecked(IDC_SAVE_PACKETS) != 0);
}

void CAdvancedPage::OnSingleLinePerByte() {
    m_pMainDlg->SetSingleLinePerByte(IsDlgButtonChecked(IDC_SINGLE_LINE) != 0);
}

void CAdvancedPage::OnDone() {
    // The flag and the id are reset together with the timer, so pressing Done again does not kill
    // it twice. Only OnInitDialog starts it.
    if (m_bTimerRunning) {
        m_bTimerRunning = false;
        KillTimer(m_nTimer);
        m_nTimer = 0;
    }
    // Goes to the page just before this one, so this page must not be the first: from index 2 it
    // leads to index 1.
    m_pMainDlg->SetActivePageByIndex(m_pMainDlg->GetPageIndex(this) - 1);
}
