/*
 * Turns one protocol frame into hexadecimal text and stores it in a file named after a given time.
 * SavePacketToFile bounds the frame by its own length field, formats just those bytes and passes
 * the text to WriteNewTextFile, which leaves finding a free name to CNewFile. WriteTextFile is a
 * separate route that replaces or extends a given path through stdio. Nothing is kept between
 * calls: each result is a code, with optional text for file errors.
 */
#include "Files/PacketCapture.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Files/NewFile.h"
#include "Protocol/Packet.h"

namespace {

// Length field bytes 4 and 5 must be present to know the frame's size.
constexpr std::size_t kLengthFieldEnd = 6;

CaptureResult OpenFailed(const std::string& path, std::string* pstrMessage) {
    if (pstrMessage != nullptr) {
        *pstrMessage = "Couldn't open " + path + " for writing.\n";
    }
    return CAPTURE_OPEN_FAILED;
}

// Writes the text and closes the file. On failure the file is removed when `bRemoveOnFailure` is set,
// so that no half-written file is left looking complete.
CaptureResult WriteAndClose(std::FILE* file, const std::string& path, std::string_view text,
                            bool bRemoveOnFailure, std::string* pstrMessage) {
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closing flushes what stdio still buffers, so a full disk may show only here; it must run
    // even after a short write, or the handle leaks.
    const bool closed = std::fclose(file) == 0;
    if (written && closed) {
        return CAPTURE_OK;
    }
    if (bRemoveOnFailure) {
        std::error_code ec;
        // The error_code overload does not throw, so a failed removal still ends in the write
        // error below.
        std::filesystem::remove(path, ec);
    }
    if (pstrMessage != nullptr) {
        *pstrMessage = "Couldn't write " + path + ".\n";
    }
    return CAPTURE_WRITE_FAILED;
}

} // namespace

CaptureResult CPacketCapture::SavePacketToFile(std::span<const std::uint8_t> packet, std::size_t nReceived,
                                               bool bOneBytePerLine, bool bCheckLength,
                                               const std::string& folder, const std::tm& localTime,
                                               std::string* pstrMessage, std::string* pstrPath) {
    // Cleared first because the length errors below set no text; callers must go by the code.
    if (pstrMessage != nullptr) {
        pstrMessage->clear();
    }
    const std::string name =
        (folder.empty() ? std::string() : folder + "/") + FormatCaptureFileName(localTime);
    // FrameTotalLength gets a bare pointer without a size, so this check has to come before it.
    if (packet.size() < kLengthFieldEnd) {
        return CAPTURE_INCOMPLETE;
    }
    const std::size_t total = FrameTotalLength(packet.data());
    if (bCheckLength && nReceived != total) {
        return CAPTURE_LENGTH_MISMATCH;
    }
    // Keeps first(total) within the span: a total of 12 with 10 bytes given stops here. Bytes
    // beyond the total are left out of the file.
    if (total > packet.size()) {
        return CAPTURE_INCOMPLETE;
    }
    return WriteNewTextFile(name, FormatPacketText(packet.first(total), bOneBytePerLine), pstrPath,
                            pstrMessage);
}

std::string CPacketCapture::SuffixedName(const std::string& name, int n) {
    return CNewFile::SuffixedName(name, n);
}

CaptureResult CPacketCapture::WriteNewTextFile(const std::string& name, std::string_view text,
                                               std::string* pstrPath, std::string* pstrMessage) {
    std::string path;
    int error = 0;
    // Messages below use the path filled in here, since it can carry a suffix that the requested
    // name lacks.
    switch (CNewFile::Write(name, text, path, error)) {
    case CNewFile::Written:
        if (pstrPath != nullptr) {
            *pstrPath = path;
        }
        return CAPTURE_OK;
    case CNewFile::CannotCreate:
        return OpenFailed(path, pstrMessage);
    case CNewFile::CannotWrite:
        break;
    }
    if (pstrMessage != nullptr) {
        *pstrMessage = "Couldn't write " + path + ".\n";
    }
    return CAPTURE_WRITE_FAILED;
}

std::string CPacketCapture::FormatCaptureFileName(const std::tm& localTime) {
    char stamp[256] = {};
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &localTime) == 0) {
        // After a zero return the buffer's contents are unspecified, so it is made an empty string
        // again.
        stamp[0] = '\0';
    }
    return std::string("Packet_") + stamp + ".hm";
}

std::string CPacketCapture::FormatPacketText(std::span<const std::uint8_t> bytes, bool bOneBytePerLine) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * (bOneBytePerLine ? 4 : 2));
    for (std::uint8_t b : bytes) {
        // High digit first: 0xA5 gives 'a' (10), then '5'.
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
        if (bOneBytePerLine) {
            text.append("\r\n");
        }
    }
    return text;
}

CaptureResult CPacketCapture::WriteTextFile(const std::string& path, std::string_view text, bool bTruncate,
                                            std::string* pstrMessage) {
    std::FILE* file = std::fopen(path.c_str(), bTruncate ? "wb" : "ab");
    if (file == nullptr) {
        return OpenFailed(path, pstrMessage);
    }
    // Only a regular file this call replaced is taken away; devices and the like stay.
    std::error_code ec;
    // When appending, the file is never removed, as it may hold earlier content.
    return WriteAndClose(file, path, text, bTruncate && std::filesystem::is_regular_file(path, ec),
                         pstrMessage);
}
