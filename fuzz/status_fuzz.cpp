// Decodes arbitrary bytes as an array status reply and as a processor status reply and builds
// every text from them; a short input must decode exactly like the same bytes padded with zeros.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Status/ProcessorStatus.h"
#include "Status/QMD416Status.h"

namespace {

bool SameRecord(const ArrayStatus& a, const ArrayStatus& b) {
    return CQMD416Status::BuildReportBody(a, "") == CQMD416Status::BuildReportBody(b, "") &&
           a.Word90 == b.Word90;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const LocalClock fixedClock = [] {
        std::tm t{};
        t.tm_year = 124;
        t.tm_mday = 1;
        return t;
    };

    static auto rx = std::make_unique<RxPacket>();
    const std::size_t n = size < kRxDataCapacity ? size : kRxDataCapacity;
    // The record's buffer beyond the reply holds junk, as after an earlier, longer reply.
    std::memset(rx->data, 0xA5, 128);
    std::memcpy(rx->data, data, n);
    rx->len = static_cast<std::uint16_t>(n);

    ArrayStatus status;
    CQMD416Status::DecodeStatus(*rx, status, fixedClock);
    const std::string table = CQMD416Status::FormatStatusTable(status);
    const std::string summary = CQMD416Status::FormatStatusSummary(status);
    const std::string config(reinterpret_cast<const char*>(data), n);
    const std::string body = CQMD416Status::BuildReportBody(status, config);
    if (table.rfind(" DeviceType QM", 0) != 0 || summary.empty() || body.find(config) == std::string::npos) {
        std::abort();
    }

    std::uint8_t padded[ArrayStatusLayout::kSize] = {};
    std::memcpy(padded, data, n < sizeof padded ? n : sizeof padded);
    ArrayStatus fromPadded;
    CQMD416Status::DecodeStatus(padded, fromPadded, fixedClock);
    if (!SameRecord(status, fromPadded)) {
        std::abort();
    }

    DppStatus dpp;
    CProcessorStatus::SetRawStatus(*rx, dpp);
    CProcessorStatus::DecodeProcessorStatus(dpp);
    const std::string text = CProcessorStatus::FormatProcessorStatus(dpp);
    if (text.rfind("Device Type: ", 0) != 0) {
        std::abort();
    }
    return 0;
}
