/*
 * Gives a dialog object a Qt window for as long as it needs one and routes input back to the
 * object. DoModal and Create look up a template and call Build, which makes the window, fills the
 * id-to-control map and hands the builder a callback into OnCommand. Button clicks and the frame's
 * Enter, Escape and close box meet there, and OnOK or OnCancel lead on to EndDialog. The window
 * keeps a raw pointer to its dialog, so Detach has to run before the window is deleted. The dialog
 * holds window, controls and timers through QPointers, which turn null if Qt deletes them first.
 */
#include "Wizard/Dialog.h"

#include "Platform/Text.h"
#include "Wizard/DialogBuilder.h"
#include "Wizard/DialogTemplate.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {
// The title as the program set it (Windows-1252 bytes, one a character).
const char* const kRawTitle = "qmd416RawTitle";
} // namespace

// The top-level window of a dialog: routes the keyboard's Enter and Escape and the close box into
// commands, as the old dialogs did.
class CDialogWindow : public QDialog {
public:
    CDialogWindow(CDialog* pOwner, QWidget* parent) : QDialog(parent), m_pOwner(pOwner) {}
    void Detach() { m_pOwner = nullptr; }

    void reject() override {
        // QDialog::reject is not called, so the window stays open unless the command leads to
        // EndDialog. After Detach there is no owner to tell and nothing happens.
        if (m_pOwner != nullptr) {
            m_pOwner->OnCommand(CDialog::IDCANCEL);
        }
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event keeps Qt from closing the window by itself; reject turns the request
        // into IDCANCEL, which an overridden OnCancel may decline.
        event->ignore();
        reject();
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            reject();
            return;
        }
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_pOwner != nullptr) {
            // A focused push button is the default while it has the focus; otherwise the template's
            // default button; otherwise the OK command.
            if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused && focused->isEnabled()) {
                focused->click();
                return;
            }
            // The search covers the whole widget tree, so buttons of embedded pages count too.
            // isVisible is false for a button on a hidden page, which leaves that page's default
            // button out.
            const auto buttons = findChildren<QPushButton*>();
            for (QPushButton* button : buttons) {
                if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                    button->click();
                    return;
                }
            }
            m_pOwner->OnCommand(CDialog::IDOK);
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    CDialog* m_pOwner;
};

// The window of a child dialog (a wizard page). Enter inside it is the page's own OK command, which
// the program's pages leave empty, as it is for a page in the old framework; only a focused push
// button lets it through, so that the frame presses it. Passed on to the frame, Enter in an edit
// field or on a radio button ended the whole wizard as cancelled.
class CDialogChildWindow : public QWidget {
public:
    CDialogChildWindow(CDialog* pOwner, QWidget* parent) : QWidget(parent), m_pOwner(pOwner) {}
    void Detach() { m_pOwner = nullptr; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool bEnter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (!bEnter || m_pOwner == nullptr || qobject_cast<QPushButton*>(focusWidget()) != nullptr) {
            QWidget::keyPressEvent(event);
            return;
        }
        // Accepting the key stops it from travelling on to the parent widget. OnOK is called
        // directly, so the page's OnCommand does not see this Enter.
        event->accept();
        m_pOwner->OnOK();
    }

private:
    CDialog* m_pOwner;
};

CDialog::CDialog(int nTemplateID, CDialog* pParent) : m_nTemplateID(nTemplateID), m_pParentDlg(pParent) {}

CDialog::~CDialog() {
    // The derived part is gone already, so its OnDestroy cannot run here; owners destroy first.
    if (auto* window = dynamic_cast<CDialogWindow*>(m_pWnd.data())) {
        window->Detach();
    }
    if (auto* window = dynamic_cast<CDialogChildWindow*>(m_pWnd.data())) {
        window->Detach();
    }
    // If a parent window has already deleted this one, the QPointer is null, and the casts above
    // and this delete do nothing. Timers are children of the window and go with it.
    delete m_pWnd.data();
}

// Overwrites m_pWnd without looking at its old value, so callers check IsWindow first. The builder
// is a local; the font's base units are kept in m_baseUnits because DialogUnitsToPixels needs them
// later.
QWidget* CDialog::Build(const DialogTemplate& tmpl, QWidget* parentWidget, bool bChild) {
    const CDialogBuilder builder(tmpl);
    QWidget* window = nullptr;
    if (bChild) {
        window = new CDialogChildWindow(this, parentWidget);
    } else {
        auto* dialog = new CDialogWindow(this, parentWidget);
        // CustomizeWindowHint switches off the default title bar buttons, so the close and
        // minimize buttons appear only if the template's style adds them below.
        Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (tmpl.nStyle & Dlg::SysMenu) {
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        }
        if (tmpl.nStyle & Dlg::MinimizeBox) {
            flags |= Qt::WindowMinimizeButtonHint;
        }
        if ((tmpl.nStyle & Dlg::AppWindow) && parentWidget == nullptr) {
            // Qt::Dialog contains the Qt::Window bit, so clearing it removes both and Window has
            // to be put back.
            flags = (flags & ~Qt::Dialog) | Qt::Window;
        }
        dialog->setWindowFlags(flags);
        // Latin-1 maps each byte to the character of the same number and back, so GetWindowText
        // returns the exact bytes. The visible title below is decoded with FromAnsi instead.
        dialog->setProperty(kRawTitle, QString::fromLatin1(tmpl.strCaption.data(),
                                                           static_cast<qsizetype>(tmpl.strCaption.size())));
        dialog->setWindowTitle(
            Platform::Translated(CDialogBuilder::kTextContext, Platform::FromAnsi(tmpl.strCaption)));
        dialog->setSizeGripEnabled(false);
        window = dialog;
    }
    m_pWnd = window;
    m_controls.clear();
    m_baseUnits = builder.BaseUnits();
    window->setFont(builder.Font());
    if (bChild) {
        window->resize(builder.ClientSize());
    } else {
        window->setFixedSize(builder.ClientSize());
    }
    // Setting an edit's initial text already fires its change signal, so OnCommand can run here,
    // before OnInitDialog and before that control is in m_controls. GetDlgItem then returns null
    // for its id.
    builder.CreateControls(
        window, [this](int nID, int nCode) { OnCommand(nID, nCode); },
        [this](const ControlTemplate& c, QWidget* control) {
            // Controls with id -1 cannot be looked up. With a repeated id the first control keeps
            // the entry, though the later ones still send commands under that id.
            if (c.nID != -1 && m_controls.find(c.nID) == m_controls.end()) {
                m_controls[c.nID] = control;
            }
        });
    return window;
}

int CDialog::DoModal() {
    const DialogTemplate* tmpl = Resources::FindTemplate(m_nTemplateID);
    if (tmpl == nullptr || IsWindow()) {
        return -1;
    }
    QWidget* owner = m_pParentDlg != nullptr ? m_pParentDlg->GetWindow() : nullptr;
    auto* dialog = static_cast<CDialogWindow*>(Build(*tmpl, owner, false));
    dialog->setEnabled(!(tmpl->nStyle & Dlg::Disabled));
    // These are reset before OnInitDialog so that an EndDialog called from inside it is
    // remembered.
    m_bModal = true;
    m_bEndRequested = false;
    m_nModalResult = -1;
    OnInitDialog();
    // If OnInitDialog has already ended the dialog, exec must not run: it would show the window
    // again and wait for a second ending.
    if (!m_bEndRequested && IsWindow()) {
        dialog->setModal(true);
        dialog->exec();
    }
    m_bModal = false;
    DestroyWindow();
    return m_nModalResult;
}

bool CDialog::Create(int nTemplateID, CDialog* pParent) {
    const DialogTemplate* tmpl = Resources::FindTemplate(nTemplateID);
    if (tmpl == nullptr || IsWindow() || pParent == nullptr || !pParent->IsWindow()) {
        return false;
    }
    // Stored only after the checks, so a refused call leaves the object as it was.
    m_nTemplateID = nTemplateID;
    m_pParentDlg = pParent;
    QWidget* window = Build(*tmpl, pParent->GetWindow(), true);
    window->setEnabled(!(tmpl->nStyle & Dlg::Disabled));
    window->setVisible(tmpl->nStyle & Dlg::Visible);
    OnInitDialog();
    return true;
}

void CDialog::DestroyWindow() {
    if (!IsWindow()) {
        return;
    }
    // OnDestroy runs while window and controls still exist, so an override can read them. It must
    // not call DestroyWindow itself, as IsWindow is still true and the call would recurse.
    OnDestroy();
    for (auto& [id, timer] : m_timers) {
        delete timer.data();
    }
    m_timers.clear();
    QWidget* window = m_pWnd.data();
    if (auto* dialog = dynamic_cast<CDialogWindow*>(window)) {
        dialog->Detach();
    }
    if (auto* child = dynamic_cast<CDialogChildWindow*>(window)) {
        child->Detach();
    }
    // Cleared before the delete, so that code reached while the window is being torn down finds no
    // window and no controls.
    m_pWnd = nullptr;
    m_controls.clear();
    delete window;
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    m_bEndRequested = true;
    // Ends the loop in DoModal, which then destroys the window and returns m_nModalResult. For a
    // child dialog m_bModal is false, so the result is recorded and the window stays.
    if (auto* dialog = dynamic_cast<QDialog*>(m_pWnd.data()); dialog && m_bModal) {
        dialog->done(nResult);
    }
}

bool CDialog::OnCommand(int nID, int nCode) {
    // Code 0 is what the keyboard routes pass by default. An override that does not hand IDOK and
    // IDCANCEL on to this method loses the way to OnOK and OnCancel.
    if (nCode != 0) {
        return false;
    }
    if (nID == IDOK) {
        OnOK();
        return true;
    }
    if (nID == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

void CDialog::OnOK() {
    if (UpdateData(true)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// The result is true whatever DoDataExchange does, since that returns nothing; a dialog that wants
// to refuse OK has to override OnOK.
bool CDialog::UpdateData(bool bSaveAndValidate) {
    DoDataExchange(bSaveAndValidate);
    return true;
}

void CDialog::SetTabOrder(std::initializer_list<int> ids) {
    QWidget* pPrevious = nullptr;
    for (const int nID : ids) {
        QWidget* pControl = GetDlgItem(nID);
        // An unknown id is skipped without breaking the chain: for 10, 11, 12 with 11 missing, 10
        // is linked to 12.
        if (pControl == nullptr) {
            continue;
        }
        if (pPrevious != nullptr) {
            QWidget::setTabOrder(pPrevious, pControl);
        }
        pPrevious = pControl;
    }
}

QWidget* CDialog::GetDlgItem(int nID) const {
    const auto it = m_controls.find(nID);
    return it == m_controls.end() ? nullptr : it->second.data();
}

void CDialog::SetDlgItemText(int nID, const std::string& text) {
    CDialogBuilder::SetControlText(GetDlgItem(nID), text);
}

std::string CDialog::GetDlgItemText(int nID) const {
    return CDialogBuilder::GetControlText(GetDlgItem(nID));
}

void CDialog::ShowDlgItem(int nID, bool bShow) {
    if (QWidget* control = GetDlgItem(nID)) {
        control->setVisible(bShow);
    }
}

void CDialog::EnableDlgItem(int nID, bool bEnable) {
    if (QWidget* control = GetDlgItem(nID)) {
        control->setEnabled(bEnable);
    }
}

bool CDialog::IsDlgItemVisible(int nID) const {
    const QWidget* control = GetDlgItem(nID);
    // isHidden reflects the control's own state, so a control on a page that is not showing still
    // counts as visible. IsDlgItemEnabled differs: it is false when the whole window is disabled.
    return control != nullptr && !control->isHidden();
}

bool CDialog::IsDlgItemEnabled(int nID) const {
    const QWidget* control = GetDlgItem(nID);
    return control != nullptr && control->isEnabled();
}

void CDialog::CheckDlgButton(int nID, int nCheck) {
    if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(nID)); button && button->isCheckable()) {
        // setChecked does not emit clicked, so no command comes back to OnCommand.
        button->setChecked(nCheck != 0);
    }
}

int CDialog::IsDlgButtonChecked(int nID) const {
    const auto* button = qobject_cast<const QAbstractButton*>(GetDlgItem(nID));
    return button != nullptr && button->isChecked() ? 1 : 0;
}

// The title is shown in the chosen language and read back as the program set it.
void CDialog::SetWindowText(const std::string& text) {
    if (IsWindow()) {
        m_pWnd->setProperty(kRawTitle, QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
        m_pWnd->setWindowTitle(Platform::Translated(CDialogBuilder::kTextContext, Platform::FromAnsi(text)));
    }
}

std::string CDialog::GetWindowText() const {
    if (!IsWindow()) {
        return {};
    }
    const QVariant raw = m_pWnd->property(kRawTitle);
    // A child window gets no raw title from Build, so its window title is used until SetWindowText
    // stores one.
    return raw.isValid() ? raw.toString().toLatin1().toStdString() : Platform::ToAnsi(m_pWnd->windowTitle());
}

void CDialog::CenterWindow() {
    if (!IsWindow() || !m_pWnd->isWindow()) {
        return;
    }
    QRect area;
    if (const QWidget* owner = m_pWnd->parentWidget()) {
        area = owner->window()->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        QRect frame = m_pWnd->frameGeometry();
        // For an area of 1920 by 1080 at the origin and a frame of 400 by 300, the centre is (959,
        // 539) and the window goes to (760, 390).
        frame.moveCenter(area.center());
        m_pWnd->move(frame.topLeft());
    }
}

bool CDialog::SetTimer(int nIDEvent, int nElapse) {
    if (!IsWindow()) {
        return false;
    }
    // An id has one timer at most; setting it again replaces the old one.
    KillTimer(nIDEvent);
    auto* timer = new QTimer(m_pWnd.data());
    QObject::connect(timer, &QTimer::timeout, timer, [this, nIDEvent] { OnTimer(nIDEvent); });
    // A QTimer with interval 0 would fire on every pass of the event loop, so 0 and negative
    // values become 1 ms.
    timer->start(std::max(nElapse, 1));
    m_timers[nIDEvent] = timer;
    return true;
}

void CDialog::KillTimer(int nIDEvent) {
    const auto it = m_timers.find(nIDEvent);
    if (it != m_timers.end()) {
        delete it->second.data();
        m_timers.erase(it);
    }
}

QRect CDialog::DialogUnitsToPixels(int x, int y, int cx, int cy) const {
    const int bx = m_baseUnits.width();
    const int by = m_baseUnits.height();
    // Adds half the divisor away from zero before dividing, to round like the builder: 50 units at
    // width 7 give (350 + 2) / 4 = 88. It needs base units from an earlier Build.
    auto mul = [](int v, int b, int d) { return (v * b + (v >= 0 ? d / 2 : -d / 2)) / d; };
    return {mul(x, bx, 4), mul(y, by, 8), mul(cx, bx, 4), mul(cy, by, 8)};
}
