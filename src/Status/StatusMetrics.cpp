/*
 * Renders a set of instruments as one Prometheus text, family by family. CStatusMetrics::Text
 * drives a CWriter that appends to a single string: Family writes a header and remembers the name,
 * and the Sample calls after it reuse that name. Each family therefore loops over the instruments
 * itself, since its samples have to stay together under its header. Instruments without a status
 * still report link and poll samples but are skipped wherever status values are needed. Alarm
 * counts gathered while writing the alarm flags are kept for the last family.
 */
#include "Status/StatusMetrics.h"

#include <array>
#include <charconv>
#include <cmath>

#include "Status/QMD416Status.h"

namespace {

using Labels = std::vector<std::pair<std::string_view, std::string>>;

// Appends to a string it does not own, which must outlive it. Family must come before the first
// Sample, or the line would have no metric name.
class CWriter {
public:
    explicit CWriter(std::string& text) : m_text(text) {}

    void Family(std::string_view name, std::string_view type, std::string_view help) {
        // Only a view is kept, so the name's characters must last until the next Family call. The
        // names used here are literals, directly or through the table.
        m_name = name;
        m_text.append("# HELP ").append(name).append(" ").append(help).append("\n");
        m_text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    }
    // Writes one line such as qmd416_link_state{instrument="A",state="live"} 1. The instrument
    // label is always first, so each further label can simply start with a comma. Label values are
    // escaped, keys are not.
    void Sample(const InstrumentMetrics& instrument, double value, const Labels& labels = {}) {
        m_text.append(m_name).append("{instrument=\"");
        m_text.append(CStatusMetrics::LabelValue(instrument.strName)).append("\"");
        for (const auto& [key, labelValue] : labels) {
            m_text.append(",")
                .append(key)
                .append("=\"")
                .append(CStatusMetrics::LabelValue(labelValue))
                .append("\"");
        }
        m_text.append("} ").append(CStatusMetrics::Number(value)).append("\n");
    }

private:
    std::string& m_text;
    std::string_view m_name;
};

// A value of the instrument, or of each channel, from its last status.
struct StatusFamily {
    std::string_view name;
    std::string_view help;
    bool bPerChannel;
    // Null marks the family that Text expands into one sample per high-voltage supply. For a
    // family that is not per channel, Text passes 0 and the function ignores it.
    double (*value)(const ArrayStatus& status, int nChannel); // nChannel 0-6
};

// Also turns mA into A: 350 becomes 0.35. The floating divisor avoids integer division, which
// would drop the fraction.
constexpr double Milli(int value) {
    return value / 1000.0;
}

// Values are converted to the unit in the metric's name, so hours become seconds and mV become
// volts, while the channel voltages are already in volts. The array size must match the number of
// rows: a missing row would be filled with an empty name and a null function, which Text would
// treat as the supply family.
const std::array<StatusFamily, 17> kStatusFamilies = {{
    {"qmd416_uptime_seconds", "Time the instrument has been on (whole hours).", false,
     [](const ArrayStatus& s, int) { return s.UptimeHours * 3600.0; }},
    {"qmd416_global_status", "The instrument's global status code.", false,
     [](const ArrayStatus& s, int) { return static_cast<double>(s.GlobalStatus); }},
    {"qmd416_led_state", "The instrument's LED state code.", false,
     [](const ArrayStatus& s, int) { return static_cast<double>(s.LedState); }},
    {"qmd416_fan_status", "The fan status code.", false,
     [](const ArrayStatus& s, int) { return static_cast<double>(s.FanStatus); }},
    {"qmd416_minus5v_monitor_volts", "The -5 V supply as measured.", false,
     [](const ArrayStatus& s, int) { return Milli(s.Minus5VMonitor); }},
    {"qmd416_plus3v3_monitor_volts", "The +3.3 V supply as measured.", false,
     [](const ArrayStatus& s, int) { return Milli(s.Plus3V3Monitor); }},
    {"qmd416_plus5v_monitor_volts", "The +5 V supply as measured.", false,
     [](const ArrayStatus& s, int) { return Milli(s.Plus5VMonitor); }},
    {"qmd416_tec_supply_monitor_volts", "The cooler supply as measured.", false,
     [](const ArrayStatus& s, int) { return Milli(s.TecVMonitor); }},
    {"qmd416_current_monitor_amperes", "The instrument's supply current.", false,
     [](const ArrayStatus& s, int) { return Milli(s.CurrentMonitor); }},
    {"qmd416_board_temperature_celsius", "The board temperature.", false,
     [](const ArrayStatus& s, int) { return static_cast<double>(s.BoardTemp); }},
    {"qmd416_heat_sink_temperature_celsius", "The heat sink temperature.", false,
     [](const ArrayStatus& s, int) { return static_cast<double>(s.HeatSinkTemp); }},
    {"qmd416_channel_state",
     "The channel's state code (0 init, 1 cooling, 2 prep, 3 ready, 4 fault, 5 disabled).", true,
     [](const ArrayStatus& s, int n) { return static_cast<double>(s.ChannelState[n]); }},
    {"qmd416_channel_hv_select", "The high-voltage supply feeding the channel (1-3; 0 none).", true,
     [](const ArrayStatus& s, int n) { return static_cast<double>(s.HvSelect[n]); }},
    {"qmd416_channel_hv_monitor_volts", "The channel's high voltage as measured.", true,
     [](const ArrayStatus& s, int n) { return static_cast<double>(s.HvMonitor[n]); }},
    {"qmd416_channel_detector_temperature_kelvin", "The channel's detector temperature.", true,
     [](const ArrayStatus& s, int n) { return static_cast<double>(s.DetectorTemp[n]); }},
    {"qmd416_channel_tec_voltage_volts", "The channel's cooler voltage.", true,
     [](const ArrayStatus& s, int n) { return static_cast<double>(s.TecVoltage[n]); }},
    {"qmd416_hv_setting_volts", "The set point of each high-voltage supply (supply 1-3).", false, nullptr},
}};

// Channels are indexed from 0 in the status arrays but labelled from 1, so index 0 gives "1",
// matching the channel numbers used for the alarms.
std::string ChannelLabel(int nChannel) {
    return std::to_string(nChannel + 1);
}

} // namespace

std::string CStatusMetrics::LabelValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Working byte by byte is fine for UTF-8, because every byte of a multi-byte character is
        // 0x80 or above and cannot match these ASCII characters.
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            // Writes a backslash and the letter n, as a raw line feed would end the sample line in
            // the middle of a label.
            out.append("\\n");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string CStatusMetrics::Number(double value) {
    // NaN and the infinities are handled first because to_chars would spell them "nan" and "inf",
    // while the format uses NaN, +Inf and -Inf.
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    // The shortest form of a double takes at most 24 characters, so 32 always suffice and the
    // error code needs no check.
    std::array<char, 32> buffer{};
    // to_chars ignores the locale, so the decimal separator is always a point. It writes no
    // terminator, so the string's length comes from the returned pointer.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::string CStatusMetrics::Text(const std::vector<InstrumentMetrics>& instruments) {
    std::string text;
    // Only a size estimate to save reallocations; the string grows past it if needed.
    text.reserve(512 + instruments.size() * 4096);
    CWriter w(text);

    w.Family("qmd416_up", "gauge", "1 while the link to the instrument is live, else 0.");
    for (const InstrumentMetrics& i : instruments) {
        w.Sample(i, i.state == LinkState::Live ? 1 : 0);
    }
    w.Family("qmd416_link_state", "gauge",
             "The link's state: 1 for the state it is in (connecting, live, stale, lost, recovering).");
    constexpr std::array<LinkState, 5> kStates = {LinkState::Connecting, LinkState::Live, LinkState::Stale,
                                                  LinkState::Lost, LinkState::Recovering};
    for (const InstrumentMetrics& i : instruments) {
        // Every state gets a sample, so after a change the previous state reads 0 instead of
        // vanishing from the scrape. A state missing from kStates would leave the instrument with
        // no 1 at all.
        for (const LinkState state : kStates) {
            w.Sample(i, state == i.state ? 1 : 0, {{"state", std::string(CLinkHealth::StateName(state))}});
        }
    }
    w.Family("qmd416_last_reply_age_seconds", "gauge",
             "Seconds since the instrument's last good status reply (absent before the first).");
    for (const InstrumentMetrics& i : instruments) {
        // No sample is written before the first reply, because an age of 0 would look like a reply
        // that had just arrived.
        if (i.secondsSinceReply) {
            w.Sample(i, *i.secondsSinceReply);
        }
    }
    w.Family("qmd416_polls_total", "counter", "Status polls sent to the instrument.");
    for (const InstrumentMetrics& i : instruments) {
        // A double holds counts exactly up to 2^53; beyond that the written total is rounded.
        w.Sample(i, static_cast<double>(i.nPolls));
    }
    w.Family("qmd416_polls_missed_total", "counter", "Status polls that got no good status reply.");
    for (const InstrumentMetrics& i : instruments) {
        w.Sample(i, static_cast<double>(i.nMissed));
    }
    w.Family("qmd416_info", "gauge", "The instrument's identity from its last status reply; always 1.");
    for (const InstrumentMetrics& i : instruments) {
        if (i.status) {
            // The value is a constant 1 because the information is in the labels. A changed label,
            // such as new firmware, makes a new time series.
            w.Sample(i, 1,
                     {{"transport", i.strTransport},
                      {"serial_number", std::to_string(i.status->SerialNumber)},
                      {"firmware", CQMD416Status::FormatFirmwareVersion(i.status->FirmwareVersion,
                                                                        i.status->FirmwareBuild)},
                      {"device_type", std::to_string(i.status->DeviceType)}});
        }
    }
    for (const StatusFamily& family : kStatusFamilies) {
        w.Family(family.name, "gauge", family.help);
        for (const InstrumentMetrics& i : instruments) {
            if (!i.status) {
                continue;
            }
            const ArrayStatus& s = *i.status;
            // This has to be tested before bPerChannel: the supply row has that flag false and
            // would otherwise call a null function.
            if (family.value == nullptr) {
                const std::array<std::int16_t, 3> settings = {s.Hv1Setting, s.Hv2Setting, s.Hv3Setting};
                for (std::size_t n = 0; n < settings.size(); ++n) {
                    // The supply label counts from 1, so settings[0], which is Hv1Setting, is
                    // labelled "1".
                    w.Sample(i, settings[n], {{"supply", std::to_string(n + 1)}});
                }
            } else if (!family.bPerChannel) {
                w.Sample(i, family.value(s, 0));
            } else {
                for (int n = 0; n < static_cast<int>(ArrayStatusLayout::kChannels); ++n) {
                    w.Sample(i, family.value(s, n), {{"channel", ChannelLabel(n)}});
                }
            }
        }
    }
    // A flag for every quantity the last status is judged by (a channel that is not ready has no
    // HV or temperature alarm), named as the records' "alarms" name it.
    w.Family(
        "qmd416_alarm", "gauge",
        "1 while the quantity is out of its range in the last status, else 0 (alarm: the field's name).");
    // Runs parallel to instruments by index. The counts are stored now and written later, because
    // writing them here would mix two families' samples.
    std::vector<std::size_t> active(instruments.size(), 0);
    for (std::size_t k = 0; k < instruments.size(); ++k) {
        const InstrumentMetrics& i = instruments[k];
        if (!i.status) {
            continue;
        }
        const std::vector<Alarm> alarms = CAlarmLimits::Evaluate(*i.status, i.limits);
        active[k] = alarms.size();
        for (const AlarmQuantityInfo& q : CAlarmLimits::Quantities()) {
            // Channel 0 stands for the whole instrument, so this runs once with n = 0 for such a
            // quantity and from 1 to 7 for a per-channel one.
            for (int n = q.bPerChannel ? 1 : 0;
                 n <= (q.bPerChannel ? static_cast<int>(ArrayStatusLayout::kChannels) : 0); ++n) {
                double dLow = 0;
                double dHigh = 0;
                // Only the return value matters; the two limits are not used afterwards. When it
                // is false no sample is written, which keeps "not judged" distinct from a 0 for
                // "in range".
                if (!CAlarmLimits::Range(q.quantity, n, *i.status, i.limits, dLow, dHigh)) {
                    continue;
                }
                // Built only so that Name can form the label from the quantity and channel; it is
                // not a raised alarm.
                Alarm probe;
                probe.quantity = q.quantity;
                probe.nChannel = n;
                bool bRaised = false;
                for (const Alarm& a : alarms) {
                    // An alarm matches only when both quantity and channel agree, so a fault on
                    // channel 2 does not set the flag of channel 3.
                    bRaised = bRaised || (a.quantity == q.quantity && a.nChannel == n);
                }
                w.Sample(i, bRaised ? 1 : 0, {{"alarm", CAlarmLimits::Name(probe)}});
            }
        }
    }
    w.Family("qmd416_alarms_active", "gauge", "Quantities out of range in the last status.");
    for (std::size_t k = 0; k < instruments.size(); ++k) {
        // Without a status, the 0 left in `active` would read as "no alarms", so the instrument is
        // left out.
        if (instruments[k].status) {
            w.Sample(instruments[k], static_cast<double>(active[k]));
        }
    }
    return text;
}
