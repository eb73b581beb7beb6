#include "App/AboutDlg.h"

#include "App/Resources.h"
#include "Controls/VersionInfo.h"

CAboutDlg::CAboutDlg(CDialog* pParent) : CDialog(AppResources::IDD_ABOUTBOX, pParent) {
    AppResources::Register();
}

bool CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    const CVersionInfo version;
    SetDlgItemText(1035, version.GetProductName());
    SetDlgItemText(1036, version.m_strFileName + " " + version.GetProductVersion());
    SetDlgItemText(1037, CVersionInfo::GetBuildDate() + " " + CVersionInfo::GetBuildTime());
    SetDlgItemText(1034, version.GetLegalCopyright());
    SetDlgItemText(1038, m_strExtraText);
    return true;
}
