#pragma once
// The message box as a QMessageBox. A program with widgets installs it once, after its
// QApplication exists; until then (and in programs without widgets) boxes go to standard error.

namespace Platform {

void UseWidgetMessageBoxes();

} // namespace Platform
