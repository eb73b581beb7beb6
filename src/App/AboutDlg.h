#pragma once
// The About box: product name, program name and version, build date and time, legal notice, and
// an extra text the main dialog supplies (the instrument's status summary once one arrived).

#include "Wizard/Dialog.h"

#include <string>

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(CDialog* pParent = nullptr);

    void SetExtraText(const std::string& text) { m_strExtraText = text; }

    std::string m_strExtraText;

protected:
    bool OnInitDialog() override;
};
