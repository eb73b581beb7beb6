/*
 * Shows the fleet as a table and keeps three things in step: m_members, the table's rows and the
 * saved list. Row n is member n, so adding and removing change both, and Save writes the members
 * in that order. A member's Changed signal leads to ShowRow, which fills the row from its entry
 * and newest snapshot. Open keeps one status window a member in m_windows; such a window holds a
 * reference to its member, so it has to go first. FindInstruments passes what discovery found to
 * the same Add that the dialog's button uses.
 */
#include "App/FleetWindow.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "App/Accessibility.h"
#include "App/FleetStatusWindow.h"
#include "App/ResourceIds.h"
#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/InstrumentDiscovery.h"
#include "DeviceIO/UsbBackend.h"
#include "Platform/Text.h"
#include "Protocol/Ipv4Address.h"
#include "Wizard/DialogBuilder.h"

namespace {

// The lamps cell holds the seven lights as numbers (ChannelLight) under this role.
constexpr int kLightsRole = Qt::UserRole + 1;

// Draws a row of lamps over the cell, one for each number in the list under kLightsRole. ShowRow
// puts the list there and leaves the cell's own text empty.
class CLampsDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* pPainter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The base class goes first: it paints the background and the selection, which would
        // otherwise cover the lamps.
        QStyledItemDelegate::paint(pPainter, option, index);
        const QVariantList lights = index.data(kLightsRole).toList();
        if (lights.isEmpty()) {
            return;
        }
        const QRect cell = option.rect.adjusted(3, 2, -3, -2);
        // A lamp takes the cell's height or its share of the width less a gap of 2, whichever is
        // smaller, but at least 4 pixels. Seven lamps in a cell of 132 by 20: the inner rectangle
        // is 126 by 16, and 126 / 7 - 2 = 16, so each is 16 across.
        const int nSize = std::max(4, std::min(cell.height(), cell.width() / int(lights.size()) - 2));
        // The painter goes on to other cells, so its pen, brush and hints are put back at the end.
        pPainter->save();
        pPainter->setRenderHint(QPainter::Antialiasing);
        pPainter->setPen(QPen(QColor(60, 60, 60), 1));
        int x = cell.left();
        for (const QVariant& value : lights) {
            const LightRgb rgb = ChannelLightMap::Colour(static_cast<ChannelLight>(value.toInt()));
            pPainter->setBrush(QColor(rgb.r, rgb.g, rgb.b));
            pPainter->drawEllipse(QRect(x, cell.top() + (cell.height() - nSize) / 2, nSize, nSize));
            x += nSize + 2;
        }
        pPainter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int nHeight = option.fontMetrics.height();
        // The width at which paint's lamps come out as high as the text: with seven channels and a
        // font 16 high, 7 * 18 + 6 = 132. The 6 is the margin paint takes off at left and right.
        return {int(ArrayStatusLayout::kChannels) * (nHeight + 2) + 6,
                std::max(nHeight + 4, QStyledItemDelegate::sizeHint(option, index).height())};
    }
};

// Translates for the free functions here, which have no tr() of their own. The literals are marked
// with QT_TRANSLATE_NOOP so that lupdate finds them, and the context in those marks has to be the
// one given here.
QString Tr(const char* text) {
    return QCoreApplication::translate("CFleetWindow", text);
}

// The link's state as the fleet shows it.
QString LinkText(LinkState state) {
    switch (state) {
    case LinkState::Connecting:
        return Tr(QT_TRANSLATE_NOOP("CFleetWindow", "connecting"));
    case LinkState::Live:
        return Tr(QT_TRANSLATE_NOOP("CFleetWindow", "live"));
    case LinkState::Stale:
        return Tr(QT_TRANSLATE_NOOP("CFleetWindow", "stale"));
    case LinkState::Lost:
        return Tr(QT_TRANSLATE_NOOP("CFleetWindow", "lost"));
    case LinkState::Recovering:
        return Tr(QT_TRANSLATE_NOOP("CFleetWindow", "recovering"));
    }
    return {};
}

const char* InterfaceText(::Transport transport) {
    switch (transport) {
    case ::Transport::Serial:
        return "RS232";
    case ::Transport::Usb:
        return "USB";
    case ::Transport::Udp:
        return "Ethernet";
    }
    return "";
}

std::string Fixed(double value, int nDecimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", nDecimals, value);
    return text;
}

// The operator's new instrument: a name, the interface and where it is.
std::optional<FleetEntry> AskEntryDialog(QWidget* pParent) {
    QDialog dialog(pParent);
    dialog.setWindowTitle(Tr(QT_TRANSLATE_NOOP("CFleetWindow", "Add Instrument")));
    auto* pForm = new QFormLayout;
    auto* pName = new QLineEdit(&dialog);
    auto* pInterface = new QComboBox(&dialog);
    // Each item carries its Transport as a number, so the choice read back below does not depend
    // on the order or wording of the items.
    pInterface->addItem(QStringLiteral("Ethernet"), int(::Transport::Udp));
    pInterface->addItem(QStringLiteral("RS232"), int(::Transport::Serial));
    pInterface->addItem(QStringLiteral("USB"), int(::Transport::Usb));
    auto* pAddress = new QLineEdit(&dialog);
    pAddress->setPlaceholderText(Tr(QT_TRANSLATE_NOOP("CFleetWindow", "127.0.0.1, COM3 or /dev/ttyUSB0")));
    auto* pPort = new QSpinBox(&dialog);
    // The special text stands for the minimum, so 0 reads as "default" and goes into nPort as 0.
    // The range also keeps the cast to 16 bits below from losing anything.
    pPort->setRange(0, 65535);
    pPort->setSpecialValueText(Tr(QT_TRANSLATE_NOOP("CFleetWindow", "default")));
    auto* pDevice = new QSpinBox(&dialog);
    pDevice->setRange(1, 127);
    pForm->addRow(Tr(QT_TRANSLATE_NOOP("CFleetWindow", "&Name:")), pName);
    pForm->addRow(Tr(QT_TRANSLATE_NOOP("CFleetWindow", "&Interface:")), pInterface);
    pForm->addRow(Tr(QT_TRANSLATE_NOOP("CFleetWindow", "&Address or port:")), pAddress);
    pForm->addRow(Tr(QT_TRANSLATE_NOOP("CFleetWindow", "UDP p&ort:")), pPort);
    pForm->addRow(Tr(QT_TRANSLATE_NOOP("CFleetWindow", "USB &device:")), pDevice);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(pButtons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(pButtons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* pLayout = new QVBoxLayout(&dialog);
    pLayout->addLayout(pForm);
    pLayout->addWidget(pButtons);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    FleetEntry entry;
    entry.strName = pName->text().trimmed().toStdString();
    entry.transport = static_cast<::Transport>(pInterface->currentData().toInt());
    // The address is not checked here: one that ToTarget refuses still gets its row, which then
    // shows "Not open" with the reason as its tip. Fields of the other transports are stored as
    // they stand.
    entry.strAddress = pAddress->text().trimmed().toStdString();
    entry.nPort = static_cast<std::uint16_t>(pPort->value());
    entry.nUsbDevice = pDevice->value();
    // With no name given, the place serves: USB device 2 is called "USB device 2".
    if (entry.strName.empty()) {
        entry.strName = FleetList::Where(entry);
    }
    return entry;
}

std::optional<std::string> AskNameDialog(QWidget* pParent, const std::string& current) {
    bool bOk = false;
    const QString name =
        QInputDialog::getText(pParent, Tr(QT_TRANSLATE_NOOP("CFleetWindow", "Rename Instrument")),
                              Tr(QT_TRANSLATE_NOOP("CFleetWindow", "&Name:")), QLineEdit::Normal,
                              QString::fromStdString(current), &bOk);
    if (!bOk || name.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return name.trimmed().toStdString();
}

} // namespace

CFleetWindow::CFleetWindow(const CCommSettings& settings, CFleetMember::UsbBackendFactory usbBackend,
                           QWidget* pParent)
    : QWidget(pParent), m_settings(settings), m_usbBackend(std::move(usbBackend)) {
    setWindowTitle(tr("QMD416 Fleet"));
    setAccessibleName(windowTitle());
    m_askEntry = AskEntryDialog;
    m_askName = AskNameDialog;

    m_pTable = new QTableWidget(0, ColCount, this);
    m_pTable->setHorizontalHeaderLabels({tr("Name"), tr("Interface"), tr("Address"), tr("Link"),
                                         tr("Channels 1-7"), tr("Alarms"), tr("Serial No."), tr("Board °C"),
                                         tr("Detector max K"), tr("Current mA"), tr("HV1 V")});
    m_pTable->setAccessibleName(tr("Instruments"));
    m_pTable->setAccessibleDescription(
        tr("One row an instrument: its link, the seven channels' states, its alarms and values"));
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list (the arrows go through its cells), so the keyboard reaches the buttons.
    m_pTable->setTabKeyNavigation(false);
    m_pTable->verticalHeader()->setVisible(false);
    m_pTable->setItemDelegateForColumn(ColLamps, new CLampsDelegate(m_pTable));
    m_pTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    connect(m_pTable, &QTableWidget::cellDoubleClicked, this,
            [this](int nRow, int) { Open(nRow, View::Status); });

    // Two rows, the list's own buttons and the instrument's windows, so that the window fits a
    // small screen at a large scale.
    auto* pButtons = new QGridLayout;
    std::vector<QWidget*> tabOrder;
    auto button = [&](const QString& text, auto handler) {
        auto* pButton = new QPushButton(text, this);
        connect(pButton, &QPushButton::clicked, this, handler);
        // The number of buttons so far gives the place, four to a row: the sixth, Trends, has nAt
        // 5 and goes to row 1, column 1. The order of the calls below is thus both the layout and
        // the tab order.
        const int nAt = static_cast<int>(tabOrder.size());
        pButtons->addWidget(pButton, nAt / 4, nAt % 4);
        tabOrder.push_back(pButton);
        return pButton;
    };
    button(tr("&Find"), [this] { FindInstruments(); });
    button(tr("&Add..."), [this] {
        if (auto entry = m_askEntry(this)) {
            Add(*entry);
        }
    });
    // No check here for an empty selection: SelectedRow then gives -1, which Remove and Open turn
    // down.
    button(tr("&Remove"), [this] { Remove(SelectedRow()); });
    button(tr("Re&name..."), [this] {
        const int nRow = SelectedRow();
        // Needed here because Member(nRow) is used before Rename gets to check the row.
        if (nRow < 0) {
            return;
        }
        if (auto name = m_askName(this, Member(nRow).Entry().strName)) {
            Rename(nRow, *name);
        }
    });
    button(tr("&Status"), [this] { Open(SelectedRow(), View::Status); });
    button(tr("&Trends"), [this] { Open(SelectedRow(), View::Trends); });
    button(tr("A&larms"), [this] { Open(SelectedRow(), View::Alarms); });
    button(tr("S&witches"), [this] { Open(SelectedRow(), View::Switches); });
    // An empty fifth column takes the spare width, so the buttons stay together at the left.
    pButtons->setColumnStretch(4, 1);
    // Tab in reading order: the buttons, then the list.
    tabOrder.push_back(m_pTable);
    for (std::size_t i = 1; i < tabOrder.size(); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    m_pStatus = new QLabel(this);
    m_pStatus->setAccessibleName(tr("Fleet status"));
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pButtons);
    pLayout->addWidget(m_pTable);
    pLayout->addWidget(m_pStatus);
    // The size it opens at within the screen, however large its fonts.
    const QScreen* pScreen = screen();
    const QSize room = pScreen != nullptr ? pScreen->availableGeometry().size() * 9 / 10 : QSize(980, 420);
    // The layout's minimum is applied last and so wins over the other two limits. On a screen with
    // 1024 by 600 available the room is 922 by 540, and the window opens at 922 by 420 if the
    // layout fits in that.
    resize(QSize(980, 420).boundedTo(room).expandedTo(minimumSizeHint()));
}

CFleetWindow::~CFleetWindow() {
    // Windows first: the destructor of each still calls its member to give the session back.
    m_windows.clear();
    m_members.clear();
}

void CFleetWindow::LoadFromProfile() {
    std::vector<std::string> problems;
    for (const FleetEntry& entry : FleetList::Load(problems)) {
        // AddMember and not Add, so that reading the list does not write it again for every row.
        AddMember(entry);
    }
    std::string text;
    for (const std::string& problem : problems) {
        // The heading comes once, before the first problem, then "; " between them. With no
        // problems the status line is cleared.
        text += (text.empty() ? tr("Not in the list: ").toStdString() : "; ") + problem;
    }
    SetStatusText(text);
}

void CFleetWindow::Add(const FleetEntry& entry) {
    AddMember(entry);
    Save();
}

void CFleetWindow::AddMember(const FleetEntry& entry) {
    // Held by pointer, so that a member's address stays the same when the vector grows or closes
    // up; the signal's lambda and the keys of m_windows rely on it.
    m_members.push_back(std::make_unique<CFleetMember>(entry, m_settings, m_usbBackend, m_bUsbOwnThreads));
    CFleetMember* pMember = m_members.back().get();
    const int nRow = Count() - 1;
    m_pTable->insertRow(nRow);
    connect(pMember, &CFleetMember::Changed, this, [this, pMember] {
        // The row is looked up at each signal, because removing a row shifts the later ones: the
        // member in row 2 is in row 1 once row 0 is gone.
        for (int i = 0; i < Count(); ++i) {
            if (m_members[static_cast<std::size_t>(i)].get() == pMember) {
                ShowRow(i);
                return;
            }
        }
    });
    // No snapshot has come yet, so the row shows the default state, "connecting".
    ShowRow(nRow);
    pMember->Start();
}

bool CFleetWindow::Remove(int nRow) {
    if (nRow < 0 || nRow >= Count()) {
        return false;
    }
    CFleetMember* pMember = m_members[static_cast<std::size_t>(nRow)].get();
    // The window goes before the member it refers to; erase does nothing when there is none. The
    // member's destructor then closes the session and, for USB on its own thread, waits for that
    // thread to end.
    m_windows.erase(pMember);
    m_members.erase(m_members.begin() + nRow);
    m_pTable->removeRow(nRow);
    Save();
    return true;
}

bool CFleetWindow::Rename(int nRow, const std::string& strName) {
    if (nRow < 0 || nRow >= Count() || strName.empty()) {
        return false;
    }
    Member(nRow).Rename(strName);
    ShowRow(nRow);
    Save();
    return true;
}

std::vector<FleetEntry> CFleetWindow::Entries() const {
    std::vector<FleetEntry> entries;
    for (const auto& pMember : m_members) {
        entries.push_back(pMember->Entry());
    }
    return entries;
}

void CFleetWindow::Save() const {
    FleetList::Save(Entries());
}

int CFleetWindow::SelectedRow() const {
    const auto rows = m_pTable->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void CFleetWindow::SetStatusText(const std::string& text) {
    m_pStatus->setText(QString::fromStdString(text));
}

std::string CFleetWindow::StatusText() const {
    return m_pStatus->text().toStdString();
}

CFleetStatusWindow* CFleetWindow::StatusWindow(int nRow) const {
    if (nRow < 0 || nRow >= Count()) {
        return nullptr;
    }
    // Unlike the operator[] in Open, find adds no empty entry. The window returned may be one that
    // has been closed; IsOpen tells.
    const auto it = m_windows.find(m_members[static_cast<std::size_t>(nRow)].get());
    return it == m_windows.end() ? nullptr : it->second.get();
}

CFleetStatusWindow* CFleetWindow::Open(int nRow, View view) {
    if (nRow < 0 || nRow >= Count()) {
        return nullptr;
    }
    CFleetMember& member = Member(nRow);
    // The first use puts in an empty pointer, filled right after. A window the operator has closed
    // stays in the map and is shown again by Show, so a member does not get a second one over the
    // same session.
    auto& pWindow = m_windows[&member];
    if (!pWindow) {
        pWindow = std::make_unique<CFleetStatusWindow>(member);
    }
    if (!pWindow->Show()) {
        return nullptr;
    }
    CQMD416Page& page = pWindow->StatusPage();
    switch (view) {
    case View::Status:
        break;
    case View::Trends:
        // Sent as a click on the page's own button, so the page opens the view by its usual path.
        page.OnCommand(IDC_TRENDS, BN_CLICKED);
        break;
    case View::Alarms:
        page.OnCommand(IDC_ALARMS, BN_CLICKED);
        break;
    case View::Switches:
        page.OnCommand(IDC_SWITCHES, BN_CLICKED);
        break;
    }
    return pWindow.get();
}

void CFleetWindow::ShowRow(int nRow) {
    // The table is tested too, since AddMember puts a member in m_members before it inserts the
    // row.
    if (nRow < 0 || nRow >= Count() || nRow >= m_pTable->rowCount()) {
        return;
    }
    const CFleetMember& member = Member(nRow);
    const FleetEntry& entry = member.Entry();
    const FleetSnapshot& snap = member.Snapshot();
    // Makes the item at first use and afterwards writes only what differs, since each new snapshot
    // brings the whole row here again. Called without a tip, it clears the old one.
    auto set = [&](int nColumn, const std::string& text, const std::string& tip = {}) {
        QTableWidgetItem* pItem = m_pTable->item(nRow, nColumn);
        if (pItem == nullptr) {
            pItem = new QTableWidgetItem;
            m_pTable->setItem(nRow, nColumn, pItem);
        }
        const QString value = QString::fromStdString(text);
        if (pItem->text() != value) {
            pItem->setText(value);
        }
        const QString tipValue = QString::fromStdString(tip);
        if (pItem->toolTip() != tipValue) {
            pItem->setToolTip(tipValue);
        }
        return pItem;
    };
    set(ColName, entry.strName);
    set(ColInterface, InterfaceText(entry.transport));
    set(ColAddress, FleetList::Where(entry));
    // Tells a failed open from a start that has no result yet: both have bOpen false, but only the
    // first has a reason. The reason goes in the tip.
    const std::string state = !snap.bOpen && !snap.strProblem.empty() ? tr("Not open").toStdString()
                                                                      : LinkText(snap.state).toStdString();
    set(ColLink, state, snap.strProblem);

    QVariantList lights;
    for (const ChannelLight light : snap.lights) {
        lights.push_back(int(light));
    }
    // The lamps read as the status page's: each channel's state as the table names it.
    const bool bDark = !snap.bHasStatus || snap.state == LinkState::Lost;
    const std::vector<QString> names = Accessibility::LampNames(snap.strTable, bDark, snap.marks);
    const QString words = QStringList(names.begin(), names.end()).join(QStringLiteral("; "));
    // The cell's text stays empty, so the words go under AccessibleTextRole, where a screen reader
    // finds what the colours alone would not tell it.
    QTableWidgetItem* pLamps = set(ColLamps, "");
    if (pLamps->data(kLightsRole).toList() != lights) {
        pLamps->setData(kLightsRole, lights);
    }
    if (pLamps->data(Qt::AccessibleTextRole).toString() != words) {
        pLamps->setData(Qt::AccessibleTextRole, words);
    }
    set(ColAlarms, snap.bHasStatus ? std::to_string(snap.nAlarms) : std::string());
    set(ColSerial, snap.bHasStatus ? std::to_string(snap.nSerialNumber) : entry.strSerialNumber);
    set(ColBoardTemp, snap.bHasStatus ? std::to_string(snap.nBoardTemp) : std::string());
    set(ColDetectorTemp, snap.bHasStatus ? Fixed(snap.fMaxDetectorTemp, 1) : std::string());
    set(ColCurrent, snap.bHasStatus ? std::to_string(snap.nCurrent) : std::string());
    set(ColHv1, snap.bHasStatus ? std::to_string(snap.nHv1Setting) : std::string());
}

int CFleetWindow::FindInstruments(int nWaitMs) {
    std::vector<FleetEntry> found;
    const std::vector<FleetEntry> known = Entries();
    // Two entries are the same when transport and Where agree; neither the name nor the serial
    // number counts.
    auto isKnown = [&known](const FleetEntry& candidate) {
        for (const FleetEntry& entry : known) {
            if (entry.transport == candidate.transport &&
                FleetList::Where(entry) == FleetList::Where(candidate)) {
                return true;
            }
        }
        return false;
    };

    // The network by broadcast, every serial port that opens as a terminal and is not in the list
    // yet, and every USB device not held by a fleet session, all at once.
    DiscoveryRequest request;
    request.network = DiscoveryRequest::Network::Broadcast;
    for (const int nPort : CComPortNames::EnumeratePorts(m_settings.m_strPortFolder)) {
        FleetEntry candidate;
        candidate.transport = ::Transport::Serial;
        candidate.strAddress = CComPortNames::PortName(nPort);
        if (!isKnown(candidate)) {
            request.serialPorts.push_back(nPort);
        }
    }
    request.bUsb = true;
    request.usbBackend = m_usbBackend;
    // isKnown is captured by reference, so the request must not be used after this method returns.
    request.skipUsb = [&isKnown](int nDevice) {
        FleetEntry candidate;
        candidate.transport = ::Transport::Usb;
        candidate.nUsbDevice = nDevice;
        return isKnown(candidate);
    };
    request.timing.nRetries = 0;
    request.timing.nTimeoutMs = nWaitMs;
    // The ports and devices are closed again when Run returns, before the fleet's sessions open them.
    const DiscoveryResult result = CInstrumentDiscovery(m_settings).Run(request);

    for (const FoundInstrument& instrument : result.found) {
        if (!instrument.match.bIsQmd416) {
            continue;
        }
        FleetEntry candidate;
        candidate.transport = instrument.how;
        if (instrument.how == ::Transport::Udp) {
            // nPort stays 0, which stands for the port of the settings.
            candidate.strAddress = FormatIpv4(instrument.dwAddress);
        } else if (instrument.how == ::Transport::Serial) {
            candidate.strAddress = CComPortNames::PortName(instrument.nSerialPort);
        } else {
            candidate.nUsbDevice = instrument.nUsbDevice;
        }
        candidate.strSerialNumber = instrument.match.strSerialNumber;
        candidate.strName = "QMD416 S/N " + candidate.strSerialNumber;
        // Serial ports and USB devices already listed were left out of the request, but a
        // broadcast can be answered by listed instruments too, so the network alone needs the test
        // here.
        if (instrument.how != ::Transport::Udp || !isKnown(candidate)) {
            found.push_back(candidate);
        }
    }
    // The last network report takes the place of the count in the status line. Instruments found
    // are added all the same, and their number is still returned.
    const std::string strSendError =
        result.networkReports.empty() ? std::string() : result.networkReports.back().text;
    for (const FleetEntry& entry : found) {
        Add(entry);
    }
    SetStatusText(
        strSendError.empty()
            ? tr("Found %n new instrument(s)", nullptr, static_cast<int>(found.size())).toStdString()
            : strSendError);
    return static_cast<int>(found.size());
}
