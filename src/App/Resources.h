#pragma once
// The program's resources: dialog templates, the application icon and string table entries,
// registered by id with the dialog framework.

#include <QIcon>

namespace AppResources {

enum : int {
    IDD_ABOUTBOX = 100,
    IDS_ABOUTBOX = 101,
    IDR_MAINFRAME = 128,
    IDD_QMD416_DIALOG = 131,
};

// Registers every resource of the program; safe to call again (for instance after a test reset).
void Register();

// The application icon at the usual sizes.
QIcon AppIcon();

} // namespace AppResources
