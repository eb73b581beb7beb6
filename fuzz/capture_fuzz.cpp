// Packet capture files as the terminal client's "inspect" reads them: any file content through the
// hexadecimal reader and the frame description, and any bytes through the writer's text and back.
//
// Input: one mode byte, then the content. Mode bit 0 reads the content as a capture text; clear, the
// content is taken as a packet, written as a capture text (bit 1: one byte per line) and read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CaptureDecoder.h"
#include "Files/PacketCapture.h"
#include "FuzzCheck.h"
#include "Protocol/Packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size - 1 > CCaptureDecoder::kMaxFileSize) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const std::span<const std::uint8_t> content(data + 1, size - 1);
    std::vector<std::uint8_t> bytes;
    std::string strError;
    std::string strText;

    if ((mode & 1) != 0) {
        const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
        const bool bRead = CCaptureDecoder::ParseCaptureText(text, bytes, strError);
        FUZZ_CHECK(bytes.size() <= text.size() / 2);
        if (bRead) {
            FUZZ_CHECK(!bytes.empty());
            (void)CCaptureDecoder::DescribeFrame(bytes, strText);
            FUZZ_CHECK(!strText.empty());
        } else {
            FUZZ_CHECK(!strError.empty());
        }
        return 0;
    }

    const bool bOneBytePerLine = (mode & 2) != 0;
    const std::string text = CPacketCapture::FormatPacketText(content, bOneBytePerLine);
    FUZZ_CHECK(text.size() == content.size() * (bOneBytePerLine ? 4 : 2));
    const bool bRead = CCaptureDecoder::ParseCaptureText(text, bytes, strError);
    FUZZ_CHECK(bRead == !content.empty());
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), content.begin(), content.end()));
    if (bRead) {
        const bool bGood = CCaptureDecoder::DescribeFrame(bytes, strText);
        FUZZ_CHECK(!strText.empty());
        // A frame described as good is a whole one: sync, its announced length and a good checksum.
        if (bGood) {
            FUZZ_CHECK(bytes.size() >= kFrameOverhead && bytes[0] == kSync1 && bytes[1] == kSync2);
            FUZZ_CHECK(FrameTotalLength(bytes.data()) <= bytes.size());
        }
    }
    return 0;
}
