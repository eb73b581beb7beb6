#pragma once
// What the parts of the simulated instrument share: its sizes, its identity, the channel record
// and the codes it answers with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kSimChannels = 7;
constexpr std::size_t kSimMiscDataSize = 512;
constexpr std::size_t kSimArrayStatusSize = 100;
constexpr std::size_t kSimProcessorStatusSize = 64;

// Who the instrument says it is. Every field is settable; the front ends give each simulated
// instrument of a process its own serial number, MAC and address.
struct SimIdentity {
    std::uint8_t nDeviceType = 0x16;        // array status byte 0
    std::uint8_t nFirmwareVersion = 0x12;   // major in the high nibble, minor in the low nibble
    std::uint8_t nFirmwareBuild = 5;        // 0 to 15
    std::uint8_t nProcessorFirmware = 0x68; // processor status only
    std::uint8_t nFpgaVersion = 0x21;       // processor status only
    std::uint8_t nFeatureSet = 0x07;
    std::uint32_t nSerialNumber = 1234;
    // Empty name line: "Halvex QMD416 - S/N " followed by the serial number.
    std::string strName;
    std::string strInfo = "7-channel X-ray detector array";
    std::string strFirstLabel = "Uptime";
    std::string strSecondLabel = "Since last contact";
    std::array<std::uint8_t, 6> mac = {0x00, 0x50, 0xC2, 0x41, 0x60, 0x01};
    std::array<std::uint8_t, 4> ipv4 = {127, 0, 0, 1};
    std::uint8_t nInterfaceState = 0; // NetFinder interface state (0 open, 1..4 connected/locked/USB)
    // Processor status mode: "SEND STATUS" answers with the 64-byte processor status of this
    // device type instead of the array status.
    bool bProcessorStatusMode = false;
    std::uint8_t nProcessorDeviceType = 0;

    // The name line as sent in the NetFinder record.
    std::string NameLine() const;
};

// Channel states as the array status reports them.
enum SimChannelState : std::uint8_t {
    SIM_INIT = 0,
    SIM_COOLING = 1,
    SIM_PREP = 2,
    SIM_READY = 3,
    SIM_FAULT = 4,
    SIM_DISABLED = 5,
};

// Acknowledge codes the model answers with.
enum SimAckCode : std::uint8_t {
    SIM_ACK_OK = 0,
    SIM_ACK_SYNC = 1,
    SIM_ACK_PID = 2,
    SIM_ACK_LENGTH = 3,
    SIM_ACK_CHECKSUM = 4,
    SIM_ACK_BAD_PARAMETER = 5,
    SIM_ACK_UNRECOGNIZED = 7,
    SIM_ACK_NO_SCOPE_DATA = 10,
    SIM_ACK_NO_CALIBRATION = 17,
    SIM_ACK_TEC_OFF = 18,
};

// One channel's physical state, as the status record reports it.
struct SimChannel {
    double dDetectorTempK = 295.0;
    double dTecVolts = 0.0;
    double dHvVolts = 0.0;
    std::uint8_t nHvSelect = 1; // 0 none, 1..3 the HV supply feeding the channel
    std::uint8_t nState = SIM_INIT;
    bool bFault = false;
    bool bDisabled = false;
};
