#include "App/StatusPageTemplate.h"

#include "App/ProductPictures.h"
#include "Wizard/DialogTemplate.h"

namespace StatusPageResources {

DialogTemplate Template() {
    DialogTemplate t;
    t.nID = IDD_STATUS_PAGE;
    t.cx = 410;
    t.cy = 271;
    t.strFontName = "MS Sans Serif";
    t.nFontPointSize = 8;
    t.nStyle = Dlg::Child | Dlg::Disabled;
    using K = ControlKind;
    // The bordered one-line fields centre their text vertically as well: the substitute face is
    // shorter than the box.
    const unsigned button = Ctl::MultiLine;
    const unsigned switchLabel = Ctl::Center | Ctl::CenterImage | Ctl::Sunken | Ctl::Notify | Ctl::Hidden;
    t.controls = {
        {3043, K::GroupBox, "", 7, 3, 391, 262, Ctl::Transparent},
        {3000, K::Static, "", 8, 254, 309, 10, Ctl::Center | Ctl::CenterImage | Ctl::Border},
        {3001, K::Static,
         "Board Temp.\xB0"
         "C",
         9, 225, 55, 10, Ctl::Center | Ctl::Transparent | Ctl::Hidden},
        {3003, K::Static, "", 67, 224, 30, 10, Ctl::Center | Ctl::Border | Ctl::Hidden},
        {3004, K::Static, "IDC_SERIAL_NUMBER", 139, 29, 134, 10, Ctl::Center | Ctl::Transparent},
        {3009, K::Static, "QMD416", 166, 12, 76, 12, Ctl::Center | Ctl::Transparent},
        {3010, K::Picture, "", 14, 12, 61, 28, 0, IDB_ARRAY_FRONT},
        {3011, K::Picture, "", 326, 12, 65, 28, 0, IDB_ARRAY_SIDE},
        {1, K::PushButton, "Exit", 145, 223, 119, 28, Ctl::OwnerDraw},
        {3041, K::PushButton, "Advanced", 321, 234, 44, 15, Ctl::Hidden},
        {3020, K::Edit, "", 76, 44, 275, 170, Ctl::MultiLine | Ctl::VScroll | Ctl::Border},
        {1028, K::PushButton, "Refresh Command", 16, 122, 55, 23, button | Ctl::Hidden},
        {3005, K::Static, "Comm Port", 316, 254, 81, 10,
         Ctl::Center | Ctl::CenterImage | Ctl::Border | Ctl::Transparent},
        {1050, K::Static, "HV", 17, 57, 53, 10, switchLabel},
        {1051, K::Static, "TEC", 17, 68, 53, 10, switchLabel},
        {1052, K::Static, "BOOT Power", 17, 79, 53, 9, switchLabel},
        {1053, K::Static, "FAN", 17, 89, 53, 10, switchLabel},
        {1054, K::Static, "Preamp Power", 17, 100, 53, 10, switchLabel},
        {1055, K::Static, "Dummy Load", 17, 111, 53, 10, switchLabel},
        {1033, K::PushButton, "Status Report", 18, 155, 53, 21, button},
        {1039, K::Static, "QMD416 Configuration", 13, 243, 124, 10, 0},
        {1040, K::PushButton, "Write Configuration", 18, 184, 53, 25, button},
        // Beside the display, where the layout had room: where status reports are written.
        {1042, K::PushButton, "Report Folder", 356, 155, 38, 21, button},
    };
    return t;
}

void Register() {
    if (Resources::FindTemplate(IDD_STATUS_PAGE) == nullptr) {
        Resources::RegisterTemplate(Template());
    }
    if (Resources::LoadImage(IDB_ARRAY_FRONT, QSize(1, 1)).isNull()) {
        Resources::RegisterImage(IDB_ARRAY_FRONT, ProductPictures::DrawArrayFront);
    }
    if (Resources::LoadImage(IDB_ARRAY_SIDE, QSize(1, 1)).isNull()) {
        Resources::RegisterImage(IDB_ARRAY_SIDE,
                                 [](QSize size) { return ProductPictures::DrawArraySide(size); });
    }
}

} // namespace StatusPageResources
