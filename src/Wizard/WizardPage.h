#pragma once
// A page of the wizard: a child dialog created the first time it is shown and destroyed with the
// frame. The virtuals below let a page refuse to be left, to finish or to cancel.

#include "Wizard/Dialog.h"

class CWizardDialog;

class CWizardPage : public CDialog {
public:
    explicit CWizardPage(int nTemplateID, CDialog* pParent = nullptr);

    // Once, right after the page window was created; false makes the activation fail.
    virtual bool OnCreatePage() { return true; }
    // Before the page window is destroyed.
    virtual void OnDestroyPage() {}
    // Before the shown page is hidden; false keeps it shown.
    virtual bool OnKillActive() { return true; }
    // After the page has been shown.
    virtual void OnSetActive() {}
    // On Cancel, for every created page; false stops the Cancel.
    virtual bool OnQueryCancel() { return true; }
    // -1 stay, 0 the previous page in list order, otherwise the template id of the target.
    virtual int OnWizardBack() { return 0; }
    // -1 stay, 0 the next page in list order, otherwise the template id of the target.
    virtual int OnWizardNext() { return 0; }
    // On Finish, for every created page; false stops the Finish.
    virtual bool OnWizardFinish() { return true; }

    CWizardDialog* m_pParent = nullptr;
    bool m_bCreated = false;
    bool m_bActive = false;
    int m_nDialogID;

protected:
    // Escape inside a page must never end the page as a dialog.
    void OnCancel() override {}
};
