/*
 * Fills the About box from the program's version information while the dialog opens. The extra
 * text is put into its control at that moment, so SetExtraText has to be called before the dialog
 * is shown.
 */
#include "App/AboutDlg.h"

#include "App/ResourceIds.h"
#include "App/Resources.h"
#include "Controls/VersionInfo.h"

CAboutDlg::CAboutDlg(CDialog* pParent) : CDialog(IDD_ABOUTBOX, pParent) {
    AppResources::Register();
}

bool CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    const CVersionInfo version;
    SetDlgItemText(IDC_PRODUCT_NAME, version.GetProductName());
    SetDlgItemText(IDC_PRODUCT_VERSION, version.m_strFileName + " " + version.GetProductVersion());
    SetDlgItemText(IDC_BUILD_DATE, CVersionInfo::GetBuildDate() + " " + CVersionInfo::GetBuildTime());
    SetDlgItemText(IDC_COPYRIGHT, version.GetLegalCopyright());
    SetDlgItemText(IDC_EXTRA_TEXT, m_strExtraText);
    return true;
}
