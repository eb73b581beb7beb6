/*
 * Reduces an instrument snapshot and a list of alarm names to one condition and its status text.
 * Judge tests from the most to the least serious obstacle and returns early while there are no
 * channel states to read; after that, faults and alarms outrank starting channels, which outrank
 * On.
 */
#include "tango/DeviceCondition.h"

#include "Status/QMD416Status.h"

namespace {

// Gives "channel 2" for one entry and "channels 1, 3" for two. The caller passes a list that is
// not empty.
std::string JoinChannels(const std::vector<int>& channels) {
    std::string text = channels.size() == 1 ? "channel " : "channels ";
    for (std::size_t i = 0; i < channels.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(channels[i]);
    }
    return text;
}

} // namespace

// Stricter than Judge, which still reports a condition from old values when the link is neither
// live nor lost.
bool CDeviceCondition::ValuesCurrent(const InstrumentSnapshot& snapshot) {
    return snapshot.bHasStatus && snapshot.link == LinkState::Live;
}

DeviceVerdict CDeviceCondition::Judge(const InstrumentSnapshot& snapshot,
                                      const std::vector<std::string>& alarms) {
    DeviceVerdict verdict;
    if (!snapshot.bOpen) {
        verdict.condition = DeviceCondition::Fault;
        verdict.strStatus = snapshot.strProblem + ", retrying";
        return verdict;
    }
    if (snapshot.link == LinkState::Lost) {
        verdict.condition = DeviceCondition::Fault;
        // If nothing has ever answered, the silence is counted from the moment the link was
        // opened.
        verdict.strStatus = "no reply since " +
                            (snapshot.bHasReply ? snapshot.strLastReplyClock : snapshot.strOpenedClock) +
                            ", retrying";
        if (!snapshot.strProblem.empty()) {
            verdict.strStatus += " (" + snapshot.strProblem + ")";
        }
        return verdict;
    }
    if (!snapshot.bHasStatus) {
        verdict.condition = DeviceCondition::Unknown;
        verdict.strStatus = "waiting for the first status reply from the instrument";
        return verdict;
    }

    std::vector<int> faults;
    std::vector<std::string> starting; // "channel 2 COOLING"
    bool bAnyEnabled = false;
    // Channels are indexed from 0 but reported from 1, so index 1 in a cooling state becomes
    // "channel 2 COOLING". Disabled channels affect neither list.
    for (int i = 0; i < static_cast<int>(ArrayStatusLayout::kChannels); ++i) {
        const std::uint8_t code = snapshot.status.ChannelState[i];
        if (code == CHANNEL_DISABLED) {
            continue;
        }
        bAnyEnabled = true;
        if (code == CHANNEL_FAULT) {
            faults.push_back(i + 1);
        } else if (code != CHANNEL_READY) {
            const std::string name = CQMD416Status::GetChannelStateName(snapshot.status, i);
            // A code without a name is shown as its number and still counts as starting.
            starting.push_back("channel " + std::to_string(i + 1) + " " +
                               (name.empty() ? "state code " + std::to_string(code) : name));
        }
    }

    std::string detail;
    // Starting channels are left out of the text here. A fault on channel 2 plus one alarm X reads
    // "channel 2 FAULT; X in alarm".
    if (!faults.empty() || !alarms.empty()) {
        verdict.condition = DeviceCondition::Alarm;
        if (!faults.empty()) {
            detail = JoinChannels(faults) + " FAULT";
        }
        for (const std::string& name : alarms) {
            detail += (detail.empty() ? "" : "; ") + name + " in alarm";
        }
    } else if (!starting.empty()) {
        verdict.condition = DeviceCondition::Init;
        for (const std::string& text : starting) {
            detail += (detail.empty() ? "" : "; ") + text;
        }
    } else {
        verdict.condition = DeviceCondition::On;
        detail = bAnyEnabled ? "every enabled channel READY" : "every channel disabled";
    }
    verdict.strStatus = detail;
    // A lost link has already returned, so this covers the other states that are not live. The
    // note goes on a second line and leaves the condition unchanged.
    if (snapshot.link != LinkState::Live) {
        verdict.strStatus += "\nvalues not current: link " +
                             std::string(CLinkHealth::StateName(snapshot.link)) + ", no reply since " +
                             snapshot.strLastReplyClock;
    }
    return verdict;
}
