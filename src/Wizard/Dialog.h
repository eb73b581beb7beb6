#pragma once
// The dialog class the wizard, its pages and the About box derive from. The object lives
// independently of its window: the window is built from a dialog template when the dialog runs
// modally (DoModal) or is created as a child (Create), and destroyed again with DestroyWindow.
// Controls are addressed by their template ids; commands arrive at OnCommand.

#include <QPointer>
#include <QWidget>
#include <map>
#include <string>

struct DialogTemplate;
class CDialogBuilder;

class CDialog {
public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    explicit CDialog(int nTemplateID, CDialog* pParent = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Builds the window, runs OnInitDialog and the modal loop; returns the EndDialog result, or
    // -1 when the window could not be built. The window is destroyed before returning.
    int DoModal();
    // Builds the window as a child of the parent dialog's window and runs OnInitDialog.
    bool Create(int nTemplateID, CDialog* pParent);
    // OnDestroy, then the window goes; the object stays.
    void DestroyWindow();
    void EndDialog(int nResult);

    bool IsWindow() const { return !m_pWnd.isNull(); }
    QWidget* GetWindow() const { return m_pWnd.data(); }
    CDialog* GetParent() const { return m_pParentDlg; }
    int GetTemplateID() const { return m_nTemplateID; }

    // Controls by id (the first one created with that id).
    QWidget* GetDlgItem(int nID) const;
    // The keyboard's Tab order through these controls, in this order (the others keep theirs).
    void SetTabOrder(std::initializer_list<int> ids);
    void SetDlgItemText(int nID, const std::string& text);
    std::string GetDlgItemText(int nID) const;
    void ShowDlgItem(int nID, bool bShow);
    void EnableDlgItem(int nID, bool bEnable);
    bool IsDlgItemVisible(int nID) const;
    bool IsDlgItemEnabled(int nID) const;
    void CheckDlgButton(int nID, int nCheck);
    int IsDlgButtonChecked(int nID) const;

    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    void CenterWindow();

    // Repeating timer with an id; ticks arrive at OnTimer. Returns false without a window.
    bool SetTimer(int nIDEvent, int nElapse);
    void KillTimer(int nIDEvent);

    // Data exchange between members and controls: save direction true reads the controls.
    bool UpdateData(bool bSaveAndValidate = true);

    // Dispatches a command from a control (or the keyboard); false when nobody handled it.
    virtual bool OnCommand(int nID, int nCode = 0);

protected:
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnDestroy() {}
    virtual void OnTimer(int /*nIDEvent*/) {}
    virtual void DoDataExchange(bool /*bSaveAndValidate*/) {}

    // Pixel rectangle of dialog units in this dialog's template font.
    QRect DialogUnitsToPixels(int x, int y, int cx, int cy) const;

private:
    friend class CDialogWindow;
    friend class CDialogChildWindow;
    QWidget* Build(const DialogTemplate& tmpl, QWidget* parentWidget, bool bChild);

    int m_nTemplateID;
    CDialog* m_pParentDlg;
    QPointer<QWidget> m_pWnd;
    std::map<int, QPointer<QWidget>> m_controls;
    std::map<int, QPointer<QObject>> m_timers;
    QSize m_baseUnits;
    bool m_bModal = false;
    bool m_bEndRequested = false;
    int m_nModalResult = -1;
};
