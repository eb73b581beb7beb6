#pragma once
// Conversion between the program's Windows-1252 byte strings and Qt's text, at the UI boundary.

#include <QString>
#include <string>
#include <string_view>

namespace Platform {

// Every byte maps to a character; the five bytes that code page leaves undefined map to U+0081 etc.
QString FromAnsi(std::string_view text);

// Characters outside the code page become '?'.
std::string ToAnsi(const QString& text);

// Operator texts use "\r\n"; Qt widgets use "\n".
QString FromAnsiLines(std::string_view text);
std::string ToAnsiLines(const QString& text);

// A fixed text of the user interface (a caption, a window's title, a box's words) in the language
// chosen, looked up whole in `context`; itself when no translation is installed or none has it.
// What the program reads back and what it writes into files stays the English text.
QString Translated(const char* context, const QString& text);

} // namespace Platform
