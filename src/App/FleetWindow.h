#pragma once
// The fleet window: every instrument of the profile's list (or found on the three interfaces) in
// one table — its link state, the seven channel lamps, its alarm count, serial number and a few
// values, refreshed after each poll — with Find, Add, Remove and Rename, and for the selected one
// its status page, trends, alarms and switches, each instrument in windows of its own.

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/FleetList.h"
#include "App/FleetMember.h"

class QPushButton;
class QTableWidget;
class CFleetStatusWindow;

class CFleetWindow : public QWidget {
    Q_OBJECT

public:
    enum Column {
        ColName,
        ColInterface,
        ColAddress,
        ColLink,
        ColLamps,
        ColAlarms,
        ColSerial,
        ColBoardTemp,
        ColDetectorTemp,
        ColCurrent,
        ColHv1,
        ColCount
    };
    // What the status window opens with.
    enum class View { Status, Trends, Alarms, Switches };

    // `settings` stays the base of every instrument's own settings; `usbBackend` makes each USB
    // instrument's access (the libusb one when empty).
    CFleetWindow(const CCommSettings& settings, CFleetMember::UsbBackendFactory usbBackend,
                 QWidget* pParent = nullptr);
    ~CFleetWindow() override;

    // The profile's list; problems with it are shown in the window's status line.
    void LoadFromProfile();
    void Add(const FleetEntry& entry);
    bool Remove(int nRow);
    bool Rename(int nRow, const std::string& strName);
    // Searches the serial ports, the network (broadcast) and the USB bus and adds what is not in
    // the list yet.
    // Returns how many were added.
    int FindInstruments(int nWaitMs = 1000);
    // Opens the view of instrument `nRow` in its window (the same window when it is open).
    CFleetStatusWindow* Open(int nRow, View view);

    int Count() const { return static_cast<int>(m_members.size()); }
    CFleetMember& Member(int nRow) { return *m_members.at(static_cast<std::size_t>(nRow)); }
    CFleetStatusWindow* StatusWindow(int nRow) const;
    QTableWidget& Table() const { return *m_pTable; }
    std::string StatusText() const;

    // USB sessions added from now on stay on the window's thread (what their own threads save is
    // measured against that); on by default.
    void SetUsbOnOwnThreads(bool bOn) { m_bUsbOwnThreads = bOn; }

    // Asks for a new entry (Add) or a name (Rename); tests give their own.
    std::function<std::optional<FleetEntry>(QWidget*)> m_askEntry;
    std::function<std::optional<std::string>(QWidget*, const std::string&)> m_askName;

private:
    void AddMember(const FleetEntry& entry);
    void ShowRow(int nRow);
    void Save() const;
    int SelectedRow() const;
    void SetStatusText(const std::string& text);
    std::vector<FleetEntry> Entries() const;

    CCommSettings m_settings;
    CFleetMember::UsbBackendFactory m_usbBackend;
    bool m_bUsbOwnThreads = true;
    std::vector<std::unique_ptr<CFleetMember>> m_members;
    std::map<const CFleetMember*, std::unique_ptr<CFleetStatusWindow>> m_windows;
    QTableWidget* m_pTable = nullptr;
    class QLabel* m_pStatus = nullptr;
};
