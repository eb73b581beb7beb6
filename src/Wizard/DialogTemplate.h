#pragma once
// Dialog templates as data, and the program's resource tables (templates, images, strings) that
// dialogs are built from by numeric id.

#include <QPixmap>
#include <QSize>
#include <functional>
#include <string>
#include <vector>

enum class ControlKind {
    PushButton,
    DefPushButton,
    CheckBox,
    RadioButton,
    GroupBox,
    Static,   // text; alignment and frame from the styles
    Edit,     // single line, or multi-line with Ctl::MultiLine
    ComboBox, // drop-down list
    ListBox,
    Picture, // image resource ControlTemplate::nImage
    Spin,
};

// Control styles (bit set).
namespace Ctl {
enum : unsigned {
    Hidden = 1u << 0,
    Disabled = 1u << 1,
    Center = 1u << 2,
    Right = 1u << 3,
    Sunken = 1u << 4, // sunken edge (status fields)
    Border = 1u << 5, // thin frame
    Etched = 1u << 6, // etched frame (placeholders)
    MultiLine = 1u << 7,
    VScroll = 1u << 8,
    HScroll = 1u << 9,
    Notify = 1u << 10, // statics report clicks and double clicks to the dialog
    OwnerDraw = 1u << 11,
    NoPrefix = 1u << 12, // statics show '&' as it is
    ReadOnly = 1u << 13,
    Transparent = 1u << 14,
    CenterImage = 1u << 15, // statics: text centred vertically
    Password = 1u << 16,
    Number = 1u << 17,
    NoTabStop = 1u << 18,
};
} // namespace Ctl

// Dialog styles (bit set).
namespace Dlg {
enum : unsigned {
    Child = 1u << 0, // a page inside another dialog; no frame
    Visible = 1u << 1,
    Disabled = 1u << 2,
    Caption = 1u << 3,
    SysMenu = 1u << 4,
    MinimizeBox = 1u << 5,
    ModalFrame = 1u << 6,
    AppWindow = 1u << 7,
};
} // namespace Dlg

// Positions and sizes in dialog units.
struct ControlTemplate {
    int nID = -1; // -1 for controls the program never addresses
    ControlKind kind = ControlKind::Static;
    std::string strText; // Windows-1252
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    unsigned nStyle = 0;
    int nImage = 0; // pictures: image resource id
};

struct DialogTemplate {
    int nID = 0;
    int cx = 0;
    int cy = 0;
    std::string strCaption;
    std::string strFontName = "MS Sans Serif";
    int nFontPointSize = 8;
    unsigned nStyle = 0;
    std::vector<ControlTemplate> controls;
};

namespace Resources {

// Replaces a template of the same id.
void RegisterTemplate(DialogTemplate tmpl);
// Null when there is no such template.
const DialogTemplate* FindTemplate(int nID);

// An image resource draws itself at the size asked for.
using ImageLoader = std::function<QPixmap(QSize)>;
void RegisterImage(int nID, ImageLoader loader);
// A null pixmap when there is no such image.
QPixmap LoadImage(int nID, QSize size);

void RegisterString(int nID, std::string text);
// Empty when there is no such string.
std::string LoadString(int nID);

// Forgets every registered resource (tests).
void Reset();

} // namespace Resources
