#pragma once
// Packet capture files: one protocol frame as two-digit lower-case hexadecimal items, written to
// "Packet_YYYYmmdd_HHMMSS.hm" (local time) in the folder the caller names (the program uses the
// current folder). Every capture is a new file: when the name is taken (a capture earlier in the
// same second, or anything else) "_1", "_2", ... is added before ".hm", and nothing already at a
// name (a link included) is ever written through.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "Files/NewFile.h"

enum CaptureResult : int {
    CAPTURE_OK = 0,
    CAPTURE_LENGTH_MISMATCH = 1, // the received count differs from the frame's length field
    CAPTURE_INCOMPLETE = 2,      // the bytes given do not hold the whole frame the length field announces
    CAPTURE_OPEN_FAILED = 3,
    CAPTURE_WRITE_FAILED = 4,
};

class CPacketCapture {
public:
    // Writes the frame at the start of `packet` (8 + its length field bytes) to a new capture file,
    // one item per line ("\r\n") or all on one line. With `bCheckLength`, a frame whose length
    // field disagrees with `nReceived` is not saved. A file error returns its code and puts the
    // operator text ("Couldn't open %s for writing.\n") into `pstrMessage` when given. The file goes
    // to `folder` ("" is the current folder, and the name then stands alone in the message), named
    // after `localTime`; `pstrPath` receives the name written.
    static CaptureResult SavePacketToFile(std::span<const std::uint8_t> packet, std::size_t nReceived,
                                          bool bOneBytePerLine, bool bCheckLength, const std::string& folder,
                                          const std::tm& localTime, std::string* pstrMessage = nullptr,
                                          std::string* pstrPath = nullptr);

    // Names tried for one capture: the plain name, then up to this many with a suffix.
    static constexpr int kMaxNameSuffix = CNewFile::kMaxSuffix;
    // `name` ("Packet_<stamp>.hm") with "_<n>" before its extension; `name` itself for 0.
    static std::string SuffixedName(const std::string& name, int n);

    // Writes `text` to a file that did not exist before, under `name` or the first free suffixed
    // name (CNewFile). The name used goes to `pstrPath`; on failure the code and the operator text.
    static CaptureResult WriteNewTextFile(const std::string& name, std::string_view text,
                                          std::string* pstrPath = nullptr,
                                          std::string* pstrMessage = nullptr);

    // "Packet_" + local date and time ("%Y%m%d_%H%M%S") + ".hm".
    static std::string FormatCaptureFileName(const std::tm& localTime);

    // The items of `bytes`, each "%02hx", followed by "\r\n" when `bOneBytePerLine`.
    static std::string FormatPacketText(std::span<const std::uint8_t> bytes, bool bOneBytePerLine);

    // Writes `text` byte for byte, replacing the file ("wb") or appending ("ab"). On failure returns
    // the code and the operator text in `pstrMessage`; a replaced file that could not be written
    // whole is removed.
    static CaptureResult WriteTextFile(const std::string& path, std::string_view text, bool bTruncate,
                                       std::string* pstrMessage = nullptr);
};
