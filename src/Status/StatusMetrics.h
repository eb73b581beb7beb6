#pragma once
// The metrics of the instruments a watch polls, in the Prometheus text format (version 0.0.4):
// per instrument its link and polls, the values of its last good status with their units in the
// metric names, and a flag per alarm it is judged by. Every family is written once, with one
// sample per instrument (and channel), so that a scrape reads the whole set at one time. Std only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Status/AlarmLimits.h"
#include "Status/ArrayStatus.h"
#include "Status/LinkHealth.h"

struct InstrumentMetrics {
    std::string strName;      // the "instrument" label
    std::string strTransport; // "udp", "serial" or "usb": the "transport" label of qmd416_info
    LinkState state = LinkState::Connecting;
    std::optional<double> secondsSinceReply; // none before the first good reply
    std::uint64_t nPolls = 0;
    std::uint64_t nMissed = 0;
    std::optional<ArrayStatus> status; // the last good status; none before the first
    AlarmLimits limits;                // the alarms are judged by these
};

class CStatusMetrics {
public:
    // The content type of the text.
    static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

    // Every family with its HELP and TYPE lines, the instruments in the order given.
    static std::string Text(const std::vector<InstrumentMetrics>& instruments);
    // A label value with backslash, double quote and line feed escaped (the text is UTF-8).
    static std::string LabelValue(std::string_view text);
    // A sample value: the shortest text that reads back as `value`.
    static std::string Number(double value);
};
