#pragma once
// One switch of the instrument switched from the program's switches window: whether the operator
// must confirm it first (the high voltage going on), and what the window says afterwards, from
// the acknowledge and the state read back after the command. Std only.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

class CSwitchCommand {
public:
    // A switch by its readback name (any case) or its label, as the command lines take it.
    struct Alias {
        std::string_view label;
        std::string_view readback;
    };
    static constexpr std::array<Alias, 12> kAliases = {{
        {"hvse", "HVSE"},
        {"hv", "HVSE"},
        {"tece", "TECE"},
        {"tec", "TECE"},
        {"boot", "BOOT"},
        {"fane", "FANE"},
        {"fan", "FANE"},
        {"pave", "PAVE"},
        {"preamp", "PAVE"},
        {"endl", "ENDL"},
        {"dummyload", "ENDL"},
        {"dummy-load", "ENDL"},
    }};
    // The readback name of a switch given as its name ("HVSE") or its label ("hv", "fan" ...),
    // any case; empty when it is neither.
    static std::string ReadbackName(std::string_view name);
    // The switches by readback name and label, for the operator's texts.
    static constexpr std::string_view kSwitchList =
        "HVSE/hv, TECE/tec, BOOT/boot, FANE/fan, PAVE/preamp, ENDL/dummyload";
    // "\"lamp\" is not a switch (HVSE/hv, ...)": why a name given to a switch operation is none.
    static std::string UnknownText(std::string_view name);

    // Asked before the high voltage (HVSE) goes on; OK sends, Cancel sends nothing.
    static constexpr const char* kHvOnQuestion =
        "Switch the high voltage (HVSE) on?\r\nThe detectors get their bias voltage; they should be cooled "
        "(TEC on) first.";
    static constexpr const char* kHvOnCancelled = "Nothing was sent: the high voltage stays off.";

    // True for switching the high voltage on (switch 0 while it reads back off).
    static bool NeedsConfirmation(std::size_t nIndex, bool bCurrentlyOn);
    // The command the switch's button sends: "HVSE=ON;" for an off switch, "HVSE=OFF;" for an on one.
    static std::string Text(std::size_t nIndex, bool bCurrentlyOn);

    // After the command: refused ("HVSE=ON was refused: ACK: ..."), done ("HVSE=ON: done."), or
    // sent but read back unchanged ("HVSE=ON was sent; the instrument still reads back HVSE=OFF.").
    static std::string ResultText(std::size_t nIndex, bool bWasOn, bool bNowOn, bool bRefused,
                                  const std::string& strAck);
};
