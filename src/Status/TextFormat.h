#pragma once
// Number-to-text pieces for the status texts. They give the bytes the C printf conventions give in
// the "C" locale whatever locale the process runs in, so the texts stay the same when a UI
// library switches the process to the user's locale.

#include <cstdint>
#include <string>

namespace StatusText {

// "%d", "%u" and "%lu".
void AppendInt(std::string& out, long long value);
// "%.<precision>f", or "%#.<precision>f" with `alternate` (a point even at precision 0). A
// negative precision means 6, as with "%.*f".
void AppendFixed(std::string& out, double value, int precision, bool alternate = false);
// Two or more upper-case hexadecimal digits ("%02X").
void AppendHex2(std::string& out, unsigned value);
// Two decimal digits with a leading zero ("%02d") of a value 0-99.
void AppendTwoDigits(std::string& out, unsigned value);

} // namespace StatusText
