#include "App/AdvancedPageTemplate.h"

#include "Wizard/DialogTemplate.h"

namespace AdvancedPageResources {

// The controls in the order of the keyboard's tab order.
DialogTemplate Template() {
    DialogTemplate t;
    t.nID = IDD_ADVANCED_PAGE;
    t.cx = 400;
    t.cy = 280;
    t.strFontName = "MS Sans Serif";
    t.nFontPointSize = 8;
    t.nStyle = Dlg::Child | Dlg::Disabled;
    using K = ControlKind;
    const unsigned box = Ctl::MultiLine | Ctl::VScroll | Ctl::Border;
    t.controls = {
        {5026, K::GroupBox, "Advanced Operations", 8, 1, 388, 262, Ctl::Transparent},
        {5008, K::GroupBox, "Advanced Options", 13, 145, 89, 33, Ctl::Transparent},
        {5009, K::PushButton, "Write Configuration", 13, 61, 89, 15, 0},
        {5010, K::PushButton, "3 Clear Standalone Mode", 14, 118, 89, 15, Ctl::MultiLine | Ctl::Hidden},
        {5011, K::PushButton, "Boot Mode Status", 14, 101, 89, 15, 0},
        {5012, K::PushButton, "Read Configuration", 13, 34, 89, 15, 0},
        {5013, K::PushButton, "View QMD416 Status", 13, 12, 89, 15, 0},
        {5014, K::PushButton, "Advanced\nOperations\nDone", 327, 229, 62, 28, Ctl::MultiLine},
        {5015, K::Edit, "", 108, 9, 282, 179, box},
        {5025, K::GroupBox, "Data Block", 13, 199, 221, 60, Ctl::Transparent},
        {5021, K::Edit, "", 18, 209, 173, 46, box},
        {5022, K::PushButton, "Read", 196, 214, 30, 10, 0},
        {5023, K::PushButton, "Write", 196, 228, 30, 10, 0},
        {5024, K::PushButton, "Clear", 196, 243, 30, 10, 0},
        {1029, K::CheckBox, "Select Read/Write File", 14, 51, 86, 8, 0},
        {1030, K::CheckBox, "Temporary Configuration", 13, 78, 94, 8, 0},
        {5007, K::CheckBox, "Save Packet To File", 16, 156, 82, 8, 0},
        {5016, K::CheckBox, "Single Line Per Byte", 16, 167, 82, 8, 0},
    };
    return t;
}

void Register() {
    if (Resources::FindTemplate(IDD_ADVANCED_PAGE) == nullptr) {
        Resources::RegisterTemplate(Template());
    }
}

} // namespace AdvancedPageResources
