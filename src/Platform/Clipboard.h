#pragma once
// Plain-text clipboard. Texts are Windows-1252 with "\r\n" line ends.

#include <string>

namespace Platform {

// Replaces the clipboard's contents with the text; false without a UI.
bool SetClipboardText(const std::string& text);

// The clipboard's plain text, or empty.
std::string GetClipboardText();

} // namespace Platform
