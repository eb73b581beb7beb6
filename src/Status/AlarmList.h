#pragma once
// The alarms of one instrument over a session: every quantity that went out of range, when it
// first did, when it was last seen out of range, how many times it was raised, and whether it is
// out of range now. The owner feeds it the alarms of every status it decodes; a poll without a
// status changes nothing (nothing is known then). Std only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Status/AlarmLimits.h"

struct AlarmEntry {
    Alarm last;                  // the latest out-of-range reading, with the range it left
    std::string strName;         // CAlarmLimits::Name
    bool bActive = false;        // out of range in the latest status
    std::int64_t nFirstMs = 0;   // first raised
    std::int64_t nLastMs = 0;    // last seen out of range
    std::uint32_t nCount = 0;    // times raised (a return into range and out again counts anew)
};

class CAlarmList {
public:
    // The alarms of the status decoded at `nTimeMs`. Each one is active (raised when it was not);
    // every other entry is inactive. True when the set of active alarms changed.
    bool Update(std::int64_t nTimeMs, const std::vector<Alarm>& alarms);

    // In the order they were first raised.
    const std::vector<AlarmEntry>& Entries() const { return m_entries; }
    std::size_t ActiveCount() const;
    // The entry of a quantity and channel (0 for the instrument's), or null.
    const AlarmEntry* Find(AlarmQuantity quantity, int nChannel) const;

    // Forgets the entries that are no longer active (the operator has seen them).
    void ClearInactive();
    void Clear() { m_entries.clear(); }

private:
    std::vector<AlarmEntry> m_entries;
};
