/*
 * Runs a frame dialog that shows one page dialog at a time over a placeholder control. A button
 * command enters OnCommand, the shown page's own handler picks the target, and ActivatePage
 * creates that page if needed, asks the old one to leave and then shows the new one. The frame
 * keeps no pointer to the shown page: it is the one whose m_bActive flag is set, so the methods
 * that show, hide or destroy a page must keep that flag in step. Pages and the placeholder id have
 * to be set before the frame opens, because OnInitDialog activates the first page.
 */
#include "Wizard/WizardDialog.h"

#include <QWidget>
#include <cassert>

CWizardDialog::CWizardDialog(int nTemplateID, CDialog* pParent) : CDialog(nTemplateID, pParent) {}

CWizardDialog::~CWizardDialog() {
    // A frame destroyed while open still destroys its pages first.
    if (IsWindow()) {
        // Has to happen here: once the base destructor runs, virtual calls no longer reach this
        // class's OnDestroy and m_Pages is gone.
        DestroyWindow();
    }
}

// List order is the order Back and Next follow. An id of 0 or -1 could not be a jump target, since
// the page handlers give those two results other meanings.
void CWizardDialog::AddPage(CWizardPage* pPage, int nDialogID) {
    if (pPage == nullptr) {
        return;
    }
    pPage->m_nDialogID = nDialogID;
    m_Pages.push_back(pPage);
}

// Gives -1 while no page is flagged, which is also the case in the middle of a switch, between
// DeactivatePage and the end of ActivatePage.
int CWizardDialog::GetActiveIndex() const {
    for (std::size_t i = 0; i < m_Pages.size(); ++i) {
        if (m_Pages[i]->m_bActive) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CWizardDialog::GetPageIndex(const CWizardPage* pPage) const {
    for (std::size_t i = 0; i < m_Pages.size(); ++i) {
        if (m_Pages[i] == pPage) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

CWizardPage* CWizardDialog::GetPage(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetPageCount()) {
        return nullptr;
    }
    return m_Pages[static_cast<std::size_t>(nIndex)];
}

// With duplicate ids the page added first is found.
CWizardPage* CWizardDialog::GetPageByID(int nDialogID) const {
    for (CWizardPage* pPage : m_Pages) {
        if (pPage->m_nDialogID == nDialogID) {
            return pPage;
        }
    }
    return nullptr;
}

CWizardPage* CWizardDialog::GetActivePage() const {
    const int nIndex = GetActiveIndex();
    return nIndex < 0 ? nullptr : GetPage(nIndex);
}

bool CWizardDialog::SetActivePageByIndex(int nIndex) {
    CWizardPage* pPage = GetPage(nIndex);
    if (pPage == nullptr) {
        return false;
    }
    ActivatePage(pPage);
    return true;
}

void CWizardDialog::SetTitle(const std::string& text) {
    SetWindowText(text);
}

bool CWizardDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Keyboard navigation into the page dialogs needs nothing here: a page is a child widget of
    // the frame, so focus chains and key propagation already reach it.
    assert(m_nPlaceholderID != 0 && "the placeholder must be set before the frame opens");
    HideButtons();
    // The button states are set before the first page is activated, so its OnSetActive can still
    // change them. A single page gets Finish at once; with two or more, Next is enabled instead.
    if (!m_Pages.empty()) {
        CWizardPage* pFirst = m_Pages.front();
        DeactivatePage();
        EnableBack(false);
        if (m_Pages.size() < 2) {
            EnableFinish(true);
            EnableNext(false);
        } else {
            EnableFinish(false);
            EnableNext(true);
        }
        ActivatePage(pFirst);
    }
    return true;
}

// The page must be in m_Pages, because DeactivatePage looks for the shown page only there. False
// means that no switch took place.
bool CWizardDialog::ActivatePage(CWizardPage* pPage) {
    if (m_nPlaceholderID == 0 || pPage == nullptr || !IsWindow()) {
        return false;
    }
    // Creation is put off until the first showing; later activations reuse the window and skip
    // OnCreatePage.
    if (!pPage->IsWindow()) {
        if (!pPage->Create(pPage->m_nDialogID, this)) {
            return false;
        }
        pPage->m_bCreated = true;
        pPage->m_pParent = this;
        if (!pPage->OnCreatePage()) {
            return false;
        }
    }
    // The old page is asked only after the new one exists, so a failed creation leaves the old one
    // on screen. Activating the page already shown also asks it, hides it and shows it again.
    if (!DeactivatePage()) {
        return false;
    }
    QWidget* pageWnd = pPage->GetWindow();
    // The page is a child of the frame, so the placeholder's corner is mapped to frame coordinates
    // before the move.
    if (const QWidget* placeholder = GetDlgItem(m_nPlaceholderID)) {
        pageWnd->move(placeholder->mapTo(GetWindow(), QPoint(0, 0)));
    }
    pageWnd->setEnabled(true);
    pageWnd->show();
    pageWnd->repaint();
    // The flag is still false during OnSetActive, so GetActivePage returns null if called from
    // there.
    pPage->OnSetActive();
    pPage->m_bActive = true;
    // The keyboard follows the page: a focus left on the page that was hidden would show nowhere.
    if (const QWidget* pFocus = GetWindow()->focusWidget();
        pFocus == nullptr || !pFocus->isVisible() || !pageWnd->isAncestorOf(pFocus)) {
        // The page's first Tab stop (a bound: the chain is the window's, it comes round once).
        QWidget* pNext = pageWnd->nextInFocusChain();
        for (int n = 0; n < 1000 && pNext != nullptr && pNext != pageWnd;
             ++n, pNext = pNext->nextInFocusChain()) {
            // The chain also passes through the frame's own controls and the hidden pages, hence
            // the test for a visible, enabled descendant of this page.
            if (pageWnd->isAncestorOf(pNext) && pNext->isVisible() && pNext->isEnabled() &&
                (pNext->focusPolicy() & Qt::TabFocus) != 0) {
                pNext->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    return true;
}

// Having no active page counts as success, which lets the first activation through. A refusal
// leaves the page visible and flagged.
bool CWizardDialog::DeactivatePage() {
    CWizardPage* pPage = GetActivePage();
    if (pPage == nullptr) {
        return true;
    }
    assert(pPage->m_bCreated);
    if (!pPage->OnKillActive()) {
        return false;
    }
    if (QWidget* pageWnd = pPage->GetWindow()) {
        pageWnd->hide();
    }
    pPage->m_bActive = false;
    return true;
}

bool CWizardDialog::DestroyPage(CWizardPage* pPage) {
    if (pPage == nullptr || !pPage->m_bCreated) {
        return true;
    }
    // OnKillActive is asked here even when the page is created but not the one shown.
    if (!pPage->OnKillActive()) {
        return false;
    }
    // OnDestroyPage comes first so that the page can still use its window. Clearing m_bCreated
    // then takes the page out of the Finish and Cancel rounds.
    pPage->OnDestroyPage();
    pPage->DestroyWindow();
    pPage->m_bCreated = false;
    pPage->m_bActive = false;
    return true;
}

void CWizardDialog::EnableBack(bool bEnable) {
    EnableDlgItem(ID_WIZBACK, bEnable);
}

void CWizardDialog::EnableNext(bool bEnable) {
    EnableDlgItem(ID_WIZNEXT, bEnable);
}

void CWizardDialog::EnableFinish(bool bEnable) {
    EnableDlgItem(ID_WIZFINISH, bEnable);
}

void CWizardDialog::HideButtons() {
    for (const int nID : {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL}) {
        ShowDlgItem(nID, false);
    }
}

bool CWizardDialog::OnCommand(int nID, int nCode) {
    // Code 0 is a button click; other codes and other ids go on to the base class.
    if (nCode == 0) {
        switch (nID) {
        case ID_WIZBACK:
            OnWizardBack();
            return true;
        case ID_WIZNEXT:
            OnWizardNext();
            return true;
        case ID_WIZFINISH:
            OnWizardFinish();
            return true;
        default:
            break;
        }
    }
    return CDialog::OnCommand(nID, nCode);
}

void CWizardDialog::OnWizardBack() {
    CWizardPage* pShown = GetActivePage();
    if (pShown == nullptr) {
        return;
    }
    const int nResult = pShown->OnWizardBack();
    CWizardPage* pTarget = nullptr;
    if (nResult == -1) {
        return;
    }
    // From index 2 a result of 0 leads to page 1; from index 0 it asks for -1, GetPage returns
    // null and nothing changes.
    if (nResult == 0) {
        pTarget = GetPage(GetPageIndex(pShown) - 1);
    } else {
        pTarget = GetPageByID(nResult);
    }
    if (pTarget == nullptr || !ActivatePage(pTarget)) {
        return;
    }
    if (GetPageIndex(pTarget) == 0) {
        EnableBack(false);
    }
    // Set after the page's OnSetActive has run, so these two states replace whatever it chose for
    // Finish and Next.
    EnableFinish(false);
    EnableNext(true);
}

void CWizardDialog::OnWizardNext() {
    CWizardPage* pShown = GetActivePage();
    if (pShown == nullptr) {
        return;
    }
    const int nResult = pShown->OnWizardNext();
    CWizardPage* pTarget = nullptr;
    if (nResult == -1) {
        return;
    }
    if (nResult == 0) {
        pTarget = GetPage(GetPageIndex(pShown) + 1);
    } else {
        pTarget = GetPageByID(nResult);
    }
    if (pTarget == nullptr || !ActivatePage(pTarget)) {
        return;
    }
    // With three pages, moving from index 1 to 2 reaches GetPageCount() - 1, so Next is disabled.
    if (GetPageIndex(pTarget) == GetPageCount() - 1) {
        EnableNext(false);
    }
    EnableBack(true);
}

void CWizardDialog::Finish() {
    OnWizardFinish();
}

void CWizardDialog::OnWizardFinish() {
    if (CWizardPage* pShown = GetActivePage(); pShown != nullptr && !pShown->OnKillActive()) {
        return;
    }
    // Pages that were never shown are not asked. A refusal ends the round, but pages earlier in
    // the list have already run their OnWizardFinish.
    for (CWizardPage* pPage : m_Pages) {
        if (pPage->m_bCreated && !pPage->OnWizardFinish()) {
            return;
        }
    }
    UpdateData(true);
    EndDialog(ID_WIZFINISH);
}

void CWizardDialog::OnCancel() {
    for (CWizardPage* pPage : m_Pages) {
        if (pPage->m_bCreated && !pPage->OnQueryCancel()) {
            return;
        }
    }
    CDialog::OnCancel();
}

void CWizardDialog::OnDestroy() {
    for (CWizardPage* pPage : m_Pages) {
        // The call stays outside the assert so that the pages are still destroyed when NDEBUG
        // removes the check.
        [[maybe_unused]] const bool bDestroyed = DestroyPage(pPage);
        assert(bDestroyed && "a page refused to be destroyed with the frame");
    }
    CDialog::OnDestroy();
}
