/*
 * Checks the decoding of a 64-byte status record into values and the report text made from them.
 * MakeStatus provides a decoded record whose device type, firmware and options can be chosen;
 * tests that need other values change RawStatus and decode again, because the formatter works from
 * the decoded fields. The device type selects the layout of the report, and firmware and options
 * decide which parts of it appear. The last test covers the step before decoding, where a received
 * reply of any length is copied into the fixed record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Status/ProcessorStatus.h"

namespace {

// Status bytes common to every case; the device type, firmware and options vary.
DppStatus MakeStatus(std::uint8_t deviceType, std::uint8_t firmware = 0x66, std::uint8_t options = 0x31) {
    // The counts, times and serial number have their low byte first; the high voltage, detector
    // temperature and cooler voltage have their high byte first. The high voltage is signed in
    // half volts: 0xFF38 is -200, so -100 V. Bytes after the options are zero.
    const std::uint8_t base[64] = {
        0x40, 0xE2, 0x01, 0x00, // fast count 123456
        0xD2, 0x04, 0x00, 0x00, // slow count 1234
        0x07, 0x00, 0x00, 0x00, // GP count 7
        250,                    // 0.25 s
        0x64, 0x00, 0x00,       // 100 x 100 ms
        0x10, 0x27, 0x00, 0x00, // live time 10000 ms
        0x98, 0x3A, 0x00, 0x00, // real time 15000 ms
        0x66,                   // firmware
        0x52,                   // FPGA 5.02
        0x39, 0x30, 0x00, 0x00, // serial number 12345
        0xFF, 0x38,             // -100 V
        0xFB, 0x8A,             // high nibble ignored: 0xB8A = 2954 -> 295.4 K
        0xF6,                   // board -10 C
        0x00, 0x00, 0x13,       // byte 37: build 3
        0x00, 0x00,             // byte 39: device type
        0x05, 0xED,             // 1517 / 758.5 = 2.000 V
        0x31,                   // options
    };
    DppStatus status;
    std::copy(std::begin(base), std::end(base), status.RawStatus);
    // The chosen bytes have to be in place before decoding, since the decoded fields do not follow
    // later changes of RawStatus.
    status.RawStatus[24] = firmware;
    status.RawStatus[39] = deviceType;
    status.RawStatus[42] = options;
    CProcessorStatus::DecodeProcessorStatus(status);
    return status;
}

// The build number is padded to two places, hence the two spaces before the 3.
const char* const kHead = "Serial Number: 12345\r\n"
                          "Firmware: 6.06  Build:  3\r\n"
                          "FPGA: 5.02\r\n";
// Times and temperature appear here without decimals: 10.25 s becomes 10 and 295.4 K becomes 295.
// The literal is split after \xB0 because the C that follows is a hex digit and would be read as
// part of the escape.
const char* const kRq3Tail = "Fast Count: 123456\r\n"
                             "Slow Count: 1234\r\n"
                             "GP Count: 7\r\n"
                             "Accumulation Time: 10\r\n"
                             "Real Time: 15\r\n"
                             "Detector Temp: 295K\r\n"
                             "Detector HV: -100V\r\n"
                             "Board Temp: -10\xB0"
                             "C\r\n";
// This layout differs from the one above in three ways: the temperature keeps one decimal, the
// high voltage is labelled as a set value, and there is no board temperature.
const char* const kRq3gTail = "Fast Count: 123456\r\n"
                              "Slow Count: 1234\r\n"
                              "GP Count: 7\r\n"
                              "Accumulation Time: 10\r\n"
                              "Real Time: 15\r\n"
                              "Detector Temp: 295.4K\r\n"
                              "HV Set: -100V\r\n";

// The status is already decoded when the case is built, so the test itself runs just the
// formatter.
struct LayoutCase {
    const char* name;
    DppStatus status;
    std::string text;
};

class ProcessorStatusLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ProcessorStatusLayoutTest, FormatsTheDeviceTypesLayout) {
    EXPECT_EQ(CProcessorStatus::FormatProcessorStatus(GetParam().status), GetParam().text);
}

// The low four bits of the options byte hold the code and the next two the flags. 0x31 has both
// flags set and they count; 0x32 and 0x33 have the same bits set but report inhibited and low,
// because the flags are read for code 1 alone. Code 0 drops the high voltage and polarity rows but
// keeps the cooler voltage. Types 7 and 255 fall back to the name and layout of type 0.
INSTANTIATE_TEST_SUITE_P(
    DeviceTypes, ProcessorStatusLayoutTest,
    ::testing::Values(
        LayoutCase{"RQ3", MakeStatus(0), std::string("Device Type: RQ3\r\n") + kHead + kRq3Tail},
        LayoutCase{"VN3", MakeStatus(1),
                   std::string("Device Type: VN3\r\n") + kHead + kRq3Tail +
                       "VN3 Options: HPGe HVPS\r\nHPGe HV: not inhibited\r\nINH Polarity: high\r\nTEC V: "
                       "2.000V\r\n"},
        LayoutCase{
            "VN3OptionsCode2", MakeStatus(1, 0x66, 0x32),
            std::string("Device Type: VN3\r\n") + kHead + kRq3Tail +
                "VN3 Options: Unknown\r\nHPGe HV: inhibited\r\nINH Polarity: low\r\nTEC V: 2.000V\r\n"},
        LayoutCase{
            "VN3OptionsCode3FlagsIgnored", MakeStatus(1, 0x66, 0x33),
            std::string("Device Type: VN3\r\n") + kHead + kRq3Tail +
                "VN3 Options: HPGe HVPS\r\nHPGe HV: inhibited\r\nINH Polarity: low\r\nTEC V: 2.000V\r\n"},
        LayoutCase{"VN3NoOptions", MakeStatus(1, 0x66, 0x30),
                   std::string("Device Type: VN3\r\n") + kHead + kRq3Tail +
                       "VN3 Options: None\r\nTEC V: 2.000V\r\n"},
        LayoutCase{"RQ3G", MakeStatus(2), std::string("Device Type: RQ3G\r\n") + kHead + kRq3gTail},
        LayoutCase{
            "NVC3100EOldFirmware", MakeStatus(3),
            std::string("Device Type: NVC3100E\r\n") + kHead +
                "Slow Count: 1234\r\nGP Count: 7\r\nReal Time: 15\r\nLive Time: 0\r\nBoard Temp: -10\xB0"
                "C\r\n"},
        LayoutCase{
            "NVC3100E", MakeStatus(3, 0x67),
            "Device Type: NVC3100E\r\nSerial Number: 12345\r\nFirmware: 6.07  Build:  3\r\nFPGA: 5.02\r\n"
            "Slow Count: 1234\r\nGP Count: 7\r\nReal Time: 15\r\nLive Time: 10\r\nBoard Temp: -10\xB0"
            "C\r\n"},
        LayoutCase{"ZW2", MakeStatus(4), std::string("Device Type: ZW2\r\n") + kHead + kRq3gTail},
        LayoutCase{"RQ3X", MakeStatus(5), std::string("Device Type: RQ3-X\r\n") + kHead + kRq3Tail},
        LayoutCase{"UnknownType", MakeStatus(7), std::string("Device Type: RQ3\r\n") + kHead + kRq3Tail},
        LayoutCase{"Type255", MakeStatus(255), std::string("Device Type: RQ3\r\n") + kHead + kRq3Tail}),
    [](const auto& info) { return std::string(info.param.name); });

// The build byte still holds 0x13, but at this firmware it is not decoded and the text leaves the
// build out. From the 0x66 used elsewhere it is shown.
TEST(ProcessorStatus, FirmwareAt0x65HasNoBuild) {
    const DppStatus status = MakeStatus(0, 0x65);
    EXPECT_EQ(status.FirmwareBuild, 0);
    const std::string text = CProcessorStatus::FormatProcessorStatus(status);
    EXPECT_NE(text.find("\r\nFirmware: 6.05\r\nFPGA: 5.02\r\n"), std::string::npos) << text;
}

TEST(ProcessorStatus, ZeroDetectorTemperatureHidesTheLineForRq3g) {
    for (const std::uint8_t type : {2, 4}) {
        DppStatus status = MakeStatus(type);
        // The raw word is 0xF000 and not zero; the row must be hidden because the masked value is.
        status.RawStatus[32] = 0xF0; // only the ignored high nibble set
        status.RawStatus[33] = 0x00;
        // Without decoding again the old 295.4 K would still be in the decoded field.
        CProcessorStatus::DecodeProcessorStatus(status);
        const std::string text = CProcessorStatus::FormatProcessorStatus(status);
        EXPECT_EQ(text.find("Detector Temp"), std::string::npos) << text;
        // The neighbouring rows must join directly, with no empty row where the temperature was.
        EXPECT_NE(text.find("Real Time: 15\r\nHV Set: -100V\r\n"), std::string::npos) << text;
    }
}

TEST(ProcessorStatus, SerialNumberWithTopBitMeansNone) {
    DppStatus status = MakeStatus(0);
    // Low byte first this is 0x80000001. With the top bit set the other bits do not matter, and
    // the serial number becomes the largest 32-bit value, which the text prints as a plain number.
    const std::uint8_t serial[] = {0x01, 0x00, 0x00, 0x80};
    std::copy(std::begin(serial), std::end(serial), status.RawStatus + 26);
    CProcessorStatus::DecodeProcessorStatus(status);
    EXPECT_EQ(status.SerialNumber, 4294967295u);
    EXPECT_NE(CProcessorStatus::FormatProcessorStatus(status).find("Serial Number: 4294967295\r\n"),
              std::string::npos);
    // Clearing just the top bit makes the same bytes a normal serial number again.
    status.RawStatus[29] = 0x7F;
    CProcessorStatus::DecodeProcessorStatus(status);
    EXPECT_EQ(status.SerialNumber, 0x7F000001u);
}

TEST(ProcessorStatus, DecodesValuesWithUnits) {
    DppStatus status = MakeStatus(1);
    EXPECT_EQ(status.FastCount, 123456.0);
    EXPECT_EQ(status.SlowCount, 1234.0);
    EXPECT_EQ(status.GpCount, 7.0);
    // Two counters add up: 250 x 1 ms + 100 x 100 ms = 0.25 s + 10 s.
    EXPECT_DOUBLE_EQ(status.AccumulationTime, 10.25);
    EXPECT_DOUBLE_EQ(status.RealTime, 15.0);
    // The record does hold 10000 ms, but the field is filled for device type 3 alone.
    EXPECT_EQ(status.LiveTime, 0.0); // not an NVC3100E
    EXPECT_EQ(status.HighVoltage, -100.0);
    EXPECT_DOUBLE_EQ(status.DetectorTemp, 295.4);
    EXPECT_EQ(status.BoardTemp, -10.0);
    EXPECT_DOUBLE_EQ(status.TecVoltage, 2.0);
    EXPECT_EQ(status.OptionsCode, 1);
    EXPECT_TRUE(status.InhibitPolarityHigh);
    EXPECT_TRUE(status.HvNotInhibited);

    // The HPGe flags belong to the VN3 with options code 1 only.
    status = MakeStatus(0, 0x66, 0x31);
    // Same options byte as before, so the device type by itself turns the flags off.
    EXPECT_FALSE(status.InhibitPolarityHigh);
    EXPECT_FALSE(status.HvNotInhibited);

    // The largest accumulation count still fits single precision exactly.
    status.RawStatus[12] = 0;
    // The three bytes give 0xFFFFFF = 16777215 = 2^24 - 1. Byte 12 is set to 0 so that the
    // milliseconds add nothing to the expected product.
    status.RawStatus[13] = status.RawStatus[14] = status.RawStatus[15] = 0xFF;
    CProcessorStatus::DecodeProcessorStatus(status);
    EXPECT_DOUBLE_EQ(status.AccumulationTime, 16777215 * 0.1);

    // Live time needs both this device type and firmware 0x67; with 0x66 it reads as 0, as the old
    // firmware layout shows.
    status.RawStatus[39] = 3;
    status.RawStatus[24] = 0x67;
    // All bits set must come out as 4294967295 ms; read as a signed number it would be -1.
    status.RawStatus[16] = status.RawStatus[17] = status.RawStatus[18] = status.RawStatus[19] = 0xFF;
    CProcessorStatus::DecodeProcessorStatus(status);
    EXPECT_DOUBLE_EQ(status.LiveTime, 4294967295.0 * 0.001);
}

TEST(ProcessorStatus, NamesVersionsAndLongWords) {
    // Codes outside 0 to 5, a negative one included, get the name of type 0.
    const std::pair<int, const char*> names[] = {{0, "RQ3"}, {1, "VN3"},   {2, "RQ3G"}, {3, "NVC3100E"},
                                                 {4, "ZW2"}, {5, "RQ3-X"}, {6, "RQ3"},  {-1, "RQ3"}};
    for (const auto& [code, name] : names) {
        EXPECT_EQ(CProcessorStatus::GetDeviceTypeName(code), name) << code;
    }
    // The high four bits are the major number and the low four the minor, written with two digits:
    // 0x66 is 6.06 and 0xFF is 15.15.
    EXPECT_EQ(CProcessorStatus::FormatVersionByte(0x66), "6.06");
    EXPECT_EQ(CProcessorStatus::FormatVersionByte(0xFF), "15.15");
    EXPECT_EQ(CProcessorStatus::FormatVersionByte(0x00), "0.00");

    DppStatus status;
    // Bytes 61 and 62 are left alone and count as zero, so the sum is 1 + 255 x 2^24 = 4278190081.
    status.RawStatus[60] = 0x01;
    status.RawStatus[63] = 0xFF;
    EXPECT_EQ(CProcessorStatus::ReadLongWord(status, 60), 4278190081.0);
    // Four bytes from index 61 would end at 64, one past the last index, so the result is 0 and
    // nothing is read.
    EXPECT_EQ(CProcessorStatus::ReadLongWord(status, 61), 0.0); // would run past the record
    EXPECT_EQ(CProcessorStatus::ReadLongWord(status, -1), 0.0);
}

TEST(ProcessorStatus, AShortReplyIsZeroFilled) {
    RxPacket rx;
    rx.len = 40;
    // The bytes after the first 40 are filled too, so copying more than the length says would
    // leave 0xEE where zeros are expected.
    std::fill(rx.data, rx.data + 64, std::uint8_t{0xEE});
    DppStatus status;
    // Old content in the target tells real zero filling from bytes that were simply left alone.
    std::fill(std::begin(status.RawStatus), std::end(status.RawStatus), std::uint8_t{0x55});
    CProcessorStatus::SetRawStatus(rx, status);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(status.RawStatus[i], i < 40 ? 0xEE : 0x00) << i;
    }

    rx.len = 500; // a longer reply contributes its first 64 bytes
    rx.data[63] = 0x12;
    CProcessorStatus::SetRawStatus(rx, status);
    EXPECT_EQ(status.RawStatus[63], 0x12);

    // The same call also takes plain bytes; byte 3 held 0xEE from the copy before and must be
    // cleared.
    const std::vector<std::uint8_t> three = {1, 2, 3};
    CProcessorStatus::SetRawStatus(three, status);
    EXPECT_EQ(status.RawStatus[2], 3);
    EXPECT_EQ(status.RawStatus[3], 0);
}

} // namespace
