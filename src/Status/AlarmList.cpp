/*
 * Matches each new set of alarms against the stored entries by quantity and channel, raising,
 * refreshing or retiring them, so that an entry outlives its alarm until it is cleared.
 */
#include "Status/AlarmList.h"

#include <algorithm>

bool CAlarmList::Update(std::int64_t nTimeMs, const std::vector<Alarm>& alarms) {
    bool bChanged = false;
    std::vector<bool> seen(m_entries.size(), false);
    for (const Alarm& alarm : alarms) {
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const AlarmEntry& e) {
            return e.last.quantity == alarm.quantity && e.last.nChannel == alarm.nChannel;
        });
        if (it == m_entries.end()) {
            AlarmEntry entry;
            entry.strName = CAlarmLimits::Name(alarm);
            entry.nFirstMs = nTimeMs;
            m_entries.push_back(entry);
            seen.push_back(false);
            // push_back may move the entries, so the iterator is taken anew. The new entry is
            // still inactive and is raised below, which brings its count to 1.
            it = m_entries.end() - 1;
        }
        seen[static_cast<std::size_t>(it - m_entries.begin())] = true;
        if (!it->bActive) {
            it->bActive = true;
            ++it->nCount;
            bChanged = true;
        }
        it->last = alarm;
        it->nLastMs = nTimeMs;
    }
    // Entries that got no alarm this time go inactive but keep their last reading, times and
    // count.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!seen[i] && m_entries[i].bActive) {
            m_entries[i].bActive = false;
            bChanged = true;
        }
    }
    return bChanged;
}

std::size_t CAlarmList::ActiveCount() const {
    return static_cast<std::size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [](const AlarmEntry& e) { return e.bActive; }));
}

// The pointer refers into m_entries, so a later Update or clearing can invalidate it.
const AlarmEntry* CAlarmList::Find(AlarmQuantity quantity, int nChannel) const {
    for (const AlarmEntry& e : m_entries) {
        if (e.last.quantity == quantity && e.last.nChannel == nChannel) {
            return &e;
        }
    }
    return nullptr;
}

void CAlarmList::ClearInactive() {
    std::erase_if(m_entries, [](const AlarmEntry& e) { return !e.bActive; });
}
