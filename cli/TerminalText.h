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
    // A JSON string literal, quotes included.
    static std::string JsonString(std::string_view text);
    // A CSV field: quoted (inner quotes doubled) only when it holds a comma, quote or line break.
    static std::string CsvField(std::string_view text);
};
