#pragma once
// The program's resources: dialog templates, the application icon and string table entries,
// registered by id with the dialog framework.

#include <QIcon>

namespace AppResources {

// Registers every resource of the program; safe to call again (for instance after a test reset).
void Register();

// The application icon at the usual sizes.
QIcon AppIcon();

} // namespace AppResources
