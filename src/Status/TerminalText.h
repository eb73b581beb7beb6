#pragma once
// The program's texts are Windows-1252 with "\r\n" line ends; a terminal, a JSON reader and a CSV
// file want UTF-8 with "\n". Std only.

#include <string>
#include <string_view>

class CTerminalText {
public:
    // Every byte becomes its character in UTF-8 (the five bytes the code page leaves undefined keep
    // their C1 code points).
    static std::string ToUtf8(std::string_view text);
    // ToUtf8, with every "\r\n" as "\n".
    static std::string ToUtf8Lines(std::string_view text);
    // ToUtf8Lines for a terminal: every other control character (C0, DEL, and the C1 code points
    // of the undefined bytes), a lone "\r" included, is shown as "\xNN", so that text from the
    // instrument, the network or a file cannot move the cursor or send escape sequences. Tabs and
    // line ends stay.
    static std::string ForTerminal(std::string_view text);
    // UTF-8 into Windows-1252. False with the byte offset of the first character that is not valid
    // UTF-8 or has no Windows-1252 form.
    static bool FromUtf8(std::string_view utf8, std::string& windowsText, std::size_t& badOffset);
    // A JSON string literal, quotes included.
    static std::string JsonString(std::string_view text);
    // A CSV field: quoted (inner quotes doubled) only when it holds a comma, quote or line break.
    static std::string CsvField(std::string_view text);
};
