#include "App/StatusPageTemplate.h"

#include "App/ProductPictures.h"
#include "App/ResourceIds.h"
#include "Wizard/DialogTemplate.h"

namespace StatusPageResources {

DialogTemplate Template() {
    DialogTemplate t;
    t.nID = IDD_STATUS_PAGE;
    t.cx = 410;
    t.cy = 271;
    t.nStyle = Dlg::Child | Dlg::Disabled;
    using K = ControlKind;
    // The bordered one-line fields centre their text vertically as well: the substitute face is
    // shorter than the box.
    const unsigned button = Ctl::MultiLine;
    const unsigned switchLabel = Ctl::Center | Ctl::CenterImage | Ctl::Sunken | Ctl::Notify | Ctl::Hidden;
    t.controls = {
        {IDC_STATUS_GROUP, K::GroupBox, "", 7, 3, 391, 262, Ctl::Transparent},
        {IDC_STATUS_LINE, K::Static, "", 8, 254, 309, 10, Ctl::Center | Ctl::CenterImage | Ctl::Border},
        {IDC_BOARD_TEMP_LABEL, K::Static,
         "Board Temp.\xB0"
         "C",
         9, 225, 55, 10, Ctl::Center | Ctl::Transparent | Ctl::Hidden},
        {IDC_BOARD_TEMP, K::Static, "", 67, 224, 30, 10, Ctl::Center | Ctl::Border | Ctl::Hidden},
        {IDC_SERIAL_NUMBER, K::Static, "IDC_SERIAL_NUMBER", 139, 29, 134, 10, Ctl::Center | Ctl::Transparent},
        {IDC_TITLE, K::Static, "QMD416", 166, 12, 76, 12, Ctl::Center | Ctl::Transparent},
        {IDC_PICTURE_FRONT, K::Picture, "", 14, 12, 61, 28, 0, IDB_ARRAY_FRONT},
        {IDC_PICTURE_SIDE, K::Picture, "", 326, 12, 65, 28, 0, IDB_ARRAY_SIDE},
        {IDC_EXIT, K::PushButton, "Exit", 145, 223, 119, 28, Ctl::OwnerDraw},
        {IDC_ADVANCED, K::PushButton, "Advanced", 321, 234, 44, 15, Ctl::Hidden},
        {IDC_STATUS_DISPLAY, K::Edit, "", 76, 44, 275, 170, Ctl::MultiLine | Ctl::VScroll | Ctl::Border},
        {IDC_REFRESH, K::PushButton, "Refresh Command", 16, 122, 55, 23, button | Ctl::Hidden},
        {IDC_COMM_PORT, K::Static, "Comm Port", 316, 254, 81, 10,
         Ctl::Center | Ctl::CenterImage | Ctl::Border | Ctl::Transparent},
        {IDC_SWITCH_HV, K::Static, "HV", 17, 57, 53, 10, switchLabel},
        {IDC_SWITCH_TEC, K::Static, "TEC", 17, 68, 53, 10, switchLabel},
        {IDC_SWITCH_BOOT, K::Static, "BOOT Power", 17, 79, 53, 9, switchLabel},
        {IDC_SWITCH_FAN, K::Static, "FAN", 17, 89, 53, 10, switchLabel},
        {IDC_SWITCH_PREAMP, K::Static, "Preamp Power", 17, 100, 53, 10, switchLabel},
        {IDC_SWITCH_DUMMY_LOAD, K::Static, "Dummy Load", 17, 111, 53, 10, switchLabel},
        {IDC_STATUS_REPORT, K::PushButton, "Status Report", 18, 155, 53, 21, button},
        {IDC_CONFIGURATION_NAME, K::Static, "QMD416 Configuration", 13, 243, 124, 10, 0},
        {IDC_WRITE_CONFIGURATION_FILE, K::PushButton, "Write Configuration", 18, 184, 53, 25, button},
        // Beside the display, where the layout had room: where status reports are written.
        {IDC_REPORT_FOLDER, K::PushButton, "Report Folder", 356, 155, 38, 21, button},
        // Right of Exit: what the link is doing while it is not live (shown only then).
        {IDC_LINK_BANNER, K::Static, "", 268, 223, 126, 28,
         Ctl::Center | Ctl::CenterImage | Ctl::Border | Ctl::Hidden},
        // Under Write Configuration: back to the connection page, for another interface or instrument.
        {IDC_CHANGE_CONNECTION, K::PushButton, "Change Connection", 18, 214, 53, 21, button},
        // Above Status Report, where the hidden Refresh Command sits: the switches and the alarm list.
        {IDC_SWITCHES, K::PushButton, "Switches", 18, 124, 53, 13, button},
        {IDC_ALARMS, K::PushButton, "Alarms", 18, 139, 53, 13, button},
        // Under Report Folder, where the layout had room: the trends window.
        {IDC_TRENDS, K::PushButton, "Trends", 356, 184, 38, 21, button},
    };
    return t;
}

// Checks the template and each picture separately, so one that is already there does not keep the
// others from being added.
void Register() {
    if (Resources::FindTemplate(IDD_STATUS_PAGE) == nullptr) {
        Resources::RegisterTemplate(Template());
    }
    // Asks for a tiny 1 x 1 image just to learn whether the id is known; a null result means that
    // it still has to be registered.
    if (Resources::LoadImage(IDB_ARRAY_FRONT, QSize(1, 1)).isNull()) {
        Resources::RegisterImage(IDB_ARRAY_FRONT, ProductPictures::DrawArrayFront);
    }
    if (Resources::LoadImage(IDB_ARRAY_SIDE, QSize(1, 1)).isNull()) {
        // The drawing function also accepts lamp states, so the lambda narrows it to the size
        // alone. The page later replaces this picture with one that shows the lamps.
        Resources::RegisterImage(IDB_ARRAY_SIDE,
                                 [](QSize size) { return ProductPictures::DrawArraySide(size); });
    }
}

} // namespace StatusPageResources
