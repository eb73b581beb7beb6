/*
 * Decides which readings of a status record are out of range, words the results, and converts the
 * limits to and from profile lines. Evaluate walks kQuantities, asks Range whether and within
 * which bounds a quantity is watched, and compares the reading from Value with them. Name and Text
 * then work from the finished Alarm, which carries its own value and bounds. The profile side is
 * driven by kKeys, whose member pointers let one loop read or write every limit. The functions
 * keep no state between calls; the two tables are constant.
 */
#include "Status/AlarmLimits.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "Status/TextFormat.h"

namespace {

constexpr int kChannels = static_cast<int>(ArrayStatusLayout::kChannels);
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Values on a limit are inside it; this keeps a decimal limit (4.75) from excluding the same
// value reached through a division (4750 / 1000.0).
constexpr double kSlack = 1e-9;

// Info uses the enum value as an index into this table, so the rows must stay in the order of
// AlarmQuantity. The order also sets the order of the alarms from Evaluate.
const std::array<AlarmQuantityInfo, 8> kQuantities = {{
    {AlarmQuantity::HvMonitor, "HvMonitor", "HV Monitor", "V", true},
    {AlarmQuantity::DetectorTemp, "DetectorTemp", "Detector Temperature", "K", true},
    {AlarmQuantity::TecVoltage, "TecVoltage", "TEC V Monitor", "V", true},
    {AlarmQuantity::Plus5VMonitor, "Plus5VMonitor", "+5.0V Monitor", "V", false},
    {AlarmQuantity::Minus5VMonitor, "Minus5VMonitor", "-5.0V Monitor", "V", false},
    {AlarmQuantity::Plus3V3Monitor, "Plus3V3Monitor", "+3.3V Monitor", "V", false},
    {AlarmQuantity::BoardTemp, "BoardTemp", "Control Board Temperature", "\xB0" "C", false},
    {AlarmQuantity::HeatSinkTemp, "HeatSinkTemp", "Heat Sink Temperature", "\xB0" "C", false},
}};

// A new limit needs a row here to be read from and written to the profile; the array size, here
// and in the header, has to grow with it. The bounds apply to each value alone, and the order of
// the two TEC limits is checked separately in FromProfileLines.
const std::array<AlarmLimitKey, 7> kKeys = {{
    {"HvDeviationV", &AlarmLimits::dHvDeviationV, 0.0, 1000.0},
    {"DetectorTempMaxK", &AlarmLimits::dDetectorTempMaxK, 0.0, 400.0},
    {"TecVoltageMinV", &AlarmLimits::dTecVoltageMinV, -10.0, 10.0},
    {"TecVoltageMaxV", &AlarmLimits::dTecVoltageMaxV, -10.0, 10.0},
    {"SupplyTolerancePercent", &AlarmLimits::dSupplyTolerancePercent, 0.0, 100.0},
    {"BoardTempMaxC", &AlarmLimits::dBoardTempMaxC, -50.0, 150.0},
    {"HeatSinkTempMaxC", &AlarmLimits::dHeatSinkTempMaxC, -50.0, 150.0},
}};

int Decimals(AlarmQuantity quantity) {
    switch (quantity) {
    case AlarmQuantity::HvMonitor:
    case AlarmQuantity::DetectorTemp:
        return 1;
    case AlarmQuantity::TecVoltage:
    // Supplies at the monitors' millivolt resolution: the 5 % range of 3.3 V ends at 3.135 V and
    // 3.465 V, which two decimals would misstate.
    case AlarmQuantity::Plus5VMonitor:
    case AlarmQuantity::Minus5VMonitor:
    case AlarmQuantity::Plus3V3Monitor:
        return 3;
    case AlarmQuantity::BoardTemp:
    case AlarmQuantity::HeatSinkTemp:
        return 0;
    }
    return 1;
}

// Range calls this for the three supplies only, so the default stands for the +3.3 V supply.
double SupplyNominal(AlarmQuantity quantity) {
    switch (quantity) {
    case AlarmQuantity::Plus5VMonitor:
        return 5.0;
    case AlarmQuantity::Minus5VMonitor:
        return -5.0;
    default:
        return 3.3;
    }
}

double HvSetting(const ArrayStatus& s, std::uint8_t select) {
    switch (select) {
    case 1:
        return s.Hv1Setting;
    case 2:
        return s.Hv2Setting;
    case 3:
        return s.Hv3Setting;
    default:
        return 0.0;
    }
}

// Strips blanks and tabs only. A carriage return left at the end of a line would stay in the value
// and make ParseDecimal refuse it.
std::string Trim(std::string_view text) {
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        return {};
    }
    const std::size_t e = text.find_last_not_of(" \t");
    return std::string(text.substr(b, e - b + 1));
}

// Shortest text that reads back as the same number ("70", "4.75").
std::string Shortest(double value) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : std::string{};
}

bool ParseDecimal(const std::string& text, double& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars does not accept a leading plus sign, so it is skipped here to let "+5" through.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(begin, end, v, std::chars_format::fixed);
    // ptr must reach the end, so "70 C" is refused, and so is "1e3", because the fixed format
    // stops at the exponent. from_chars also reads "inf" and "nan", which isfinite turns away. On
    // failure `value` is left as it was.
    if (begin == end || ec != std::errc{} || ptr != end || !std::isfinite(v)) {
        return false;
    }
    value = v;
    return true;
}

} // namespace

const std::array<AlarmQuantityInfo, 8>& CAlarmLimits::Quantities() {
    return kQuantities;
}

const AlarmQuantityInfo& CAlarmLimits::Info(AlarmQuantity quantity) {
    return kQuantities[static_cast<std::size_t>(quantity)];
}

const std::array<AlarmLimitKey, 7>& CAlarmLimits::Keys() {
    return kKeys;
}

// Range should be asked first: this neither looks at the channel state nor reports a bad channel,
// and index 0 is used for a channel outside 1-7. The supplies are kept in millivolts and divided
// here, so 4750 becomes 4.75 V.
double CAlarmLimits::Value(AlarmQuantity quantity, int nChannel, const ArrayStatus& s) {
    const std::size_t ch = nChannel >= 1 && nChannel <= kChannels ? static_cast<std::size_t>(nChannel - 1) : 0;
    switch (quantity) {
    case AlarmQuantity::HvMonitor:
        return s.HvMonitor[ch];
    case AlarmQuantity::DetectorTemp:
        return s.DetectorTemp[ch];
    case AlarmQuantity::TecVoltage:
        return s.TecVoltage[ch];
    case AlarmQuantity::Plus5VMonitor:
        return s.Plus5VMonitor / 1000.0;
    case AlarmQuantity::Minus5VMonitor:
        return s.Minus5VMonitor / 1000.0;
    case AlarmQuantity::Plus3V3Monitor:
        return s.Plus3V3Monitor / 1000.0;
    case AlarmQuantity::BoardTemp:
        return s.BoardTemp;
    case AlarmQuantity::HeatSinkTemp:
        return s.HeatSinkTemp;
    }
    return 0.0;
}

bool CAlarmLimits::Range(AlarmQuantity quantity, int nChannel, const ArrayStatus& s, const AlarmLimits& limits,
                         double& dLow, double& dHigh) {
    const bool bPerChannel = Info(quantity).bPerChannel;
    // This has to come before ChannelState and HvSelect are indexed with nChannel - 1. When the
    // result is false, dLow and dHigh are not written.
    if (bPerChannel && (nChannel < 1 || nChannel > kChannels)) {
        return false;
    }
    const std::uint8_t state = bPerChannel ? s.ChannelState[nChannel - 1] : 0;
    if (bPerChannel && state == CHANNEL_DISABLED) {
        return false;
    }
    switch (quantity) {
    case AlarmQuantity::HvMonitor: {
        if (state != CHANNEL_READY) {
            return false; // ramping, cooling or off: the monitor is not expected at the setting
        }
        // With HvSelect 1, Hv1Setting -500 and a deviation of 10, the range is -510 to -490 V. The
        // deviation is added and subtracted in volts, so the order of the bounds holds for
        // negative settings too.
        const double setting = HvSetting(s, s.HvSelect[nChannel - 1]);
        dLow = setting - limits.dHvDeviationV;
        dHigh = setting + limits.dHvDeviationV;
        return true;
    }
    case AlarmQuantity::DetectorTemp:
        if (state != CHANNEL_READY) {
            return false;
        }
        dLow = -kInfinity;
        dHigh = limits.dDetectorTempMaxK;
        return true;
    // Unlike the two quantities above, the TEC voltage is watched in every state except DISABLED,
    // so also while a channel is still cooling.
    case AlarmQuantity::TecVoltage:
        dLow = limits.dTecVoltageMinV;
        dHigh = limits.dTecVoltageMaxV;
        return true;
    case AlarmQuantity::Plus5VMonitor:
    case AlarmQuantity::Minus5VMonitor:
    case AlarmQuantity::Plus3V3Monitor: {
        const double nominal = SupplyNominal(quantity);
        // The tolerance is taken from the magnitude; with -5 V and 5 % it is 0.25, giving -5.25 to
        // -4.75. Without fabs it would be negative and the two bounds would change places.
        const double tolerance = std::fabs(nominal) * limits.dSupplyTolerancePercent / 100.0;
        dLow = nominal - tolerance;
        dHigh = nominal + tolerance;
        return true;
    }
    case AlarmQuantity::BoardTemp:
        dLow = -kInfinity;
        dHigh = limits.dBoardTempMaxC;
        return true;
    case AlarmQuantity::HeatSinkTemp:
        dLow = -kInfinity;
        dHigh = limits.dHeatSinkTempMaxC;
        return true;
    }
    return false;
}

std::vector<Alarm> CAlarmLimits::Evaluate(const ArrayStatus& status, const AlarmLimits& limits) {
    std::vector<Alarm> alarms;
    for (const AlarmQuantityInfo& info : kQuantities) {
        // A quantity of the whole instrument gets a single pass with channel 0, which is also the
        // number its Alarm then carries.
        const int first = info.bPerChannel ? 1 : 0;
        const int last = info.bPerChannel ? kChannels : 0;
        for (int ch = first; ch <= last; ++ch) {
            double low = 0.0;
            double high = 0.0;
            if (!Range(info.quantity, ch, status, limits, low, high)) {
                continue;
            }
            const double value = Value(info.quantity, ch, status);
            // Comparisons with NaN are false, so a reading that is no number needs its own test to
            // raise an alarm. An infinite bound stays infinite after the slack is applied, so that
            // side never triggers.
            if (value < low - kSlack || value > high + kSlack || std::isnan(value)) {
                alarms.push_back({info.quantity, ch, value, low, high});
            }
        }
    }
    return alarms;
}

std::string CAlarmLimits::Name(const Alarm& alarm) {
    std::string name(Info(alarm.quantity).name);
    // Channel 0 adds no number, which gives "BoardTemp" beside "HvMonitor3".
    if (alarm.nChannel > 0) {
        name += std::to_string(alarm.nChannel);
    }
    return name;
}

std::string CAlarmLimits::Text(const Alarm& alarm) {
    const AlarmQuantityInfo& info = Info(alarm.quantity);
    const int decimals = Decimals(alarm.quantity);
    std::string unit(1, ' ');
    unit.append(info.unit);
    std::string text;
    if (alarm.nChannel > 0) {
        text += "CH " + std::to_string(alarm.nChannel) + " ";
    }
    text += info.label;
    text += ' ';
    StatusText::AppendFixed(text, alarm.dValue, decimals);
    text += unit + " (allowed ";
    // A one-sided limit is recognised by its infinite bound, which must not be printed as a
    // number. Value and bounds share the same number of decimals, so a reading just past a limit
    // can look equal to it: 70.2 against 70 would show as 70 with no decimals.
    if (std::isinf(alarm.dLow)) {
        text += "up to ";
        StatusText::AppendFixed(text, alarm.dHigh, decimals);
    } else if (std::isinf(alarm.dHigh)) {
        text += "from ";
        StatusText::AppendFixed(text, alarm.dLow, decimals);
    } else {
        StatusText::AppendFixed(text, alarm.dLow, decimals);
        text += " to ";
        StatusText::AppendFixed(text, alarm.dHigh, decimals);
    }
    text += unit + ")";
    return text;
}

AlarmLimits CAlarmLimits::FromProfileLines(const std::vector<std::string>& lines,
                                           std::vector<std::string>& problems) {
    AlarmLimits limits;
    for (const std::string& line : lines) {
        const std::size_t eq = line.find('=');
        // Without an equals sign eq is npos, and the whole line becomes the key. If that key is
        // known, the value below is empty and is reported as not being a number.
        const std::string key = Trim(std::string_view(line).substr(0, eq));
        const AlarmLimitKey* def = nullptr;
        for (const AlarmLimitKey& k : kKeys) {
            // Keys are matched without regard to case, as the INI reader matches sections.
            if (k.key.size() == key.size() &&
                std::equal(key.begin(), key.end(), k.key.begin(), [](char a, char b) {
                    // tolower is undefined for negative values, which a plain char above 127 can
                    // be.
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                })) {
                def = &k;
            }
        }
        if (def == nullptr) {
            problems.push_back("unknown alarm limit \"" + key + "\"");
            continue;
        }
        const std::string value = eq == std::string::npos ? std::string{} : Trim(std::string_view(line).substr(eq + 1));
        double v = 0.0;
        // Both ends of the range are accepted. A refused line leaves the limit as it stands, so
        // when a key occurs twice, the last valid line counts.
        if (!ParseDecimal(value, v) || v < def->dMin || v > def->dMax) {
            problems.push_back("alarm limit " + std::string(def->key) + "=\"" + value + "\" is not a number from " +
                               Shortest(def->dMin) + " to " + Shortest(def->dMax) + "; the default stays");
            continue;
        }
        limits.*(def->member) = v;
    }
    // This waits until all lines are read, since the two keys may come in either order or one may
    // be missing. TecVoltageMinV=5 alone meets the default maximum of 4, and both limits go back
    // to 0 and 4. Equal limits are kept.
    if (limits.dTecVoltageMinV > limits.dTecVoltageMaxV) {
        // A range that holds nothing would keep every channel in alarm.
        problems.push_back("alarm limits TecVoltageMinV=" + Shortest(limits.dTecVoltageMinV) +
                           " and TecVoltageMaxV=" + Shortest(limits.dTecVoltageMaxV) +
                           " leave no range; the defaults stay");
        limits.dTecVoltageMinV = AlarmLimits{}.dTecVoltageMinV;
        limits.dTecVoltageMaxV = AlarmLimits{}.dTecVoltageMaxV;
    }
    return limits;
}

std::vector<std::string> CAlarmLimits::ProfileLines(const AlarmLimits& limits) {
    std::vector<std::string> lines;
    for (const AlarmLimitKey& k : kKeys) {
        // Every key is written, including those still at their default, in the spelling of kKeys
        // whatever case was read.
        lines.push_back(std::string(k.key) + "=" + Shortest(limits.*(k.member)));
    }
    return lines;
}
