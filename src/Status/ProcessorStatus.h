#pragma once
// Decoding of the processor status reply's 64 status bytes and the processor status text.

#include <cstdint>
#include <span>
#include <string>

#include "Protocol/Packet.h"
#include "Status/DppStatus.h"

class CProcessorStatus {
public:
    // Copies the reply's status bytes into RawStatus: the first 64 data bytes, with the bytes a
    // shorter reply does not carry set to zero. Nothing past `len` is read.
    static void SetRawStatus(const RxPacket& packet, DppStatus& status);
    static void SetRawStatus(std::span<const std::uint8_t> data, DppStatus& status);

    // Decodes status.RawStatus into the other fields.
    static void DecodeProcessorStatus(DppStatus& status);
    static std::string FormatProcessorStatus(DppStatus status);
    static std::string GetDeviceTypeName(int code);
    static std::string FormatVersionByte(std::uint8_t version);
    // Little-endian 32-bit value of RawStatus[index..index+3]; 0 when that runs past the record.
    static double ReadLongWord(const DppStatus& status, int index);
};
