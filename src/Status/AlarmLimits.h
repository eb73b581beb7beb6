#pragma once
// The one definition of what is out of range in an array status: the quantities watched, their
// limits with defaults, the profile keys the limits are kept under, and the evaluation of a status
// record against them. The program's table and picture, qmd416ctl's JSON records and the device
// server's attribute qualities all take their alarms from here.
//
// Rules (a channel is one of 1-7; a DISABLED channel is never in alarm):
//  - HvMonitor: a READY channel's HV monitor more than HvDeviationV away from the setting of the
//    supply it is fed from (HvSelect 1-3; 0 means 0 V);
//  - DetectorTemp: a READY channel's detector warmer than DetectorTempMaxK;
//  - TecVoltage: a channel's TEC voltage outside TecVoltageMinV..TecVoltageMaxV;
//  - Plus5VMonitor, Minus5VMonitor, Plus3V3Monitor: more than SupplyTolerancePercent away from
//    +5 V, -5 V and +3.3 V;
//  - BoardTemp, HeatSinkTemp: above BoardTempMaxC, HeatSinkTempMaxC.
// Std only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Status/ArrayStatus.h"

enum class AlarmQuantity : std::uint8_t {
    HvMonitor,
    DetectorTemp,
    TecVoltage,
    Plus5VMonitor,
    Minus5VMonitor,
    Plus3V3Monitor,
    BoardTemp,
    HeatSinkTemp,
};

struct AlarmQuantityInfo {
    AlarmQuantity quantity;
    std::string_view name;  // the status record's field name: JSON key, CSV column stem
    std::string_view label; // the status report's wording
    std::string_view unit;  // Windows-1252 ("\xB0" "C")
    bool bPerChannel;
};

struct AlarmLimits {
    double dHvDeviationV = 10.0;
    double dDetectorTempMaxK = 240.0;
    double dTecVoltageMinV = 0.0;
    double dTecVoltageMaxV = 4.0;
    double dSupplyTolerancePercent = 5.0;
    double dBoardTempMaxC = 70.0;
    double dHeatSinkTempMaxC = 60.0;

    bool operator==(const AlarmLimits&) const = default;
};

// A limit as the profile keeps it: section "Alarms", key = value (a decimal number).
struct AlarmLimitKey {
    std::string_view key;
    double AlarmLimits::*member;
    double dMin; // values outside [dMin, dMax] are refused
    double dMax;
};

// One quantity out of range.
struct Alarm {
    AlarmQuantity quantity = AlarmQuantity::HvMonitor;
    int nChannel = 0;    // 1-7; 0 for a quantity of the whole instrument
    double dValue = 0.0; // in the unit of the quantity
    double dLow = 0.0;   // the range allowed; a one-sided limit has -/+ infinity on the other side
    double dHigh = 0.0;

    bool operator==(const Alarm&) const = default;
};

class CAlarmLimits {
public:
    static constexpr std::string_view kProfileSection = "Alarms";

    static const std::array<AlarmQuantityInfo, 8>& Quantities();
    static const AlarmQuantityInfo& Info(AlarmQuantity quantity);
    static const std::array<AlarmLimitKey, 7>& Keys();

    // The range `quantity` must stay in for `status` (channel 1-7 for per-channel quantities).
    // False when the quantity is not watched there (a channel that is not READY for HV and
    // detector temperature, a DISABLED channel).
    static bool Range(AlarmQuantity quantity, int nChannel, const ArrayStatus& status, const AlarmLimits& limits,
                      double& dLow, double& dHigh);
    // The quantity's value in `status`, in its unit.
    static double Value(AlarmQuantity quantity, int nChannel, const ArrayStatus& status);

    // Every quantity out of range, in the order of Quantities(), channels in order.
    static std::vector<Alarm> Evaluate(const ArrayStatus& status, const AlarmLimits& limits);

    // The name of the status field that is out of range: "HvMonitor3", "BoardTemp" (the CSV
    // column).
    static std::string Name(const Alarm& alarm);
    // For the operator, Windows-1252: "CH 3 HV Monitor -480.0 V (allowed -510.0 to -490.0 V)",
    // "Board Temperature 72 \xB0" "C (allowed up to 70 \xB0" "C)".
    static std::string Text(const Alarm& alarm);

    // The limits of the profile section's lines ("Key=value"); keys that are missing keep their
    // defaults. A line with an unknown key or a value that is no number in the key's range is
    // skipped and described in `problems`.
    static AlarmLimits FromProfileLines(const std::vector<std::string>& lines, std::vector<std::string>& problems);
    // The section's lines for `limits`, every key, in the order of Keys().
    static std::vector<std::string> ProfileLines(const AlarmLimits& limits);
};
