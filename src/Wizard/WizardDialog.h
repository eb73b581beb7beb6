#pragma once
// The wizard frame: shows one page at a time at the placeholder control's place and moves between
// pages with Back, Next, Finish and Cancel (or the same operations called by the pages).

#include "Wizard/Dialog.h"
#include "Wizard/WizardPage.h"

#include <string>
#include <vector>

class CWizardDialog : public CDialog {
public:
    static constexpr int ID_WIZBACK = 12323;
    static constexpr int ID_WIZNEXT = 12324;
    static constexpr int ID_WIZFINISH = 12325;

    explicit CWizardDialog(int nTemplateID, CDialog* pParent = nullptr);
    ~CWizardDialog() override;

    // Before the frame opens. The frame does not own the pages and must not outlive them.
    void AddPage(CWizardPage* pPage, int nDialogID);
    void SetPlaceholderID(int nPlaceholderID) { m_nPlaceholderID = nPlaceholderID; }

    int GetActiveIndex() const;
    int GetPageIndex(const CWizardPage* pPage) const;
    CWizardPage* GetPage(int nIndex) const;
    CWizardPage* GetPageByID(int nDialogID) const;
    CWizardPage* GetActivePage() const;
    int GetPageCount() const { return static_cast<int>(m_Pages.size()); }

    // False only when there is no page at that index; the activation's own result is not reported.
    bool SetActivePageByIndex(int nIndex);
    void SetTitle(const std::string& text);
    // Exactly as if the Finish button had been pressed.
    void Finish();

    bool ActivatePage(CWizardPage* pPage);
    bool DeactivatePage();
    bool DestroyPage(CWizardPage* pPage);

    void EnableBack(bool bEnable);
    void EnableNext(bool bEnable);
    void EnableFinish(bool bEnable);
    void HideButtons();

    bool OnCommand(int nID, int nCode = 0) override;

protected:
    bool OnInitDialog() override;
    void OnCancel() override;
    void OnDestroy() override;

    void OnWizardBack();
    void OnWizardNext();
    void OnWizardFinish();

    std::vector<CWizardPage*> m_Pages;
    int m_nPlaceholderID = 0;
};
