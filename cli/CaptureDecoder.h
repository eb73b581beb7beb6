#pragma once
// Reads packet capture files (one frame as two-digit hexadecimal items, one per line or all on one
// line) and describes the frame: identifiers, kind, parse status and, for status replies, the
// decoded texts. Std only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CCaptureDecoder {
public:
    // Largest capture file read: a frame of the longest data length written one byte per line.
    static constexpr std::size_t kMaxFileSize = (32767 + 8) * 4 + 64;

    // The bytes of a capture text. Items are two hexadecimal digits (either case); line breaks,
    // spaces and tabs between items are allowed. False with the reason for anything else.
    static bool ParseCaptureText(std::string_view text, std::vector<std::uint8_t>& bytes,
                                 std::string& strError);

    // The description of one frame (Windows-1252, "\r\n"). True when the frame passed every check.
    static bool DescribeFrame(std::span<const std::uint8_t> bytes, std::string& strText);

    // Reads and describes one file. False with the reason in `strError` when the file cannot be
    // read or is not a capture text; a frame that fails its checks is described, and also false.
    static bool InspectFile(const std::string& path, std::string& strText, std::string& strError);
};
