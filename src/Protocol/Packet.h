#pragma once
// The frame of the instrument's protocol and the two in-memory packet records.
//
//   F5 FA PID1 PID2 LEN_HI LEN_LO DATA[N] SUM_HI SUM_LO      (N + 8 bytes)
//
// Multi-byte fields are big-endian; the checksum is the 16-bit two's complement of the byte sum of
// everything before it.

#include <cstddef>
#include <cstdint>

constexpr std::uint8_t kSync1 = 0xF5;
constexpr std::uint8_t kSync2 = 0xFA;
constexpr std::size_t kFrameOverhead = 8;                        // sync, identifiers, length, checksum
constexpr std::size_t kMaxTxData = 512;                          // largest request payload
constexpr std::size_t kMaxTxFrame = kMaxTxData + kFrameOverhead; // 520
constexpr std::size_t kRxDataCapacity = 32768;                   // RxPacket::data
constexpr std::size_t kRxBufferSize = 24648;                     // the receive buffer of every transport
constexpr std::uint16_t kMaxFrameData = 0x7FFF;                  // bit 15 of the length field must be clear

enum RxStatus : std::uint8_t {
    RX_OK = 0,
    RX_SYNC_ERROR = 1,
    RX_PID_ERROR = 2,
    RX_LENGTH_ERROR = 3,
    RX_CHECKSUM_ERROR = 4,
};

// Acknowledge codes (PID2 of an acknowledge) whose data bytes echo what the instrument refused.
enum AckCode : std::uint8_t {
    ACK_BAD_PARAMETER = 5,
    ACK_UNRECOGNIZED_COMMAND = 7,
    ACK_LM7_NOT_PRESENT = 11,
};

constexpr bool AckCarriesData(int code) {
    return code == ACK_BAD_PARAMETER || code == ACK_UNRECOGNIZED_COMMAND || code == ACK_LM7_NOT_PRESENT;
}

enum PacketKind {
    PK_PROCESSOR_STATUS,
    PK_ARRAY_STATUS,
    PK_TEXT_DATA,
    PK_CONFIG_READBACK,
    PK_NETFINDER,
    PK_ACK,
    PK_OTHER,
    PK_ERROR,
};

struct TxPacket {
    std::uint8_t pid1 = 0;
    std::uint8_t pid2 = 0;
    std::uint16_t len = 0;
    std::uint8_t data[kMaxTxData] = {};
};

struct RxPacket {
    std::uint8_t pid1 = 0;
    std::uint8_t pid2 = 0;
    std::uint16_t len = 0;
    std::uint8_t status = RX_OK;
    std::uint8_t data[kRxDataCapacity] = {};
};

// Total length a frame announces in bytes 4 and 5 (8 + N); the caller must hold at least 6 bytes.
constexpr std::size_t FrameTotalLength(const std::uint8_t* frame) {
    return kFrameOverhead + ((std::size_t{frame[4]} << 8) | frame[5]);
}
