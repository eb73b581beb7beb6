#pragma once
// A status line that records what the link tells it, field by field, instead of showing it.

#include <map>
#include <string>

#include "DeviceIO/DeviceLink.h"

class CRecordingStatusLine final : public IStatusLine {
public:
    void SetStatusField(int nControlId, const std::string& strText) override {
        fields[nControlId] = strText;
        ++nUpdates;
    }
    int GetActiveIndex() const override { return nActiveIndex; }

    std::string Field(int nControlId) const {
        const auto it = fields.find(nControlId);
        return it == fields.end() ? std::string() : it->second;
    }
    std::string Reply() const { return Field(IDC_STATUS_REPLY); }

    std::map<int, std::string> fields;
    int nUpdates = 0;
    int nActiveIndex = 1; // the status page
};
