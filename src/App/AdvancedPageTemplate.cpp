/*
 * Describes the advanced page's layout as data and registers it under its template id. Template
 * builds a fresh description on each call, and Register stores one only if the id is not yet
 * taken, so the page's constructor may call it every time.
 */
#include "App/AdvancedPageTemplate.h"

#include "App/ResourceIds.h"
#include "Wizard/DialogTemplate.h"

namespace AdvancedPageResources {

// The controls in the order of the keyboard's tab order.
DialogTemplate Template() {
    DialogTemplate t;
    t.nID = IDD_ADVANCED_PAGE;
    t.cx = 400;
    t.cy = 280;
    t.nStyle = Dlg::Child | Dlg::Disabled;
    using K = ControlKind;
    // Shared by the two multi-line edit boxes, the display and the data block, so that they keep
    // the same look.
    const unsigned box = Ctl::MultiLine | Ctl::VScroll | Ctl::Border;
    // Each row gives id, kind, caption, x, y, width, height and style. Position does not depend on
    // the row's place, so moving a row changes the tab order but not the picture. Coordinates must
    // stay within 400 by 280: the outer group ends at 8 + 388 = 396 and 1 + 262 = 263.
    t.controls = {
        {IDC_ADVANCED_GROUP, K::GroupBox, "Advanced Operations", 8, 1, 388, 262, Ctl::Transparent},
        {IDC_OPTIONS_GROUP, K::GroupBox, "Advanced Options", 13, 145, 89, 33, Ctl::Transparent},
        {IDC_WRITE_CONFIGURATION, K::PushButton, "Write Configuration", 13, 61, 89, 15, 0},
        {IDC_CLEAR_STANDALONE, K::PushButton, "3 Clear Standalone Mode", 14, 118, 89, 15,
         Ctl::MultiLine | Ctl::Hidden},
        {IDC_BOOT_MODE, K::PushButton, "Boot Mode Status", 14, 101, 89, 15, 0},
        {IDC_READ_CONFIGURATION, K::PushButton, "Read Configuration", 13, 34, 89, 15, 0},
        {IDC_VIEW_STATUS, K::PushButton, "View QMD416 Status", 13, 12, 89, 15, 0},
        {IDC_ADVANCED_DONE, K::PushButton, "Advanced\nOperations\nDone", 327, 229, 62, 28, Ctl::MultiLine},
        {IDC_ADVANCED_DISPLAY, K::Edit, "", 108, 9, 282, 179, box},
        {IDC_DATA_BLOCK_GROUP, K::GroupBox, "Data Block", 13, 199, 221, 60, Ctl::Transparent},
        {IDC_DATA_BLOCK, K::Edit, "", 18, 209, 173, 46, box},
        {IDC_DATA_READ, K::PushButton, "Read", 196, 214, 30, 10, 0},
        {IDC_DATA_WRITE, K::PushButton, "Write", 196, 228, 30, 10, 0},
        {IDC_DATA_CLEAR, K::PushButton, "Clear", 196, 243, 30, 10, 0},
        {IDC_SELECT_FILE, K::CheckBox, "Select Read/Write File", 14, 51, 86, 8, 0},
        {IDC_TEMPORARY, K::CheckBox, "Temporary Configuration", 13, 78, 94, 8, 0},
        {IDC_SAVE_PACKETS, K::CheckBox, "Save Packet To File", 16, 156, 82, 8, 0},
        {IDC_SINGLE_LINE, K::CheckBox, "Single Line Per Byte", 16, 167, 82, 8, 0},
    };
    return t;
}

void Register() {
    // Looking first keeps a template already registered under this id in place.
    if (Resources::FindTemplate(IDD_ADVANCED_PAGE) == nullptr) {
        Resources::RegisterTemplate(Template());
    }
}

} // namespace AdvancedPageResources
