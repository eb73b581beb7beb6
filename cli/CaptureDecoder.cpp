/*
 * Turns the text of a capture file back into bytes and explains the frame they hold. InspectFile
 * reads the file, hands its text to ParseCaptureText and the bytes from there to DescribeFrame,
 * and stops at the first step that fails. The functions keep no state between calls; results and
 * reasons go into the caller's strings. DescribeFrame leaves identification and checks to
 * CPacketParser and the payloads to the status and NetFinder decoders, so the code here chooses by
 * packet kind and puts the text together.
 */
#include "CaptureDecoder.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "Protocol/NetFinderEntry.h"
#include "Protocol/Packet.h"
#include "Protocol/PacketParser.h"
#include "Status/ProcessorStatus.h"
#include "Status/QMD416Status.h"

namespace {

// The value 0 to 15 of one digit, or -1 for any other character; ParseCaptureText tells bad input
// by that -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

const char* KindName(PacketKind kind) {
    switch (kind) {
    case PK_PROCESSOR_STATUS:
        return "processor status";
    case PK_ARRAY_STATUS:
        return "array status";
    case PK_TEXT_DATA:
        return "text data (misc data block)";
    case PK_CONFIG_READBACK:
        return "configuration readback";
    case PK_NETFINDER:
        return "NetFinder record";
    case PK_ACK:
        return "acknowledge";
    case PK_OTHER:
        return "other reply";
    case PK_ERROR:
        break;
    }
    return "not identified";
}

// `bytes` tells the two causes of a length error apart.
const char* StatusName(std::uint8_t status, std::span<const std::uint8_t> bytes) {
    switch (status) {
    case RX_OK:
        return "OK";
    case RX_SYNC_ERROR:
        return "sync error (the frame does not start with F5 FA)";
    case RX_PID_ERROR:
        return "PID error (unknown identifier pair)";
    case RX_LENGTH_ERROR:
        // Byte 4 is the high byte of the length field: 80 10 there means bit 15 is set, 00 10 a
        // frame cut short. The size test comes first because a short capture may not reach byte 4.
        if (bytes.size() > 4 && bytes[4] >= 0x80) {
            return "length error (bit 15 of the length field is set)";
        }
        return "length error (the frame is shorter than its length field says)";
    case RX_CHECKSUM_ERROR:
        return "checksum error";
    default:
        break;
    }
    return "unknown";
}

std::string Hex(std::uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

} // namespace

bool CCaptureDecoder::ParseCaptureText(std::string_view text, std::vector<std::uint8_t>& bytes,
                                       std::string& strError) {
    bytes.clear();
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // Blanks are skipped only where an item may start. "F5FA" and "F5 FA" both give two bytes,
        // while "F 5" is refused at the blank inside the pair.
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        const int high = HexValue(c);
        // At the end of the text there is no second digit; -1 then stands for it, so nothing is
        // read past the end.
        const int low = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        if (high < 0 || low < 0) {
            // Points at the character that spoiled the pair. "0xF5" stops at offset 1, the "x"; a
            // text of just "F" gives offset 1, which equals the size and so means a lone digit.
            const std::size_t bad = high < 0 ? i : i + 1;
            strError = "not a packet capture: ";
            if (bad >= text.size()) {
                strError += "a lone hexadecimal digit at the end";
            } else {
                char where[96];
                // Without the cast through uint8_t a negative char would print as FFFFFFE9 instead
                // of E9.
                std::snprintf(where, sizeof where, "unexpected character 0x%02X at offset %zu",
                              static_cast<unsigned>(static_cast<std::uint8_t>(text[bad])), bad);
                strError += where;
            }
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    if (bytes.empty()) {
        strError = "not a packet capture: no bytes";
        return false;
    }
    return true;
}

bool CCaptureDecoder::DescribeFrame(std::span<const std::uint8_t> bytes, std::string& strText) {
    auto packet = std::make_unique<RxPacket>();
    const CPacketParser parser;
    // Fills the packet, its status included, and returns the kind. Both are written to the text
    // before the status is judged, so a bad frame still gets a description.
    const PacketKind kind = parser.IdentifyPacket(bytes, *packet);
    char line[160];
    std::snprintf(line, sizeof line, "Bytes: %zu\r\n", bytes.size());
    strText = line;
    // FrameTotalLength gets a pointer without a size, so the header up to the end of the length
    // field, bytes 0 to 5, must be there first.
    if (bytes.size() >= 6) {
        const std::size_t total = FrameTotalLength(bytes.data());
        std::snprintf(line, sizeof line, "PID1: 0x%02X  PID2: 0x%02X  Data length: %zu\r\n", bytes[2],
                      bytes[3], total - kFrameOverhead);
        strText += line;
        // This test also keeps the unsigned subtraction below from wrapping when the frame is
        // shorter than its length field says.
        if (bytes.size() > total) {
            std::snprintf(line, sizeof line, "Trailing bytes after the frame: %zu\r\n", bytes.size() - total);
            strText += line;
        }
    }
    strText += std::string("Kind: ") + KindName(kind) + "\r\n";
    strText += std::string("Status: ") + StatusName(packet->status, bytes) + "\r\n";
    if (packet->status != RX_OK) {
        return false;
    }

    const std::span<const std::uint8_t> data(packet->data, packet->len);
    switch (kind) {
    case PK_ARRAY_STATUS: {
        ArrayStatus status;
        CQMD416Status::DecodeStatus(*packet, status);
        strText += "\r\n" + CQMD416Status::FormatStatusTable(status);
        strText += CQMD416Status::FormatStatusSummary(status);
        strText += "Date / Time: " + status.DateTime + "\r\n";
        break;
    }
    case PK_PROCESSOR_STATUS: {
        DppStatus status;
        // The decoder gets the status alone, so the raw data must be moved from the packet into it
        // first.
        CProcessorStatus::SetRawStatus(*packet, status);
        CProcessorStatus::DecodeProcessorStatus(status);
        strText += "\r\n" + CProcessorStatus::FormatProcessorStatus(status);
        break;
    }
    case PK_ACK: {
        // An empty text means the instrument accepted the command; otherwise it is the reason that
        // belongs to PID2.
        const std::string ack = CPacketParser::AckErrorText("ACK", packet->pid2);
        strText += "Acknowledge: " + (ack.empty() ? std::string("OK") : ack);
        if (!data.empty()) {
            strText += " - " + std::string(data.begin(), data.end());
        }
        strText += "\r\n";
        break;
    }
    case PK_CONFIG_READBACK: {
        strText += "\r\n";
        for (const std::uint8_t b : data) {
            strText += static_cast<char>(b);
            if (b == ';') {
                strText += "\r\n";
            }
        }
        // The loop has already broken the line after each ";". Only a last command without one
        // still needs its line break.
        if (!data.empty() && data.back() != ';') {
            strText += "\r\n";
        }
        break;
    }
    case PK_NETFINDER: {
        CNetFinderEntry entry;
        DecodeNetFinderReply(entry, data, 0);
        strText += "\r\n" + FormatNetFinderText(entry);
        break;
    }
    case PK_TEXT_DATA: {
        std::size_t n = 0;
        // The text ends at the first zero byte, or with the data when there is none.
        while (n < data.size() && data[n] != 0) {
            ++n;
        }
        strText += "Text: " + std::string(data.begin(), data.begin() + static_cast<long>(n)) + "\r\n";
        break;
    }
    default:
        if (!data.empty()) {
            strText += "First data byte: " + Hex(data[0]) + "\r\n";
        }
        break;
    }
    return true;
}

bool CCaptureDecoder::InspectFile(const std::string& path, std::string& strText, std::string& strError) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        strError = "cannot open the file";
        return false;
    }
    std::string text;
    // One byte more than the limit is asked for, so that a file of exactly kMaxFileSize bytes can
    // be told from a larger one.
    text.resize(kMaxFileSize + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reading a file shorter than the buffer sets the end and fail bits, which is the normal case
    // here. So only bad() counts as an error, and gcount() gives the real length.
    if (file.bad()) {
        strError = "cannot read the file";
        return false;
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxFileSize) {
        strError = "too large for a packet capture";
        return false;
    }
    std::vector<std::uint8_t> bytes;
    if (!ParseCaptureText(text, bytes, strError)) {
        return false;
    }
    if (!DescribeFrame(bytes, strText)) {
        strError = "the packet fails its checks";
        return false;
    }
    return true;
}
