#pragma once
// A status line that records what the link tells it, field by field, instead of showing it.

#include <map>
#include <string>

#include "DeviceIO/DeviceLink.h"

class CRecordingStatusLine final : public IStatusLine {
public:
    void SetStatusField(StatusField field, const std::string& strText) override {
        fields[field] = strText;
        ++nUpdates;
    }
    int GetActiveIndex() const override { return nActiveIndex; }

    std::string Field(StatusField field) const {
        const auto it = fields.find(field);
        return it == fields.end() ? std::string() : it->second;
    }
    std::string Reply() const { return Field(StatusField::Reply); }

    std::map<StatusField, std::string> fields;
    int nUpdates = 0;
    int nActiveIndex = 1; // the status page
};
