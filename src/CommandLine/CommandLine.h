#pragma once
// The command lines of qmd416, qmd416ctl and qmd416-sim on one parser. A program describes each
// option once, in a table: its names, whether it takes a value, its help, what it does with the
// value and the environment variable it falls back to. Parsing, the help text and the environment
// fallback all come from that table, so nothing is kept in step by hand. Std only (CLI11 inside).

#include <charconv>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace CommandLine {

enum class Takes : std::uint8_t {
    Nothing,        // a switch: "--no-udp"
    Value,          // "--seed N" or "--seed=N"; the next word is the value whatever it looks like
    OptionalNumber, // "--usb", "--usb N" (only when the next word is a number) or "--usb=N"
};

// What an option does with its value (empty for a switch and an absent optional number). False
// refuses the value: with `error` set that message is told, else the program's bad-value message.
using Handler = std::function<bool(const std::string& value, std::string& error)>;

struct Option {
    std::string names; // "--seed", or "-h,--help"
    Takes takes = Takes::Nothing;
    std::string valueName; // in the help: "N", "DIR"
    std::string help;      // may hold line breaks; empty: not shown
    Handler apply;
    std::string hint;  // handed to the bad-value message: "(real or sim)"
    std::string env;   // read when the option is not given; empty: none
    std::string group; // heading of its part of the help; empty: none
};

// How a program words its refusals.
struct Messages {
    std::string (*unknown)(const std::string& arg);
    std::string (*missingValue)(const std::string& name);
    std::string (*takesNoValue)(const std::string& name);
    // `name` is the option or the environment variable the value came from.
    std::string (*badValue)(const std::string& name, const std::string& value, const std::string& hint);
};

// Applies `args` (without the program name) in their order, then the environment variables of the
// options not given (an empty variable counts as unset). Words that are no option ("--" makes every
// later word one) go to `words`, or are refused when `words` is null. False with a one-line reason
// in `error`; the first refusal wins.
bool Parse(const std::vector<Option>& options, const std::vector<std::string>& args, const Messages& messages,
           std::string& error, std::vector<std::string>* words = nullptr);

// One entry per option with help, "  -h, --help", "      --seed N" (long names line up behind the
// short ones when the table has any), the help from `column` on, under its group's heading.
std::string Help(const std::vector<Option>& options, std::size_t column);

// A decimal number in [lo, hi] and nothing else: no spaces, no "+", no sign for unsigned types.
// False leaves `value` unchanged.
template <typename T> bool ParseNumber(std::string_view text, T& value, T lo, T hi) {
    T v{};
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc{} || ptr != end || !(v >= lo && v <= hi)) {
        return false;
    }
    value = v;
    return true;
}

// Handlers for the common cases.
template <typename T> Handler Number(T& target, T lo, T hi) {
    return [&target, lo, hi](const std::string& value, std::string&) {
        return ParseNumber(value, target, lo, hi);
    };
}
Handler Set(bool& target, bool value = true);
Handler Text(std::string& target);
Handler NonEmptyText(std::string& target);
// An empty value is refused with `refusal` ("--dir needs a folder").
Handler NonEmptyText(std::string& target, std::string refusal);

} // namespace CommandLine
