#include "App/ConnectPageTemplate.h"

#include "App/ResourceIds.h"
#include "Wizard/DialogTemplate.h"

namespace ConnectPageResources {

// Two columns: the serial and USB groups on the left, the network group with its 2 x 2 grid of
// result boxes on the right; the USB identification status runs across the top and the two
// connection buttons sit centred at the bottom, where the status page has its Exit button.
DialogTemplate Template() {
    DialogTemplate t;
    t.nID = IDD_CONNECT_PAGE;
    t.cx = 410;
    t.cy = 271;
    t.nStyle = Dlg::Child | Dlg::Disabled;
    using K = ControlKind;
    const unsigned found = Ctl::Center | Ctl::CenterImage | Ctl::Hidden;
    const unsigned field = Ctl::Center | Ctl::CenterImage | Ctl::Sunken;
    const unsigned number = Ctl::Border | Ctl::Number;
    std::vector<ControlTemplate>& c = t.controls;
    c = {
        {IDC_CONNECTION_STATUS, K::Static, "QMD416 Connection Status", 7, 3, 396, 11,
         Ctl::Center | Ctl::CenterImage | Ctl::Border},

        // RS232
        {IDC_STATIC, K::GroupBox, "", 7, 16, 142, 110, 0},
        {IDC_RADIO_RS232, K::RadioButton, "RS232 Serial", 13, 25, 70, 10, 0},
        {IDC_FOUND_SERIAL, K::Static, "FOUND", 102, 24, 41, 12, found},
        {IDC_PORT_LIST, K::ComboBox, "", 13, 39, 40, 120, 0},
        {IDC_OPEN_PORT, K::PushButton, "Open Port", 56, 38, 43, 13, 0},
        {IDC_CLOSE_PORT, K::PushButton, "Close Port", 101, 38, 42, 13, 0},
        {IDC_FIND_SERIAL, K::PushButton, "Find Device", 13, 55, 45, 13, 0},
        {IDC_SERIAL_RESULT, K::Edit, "", 13, 71, 130, 50, Ctl::MultiLine | Ctl::ReadOnly | Ctl::Border},

        // USB
        {IDC_STATIC, K::GroupBox, "", 7, 129, 142, 122, 0},
        {IDC_RADIO_USB, K::RadioButton, "USB", 13, 138, 40, 10, 0},
        {IDC_FOUND_USB, K::Static, "FOUND", 102, 137, 41, 12, found},
        {IDC_COUNT_DEVICES, K::PushButton, "Count Devices", 13, 152, 54, 13, 0},
        {IDC_DEVICE_COUNT, K::Static, "0", 70, 153, 18, 11, field},
        {IDC_FIND_USB, K::PushButton, "Find Device", 98, 152, 45, 13, 0},
        {IDC_SELECT_DEVICE_LABEL, K::Static, "Select Device", 13, 171, 52, 9, Ctl::Right},
        {IDC_SELECTED_DEVICE, K::Static, "1", 70, 169, 18, 11, field},
        {IDC_DEVICE_SPIN, K::Spin, "", 84, 168, 12, 13, 0},
        {IDC_CLOSE_DEVICE, K::PushButton, "Close Device", 98, 168, 45, 13, 0},
        {IDC_USB_RESULT, K::Edit, "", 13, 185, 130, 60, Ctl::MultiLine | Ctl::ReadOnly | Ctl::Border},

        // Ethernet
        {IDC_STATIC, K::GroupBox, "", 153, 16, 250, 235, 0},
        {IDC_RADIO_ETHERNET, K::RadioButton, "Ethernet", 159, 25, 50, 10, 0},
        {IDC_MATCHED_ADDRESS, K::Static, "", 214, 24, 90, 12, field | Ctl::Hidden},
        {IDC_FOUND_ETHERNET, K::Static, "FOUND", 356, 24, 41, 12, found},
        {IDC_IP_LABEL, K::Static, "IP Address", 159, 41, 38, 9, 0},
        {IDC_ADDRESS_1, K::Edit, "", 198, 39, 20, 12, number},
        {IDC_ADDRESS_2, K::Edit, "", 220, 39, 20, 12, number},
        {IDC_ADDRESS_3, K::Edit, "", 242, 39, 20, 12, number},
        {IDC_ADDRESS_4, K::Edit, "", 264, 39, 20, 12, number},
        {IDC_PORT_LABEL, K::Static, "Port", 292, 41, 16, 9, 0},
        {IDC_UDP_PORT, K::Edit, "", 310, 39, 34, 12, number},
        {IDC_FIND_ETHERNET, K::PushButton, "Find Device", 351, 38, 46, 13, 0},
        {IDC_TYPE_IN_ADDRESS, K::CheckBox, "Type In IP Address", 159, 57, 90, 10, 0},
        {IDC_COPY_TO_CLIPBOARD, K::PushButton, "Copy To Clipboard", 327, 55, 70, 13, 0},
    };
    // Result boxes 1-4 in two rows of two: side caption, box, and its "Select IP" button below.
    const int columns[2] = {159, 280};
    const int rows[2] = {72, 161};
    for (int i = 0; i < 4; ++i) {
        const int x = columns[i % 2];
        const int y = rows[i / 2];
        const std::string n = std::to_string(i + 1);
        c.push_back({IDC_RESULT_CAPTION_1 + i, K::Static, "I\r\nP\r\n" + n, x, y + 26, 7, 26, Ctl::Center});
        c.push_back(
            {IDC_RESULT_1 + i, K::Static, "", x + 9, y, 109, 74, Ctl::Border | Ctl::Notify | Ctl::NoPrefix});
        c.push_back({IDC_SELECT_IP_1 + i, K::PushButton, "Select IP " + n, x + 9, y + 75, 46, 11,
                     Ctl::Hidden | Ctl::Disabled});
    }
    const std::vector<ControlTemplate> tail = {
        {IDC_CONNECT, K::PushButton, "Connect", 112, 254, 88, 16, Ctl::Hidden},
        {IDC_DO_NOT_CONNECT, K::PushButton, "Do Not Connect", 210, 254, 88, 16, 0},

        // The request interval, kept but not offered in this layout.
        {IDC_STATIC, K::GroupBox, "Spectrum Request Rate", 306, 252, 97, 19, Ctl::Hidden},
        {IDC_STATIC, K::Static, "Request Spectrum Every", 308, 259, 40, 9, Ctl::Hidden},
        {IDC_INTERVAL, K::Edit, "", 350, 258, 22, 11, number | Ctl::Hidden},
        {IDC_STATIC, K::Static, "ms", 374, 260, 8, 9, Ctl::Hidden},
        {IDC_DEFAULT_INTERVAL, K::PushButton, "Default", 383, 258, 18, 11, Ctl::Hidden},
    };
    c.insert(c.end(), tail.begin(), tail.end());
    return t;
}

// Repeated calls are harmless: a template already stored under this ID stays in place, even if its
// layout differs.
void Register() {
    if (Resources::FindTemplate(IDD_CONNECT_PAGE) == nullptr) {
        Resources::RegisterTemplate(Template());
    }
}

} // namespace ConnectPageResources
