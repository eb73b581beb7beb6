/*
 * Builds a page whose template id is also its initial m_nDialogID.
 */
#include "Wizard/WizardPage.h"

CWizardPage::CWizardPage(int nTemplateID, CDialog* pParent)
    : CDialog(nTemplateID, pParent), m_nDialogID(nTemplateID) {}
