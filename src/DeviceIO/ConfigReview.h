#pragma once
// A configuration file before and after it goes to the instrument, for the status page: what it
// would change (each setting beside the instrument's readback, CConfigDiff), why nothing can be
// sent, and what came of a write, as the operator reads it. The readback goes through the link's
// exchange; no widgets.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/InstrumentOperations.h"
#include "Protocol/ConfigDiff.h"

struct ConfigReview {
    std::vector<ConfigDiffRow> rows;
    // Why values are not readable beyond the instrument's refusal of single names (no answer, a
    // refusal of the whole readback); empty when the instrument answered.
    std::string strNote;
};

class CConfigReview {
public:
    // Readback replies are awaited this long per request.
    static constexpr int kReplyWaitMs = CDeviceLink::kConfigAckWaitMs;

    // Reads back every setting `text` makes. A name the instrument refuses to read back is
    // asked again without it and shown as not readable; without an answer every setting not
    // read yet is not readable and strNote says why.
    static ConfigReview Read(CDeviceLink& link, std::string_view text);

    // Why a file read without error gives nothing to send: "PATH is empty" or "PATH has no
    // commands in a [QMD416 Configuration] section".
    static std::string NothingToSendReason(const std::string& path);

    // The operator's text for the write (CInstrumentOperations::WriteConfiguration) of `nCommands`
    // commands that `result` describes, sent kept (TEXT CONFIGURATION) or not (TEXT CONFIGURATION
    // NOSAVE): "3 commands sent and acknowledged ...", or the refusal with its acknowledge text
    // `strAck` (the link's last one), or what went unanswered, or why the read-back did not
    // confirm a write in several requests.
    static std::string ResultText(const OperationResult& result, std::size_t nCommands, bool bKept,
                                  const std::string& strAck);
    static bool Succeeded(const OperationResult& result) { return result.bOk; }
    // Whether any of the write went to the instrument.
    static bool Sent(const OperationResult& result) {
        return result.failure != OperationFailure::BadInput && result.failure != OperationFailure::NotReady;
    }
};
