#pragma once
// The instrument's six switches, reached from the status page's "Switches": each with its
// own label, its read-back state (on dark green, off red, as the switch labels show it)
// and a button that switches it the other way. The page does the switching (and asks before the
// high voltage goes on); this window only shows and forwards.

#include <QDialog>
#include <array>
#include <functional>
#include <string>

#include "Protocol/SwitchStates.h"

class QLabel;
class QPushButton;

class CSwitchesDlg : public QDialog {
public:
    using States = std::function<const CSwitchStates*()>;
    using Toggle = std::function<void(std::size_t nIndex)>;

    // `labels` in the order of the switch states; `states` is read at every Refresh, `toggle` is
    // called with the switch's index when its button is pressed.
    CSwitchesDlg(const std::array<std::string, kSwitchCount>& labels, States states, Toggle toggle,
                 QWidget* pParent = nullptr);

    // Shows the states as last read back.
    void Refresh();
    // One line under the switches: what the last switching did.
    void SetMessage(const std::string& text);

    QPushButton* ToggleButton(std::size_t nIndex) const { return m_buttons.at(nIndex); }
    QLabel* StateLabel(std::size_t nIndex) const { return m_states.at(nIndex); }
    std::string Message() const;

    static constexpr const char* kTitle = QT_TRANSLATE_NOOP("CSwitchesDlg", "Switches");

private:
    States m_statesOf;
    std::array<std::string, kSwitchCount> m_labels; // the rows' captions (Windows-1252)
    std::array<QLabel*, kSwitchCount> m_states{};
    std::array<QPushButton*, kSwitchCount> m_buttons{};
    QLabel* m_pMessage = nullptr;
};
