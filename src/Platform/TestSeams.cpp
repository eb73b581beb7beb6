/*
 * Installs empty functions for message box, clock and file chooser, discarding any previous hook.
 */
#include "Platform/TestSeams.h"

#include "Platform/Clock.h"
#include "Platform/FileChooser.h"
#include "Platform/MessageBox.h"

namespace Platform {

void ResetTestSeams() {
    SetMessageBoxHook({});
    SetTickSource({});
    SetFileChooserHook({});
}

} // namespace Platform
