#pragma once
// The instrument's ASCII configuration language: commands of a four-character name, "=", a value and
// ";". Holds the readback lists the program sends, the value lookup in a readback reply and the six
// switch states taken from those replies.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Protocol/SwitchStates.h"

// One command of a text: the name and the value around its "=".
struct ConfigCommand {
    std::string_view name;
    std::string_view value;
};

class CConfigText {
public:
    // Supply readback (17 names), asked for by the status page's poll of the switches.
    static constexpr std::string_view kSupplyReadback =
        "RESC=?;BOOT=?;FANE=?;ENDL=?;PAVE=?;HVSE=?;TECE=?;HVS1=?;HVS2=?;HVS3=?;"
        "TEC1=?;TEC2=?;TEC3=?;TEC4=?;TEC5=?;TEC6=?;TEC7=?;";
    // Configuration readback (12 names), the advanced page's default readback.
    static constexpr std::string_view kConfigurationReadback =
        "RESC=?;BOOT=?;HVS1=?;HVS2=?;HVS3=?;TEC1=?;TEC2=?;TEC3=?;TEC4=?;TEC5=?;TEC6=?;TEC7=?;";
    // Boot settings readback (6 names).
    static constexpr std::string_view kBootReadback = "BTMD=?;BTDL=?;BTEC=?;BTFN=?;BTHV=?;BTPA=?;";
    // Every setting a configuration file can give back to the instrument (22 names), in an order
    // that the instrument takes when the answer is sent back as one text: the supply settings and
    // cooler set points first, then the switches with the coolers before the high voltage (high
    // voltage is refused while the coolers are off), then the boot settings. The reset is an
    // action, not a setting, and is left out.
    static constexpr std::string_view kBackupReadback =
        "HVS1=?;HVS2=?;HVS3=?;TEC1=?;TEC2=?;TEC3=?;TEC4=?;TEC5=?;TEC6=?;TEC7=?;"
        "BOOT=?;FANE=?;PAVE=?;ENDL=?;TECE=?;HVSE=?;"
        "BTMD=?;BTDL=?;BTEC=?;BTFN=?;BTHV=?;BTPA=?;";

    // Readback names of the switches: high voltage, cooler, boot power, fan, preamplifier power,
    // dummy load.
    static constexpr std::array<std::string_view, kSwitchCount> kSwitchNames = {"HVSE", "TECE", "BOOT",
                                                                                "FANE", "PAVE", "ENDL"};

    // True when `text` (at least 7 characters) contains the four-character `name` followed by "=".
    static bool HasConfigCommand(std::string_view name, std::string_view text);

    // The characters between the "=" and the next ";" of the first command of `name` in `text`; empty
    // when the command is absent, has no ";" after it, or `name` is not four characters long.
    static std::string GetConfigValue(std::string_view name, std::string_view text);

    // The command's value is exactly "ON".
    static bool IsConfigOn(std::string_view name, std::string_view text);

    // Takes the switch states from a readback reply into `states`. A switch that the text does not
    // name keeps its state; g_bSwitchStateSeen tells whether any was named, g_bSwitchStatesChanged is
    // always set.
    static void ApplySwitchStates(std::string_view text, CSwitchStates& states);

    // A readback reply as the status report shows it: the text unchanged, with "\r\n" after each ";".
    static std::string FormatReadbackReport(std::string_view text);

    // The commands of a text in order (pieces without "=" are skipped); views into `text`.
    static std::vector<ConfigCommand> Commands(std::string_view text);

    // Two values mean the same setting: equal without regard to case, or equal numbers ("+0500"
    // and "500").
    static bool SameValue(std::string_view a, std::string_view b);

    // Most text bytes one request carries.
    // The one rule for a setting's name as an operator types it: four letters or digits.
    static bool IsSettingName(std::string_view name);
    // Why `name` breaks that rule, for the operator.
    static std::string NotASettingNameText(std::string_view name);
    // The readback request of `names` ("HVS1=?;TEC3=?;", upper case) split from `text` at spaces,
    // commas, semicolons and line ends; the default configuration readback for none. False with
    // the reason for a name that breaks the rule or names that do not fit one request.
    static bool SettingsRequest(std::string_view text, std::string& request, std::string& strError);

    static constexpr std::size_t kMaxRequestText = 512;

    // Cuts a configuration text after a ";" into requests of at most `limit` bytes each, in order,
    // so that no command is split. False (and `parts` empty) when one command is longer than
    // `limit`. Every writer of configurations (terminal client, status and advanced pages) uses it.
    static bool SplitIntoRequests(std::string_view text, std::vector<std::string>& parts,
                                  std::size_t limit = kMaxRequestText);

    // Whether `reply` can answer the readback request `request`: every name it holds was asked
    // for. Replies carry no request number; a late reply to another readback names other names.
    static bool ReadbackAnswers(std::string_view request, std::string_view reply);

    // The readback that asks for every name `written` sets, in its order ("NAME=?;"). The SCA
    // number keeps its value, so that the per-SCA names that follow it are read for that SCA.
    static std::string ConfirmationReadback(std::string_view written);

    // True when `readback` (the reply to ConfirmationReadback) shows every setting of `written`
    // in effect. Compared: the last value written for each name (per SCA for SCAL, SCAH, SCAO)
    // after the last reset; numbers by value, other values exactly. On a difference `strMismatch`
    // names it: "HVS1=-130 (written -500)".
    static bool ConfirmWrite(std::string_view written, std::string_view readback, std::string& strMismatch);
};
