/*
 * Pins the exact text of the status table, the summary and the small formatting helpers beneath
 * them. Each test hands values to a CQMD416Status function and compares the returned string, with
 * no files or fixture involved. TableRecord feeds the full layout test, while the other tests set
 * just the fields they need or walk through a list of cases.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "Status/QMD416Status.h"
#include "support/Records.h"

namespace {

// The rows omit the HV select value because the table has no column for it. State 9 has no name,
// so channel 2 must show a blank status of full width.
ArrayStatus TableRecord() {
    ArrayStatus s;
    s.DeviceType = 0x41;
    // State, HV monitor, detector temperature, TEC voltage.
    const std::array<qmd416test::ChannelRow, 7> rows = {{
        {3, -100.0f, 300.0f, 1.5f},
        {9, 0.0f, 0.0f, 0.0f},
        {0, 12.5f, 298.1f, -0.001f},
        {1, -0.5f, -10.5f, 2.25f},
        {2, 1000.5f, 0.1f, 32.767f},
        {4, 250.0f, 3276.7f, -32.768f},
        {5, -16384.0f, 273.2f, 0.5f},
    }};
    qmd416test::SetChannels(s, rows);
    // The eighth slots are never shown.
    s.ChannelState[7] = 3;
    s.HvMonitor[7] = 77.0f;
    s.BoardTemp = -10;
    s.Plus5VMonitor = 5000;
    s.Minus5VMonitor = -5000;
    s.Plus3V3Monitor = 3300;
    s.Hv1Setting = 500;
    s.Hv2Setting = -200;
    s.Hv3Setting = 0;
    return s;
}

TEST(StatusTable, LaysOutEveryLineByteForByte) {
    // The first column is 5 characters wide and the other four are 12. A positive supply value
    // gets an extra space where a minus sign would stand, but zero does not: " 500V", "-200V",
    // "0V". Device type 0x41 appears here as QM41, while the summary prints QM4100.
    const std::string expected = " DeviceType QM41\r\n"
                                 "   Ch      Status      HV Mon    Det Temp       TEC V\r\n"
                                 "    1       READY      -100.0       300.0       1.500\r\n"
                                 "    2                     0.0         0.0       0.000\r\n"
                                 "    3        INIT        12.5       298.1      -0.001\r\n"
                                 "    4     COOLING        -0.5       -10.5       2.250\r\n"
                                 "    5        PREP      1000.5         0.1      32.767\r\n"
                                 "    6       FAULT       250.0      3276.7     -32.768\r\n"
                                 "    7    DISABLED    -16384.0       273.2       0.500\r\n"
                                 "\r\n"
                                 "Board Temp: -10 \xB0"
                                 "C\r\n"
                                 " +5:  5.00V\r\n"
                                 " -5: -5.00V\r\n"
                                 "3.3:  3.30V\r\n"
                                 "\r\n"
                                 "HV1 Supply Setting:  500V\r\n"
                                 "HV2 Supply Setting: -200V\r\n"
                                 "HV3 Supply Setting: 0V\r\n"
                                 "\r\n";
    EXPECT_EQ(CQMD416Status::FormatStatusTable(TableRecord()), expected);
}

TEST(StatusTable, MonitorsAreDividedInDoublePrecision) {
    ArrayStatus s;
    s.Plus5VMonitor = 4995; // 4.995 rounds up in double; the report's single precision rounds it down
    // Both ends of the signed 16-bit range are covered: -32.768 and 32.767 each round to 32.77 in
    // size.
    s.Minus5VMonitor = -32768;
    s.Plus3V3Monitor = 32767;
    const std::string text = CQMD416Status::FormatStatusTable(s);
    EXPECT_NE(text.find(" +5:  5.00V\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" -5: -32.77V\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("3.3:  32.77V\r\n"), std::string::npos) << text;
}

TEST(StatusSummary, ShowsTypeFirmwareAndSignedSerial) {
    ArrayStatus s;
    s.DeviceType = 0x41;
    s.FirmwareVersion = 0x12;
    s.FirmwareBuild = 3;
    s.SerialNumber = 12345;
    EXPECT_EQ(CQMD416Status::FormatStatusSummary(s), "----------------------------------------\r\n"
                                                     "Device Type: QM4100\r\n"
                                                     "Firmware Version: 1.02.03\r\n"
                                                     "QMD416 Serial Number: 12345\r\n");
    // The unsigned serial is printed as a signed 32-bit number, so the top bit makes it negative:
    // 0x80000000 becomes -2147483648.
    s.SerialNumber = 0x80000000u;
    EXPECT_NE(CQMD416Status::FormatStatusSummary(s).find("QMD416 Serial Number: -2147483648\r\n"),
              std::string::npos);
    s.SerialNumber = 0xFFFFFFFFu;
    EXPECT_NE(CQMD416Status::FormatStatusSummary(s).find("QMD416 Serial Number: -1\r\n"), std::string::npos);
}

struct PadCase {
    short width;
    const char* text;
    const char* padded;
};

// The width is a minimum: text that is as long or longer comes back whole, and a zero or negative
// width adds nothing.
TEST(PadLeft, RightAlignsAndNeverCuts) {
    const PadCase cases[] = {
        {5, "Ch", "   Ch"}, {5, "123456", "123456"}, {5, "12345", "12345"}, {12, "", "            "},
        {0, "abc", "abc"},  {-3, "abc", "abc"},      {1, "", " "},
    };
    for (const PadCase& c : cases) {
        EXPECT_EQ(CQMD416Status::PadLeft(c.width, c.text), c.padded) << c.width << " " << c.text;
    }
}

TEST(StatusPieces, FirmwareVersionAndDeviceType) {
    EXPECT_EQ(CQMD416Status::FormatFirmwareVersion(0x12, 3), "1.02.03");
    // The first byte is split into two halves, 0x12 giving 1 and 02. The build byte contributes
    // only four bits, so 0xFF shows as 15 and not 255.
    EXPECT_EQ(CQMD416Status::FormatFirmwareVersion(0xFF, 0xFF), "15.15.15");
    EXPECT_EQ(CQMD416Status::FormatFirmwareVersion(0x00, 0x00), "0.00.00");
    EXPECT_EQ(CQMD416Status::FormatDeviceTypeCode(0x41), "41");
    EXPECT_EQ(CQMD416Status::FormatDeviceTypeCode(0x0A), "0A");
    EXPECT_EQ(CQMD416Status::FormatDeviceTypeCode(0xFF), "FF");
}

struct FloatCase {
    float value;
    int precision;
    const char* text;
};

TEST(StatusPieces, FormatFloatKeepsThePointAndRoundsLikePrintf) {
    // Precision 0 still keeps the point, and exact ties go to the even digit: 2.5 gives "2." and
    // 3.5 gives "4.". The float nearest 4.995 lies just below it, hence "4.99".
    const FloatCase cases[] = {
        {5.0f, 2, "5.00"},
        {300.0f, 1, "300.0"},
        {0.0f, 3, "0.000"},
        {5.0f, 0, "5."},
        {-0.5f, 0, "-0."},
        {2.5f, 0, "2."},
        {3.5f, 0, "4."},
        {298.1f, 1, "298.1"},
        {4.995f, 2, "4.99"},
        {-32.768f, 3, "-32.768"},
        {0.1f, 10, "0.1000000015"},
        {1.5f, -1, "1.500000"}, // a negative precision means printf's default
    };
    for (const FloatCase& c : cases) {
        EXPECT_EQ(CQMD416Status::FormatFloat(c.value, c.precision), c.text) << c.value << " " << c.precision;
    }
    // One digit, the point and 200 decimals make 202 characters, so long results must not be cut.
    EXPECT_EQ(CQMD416Status::FormatFloat(1.0f, 200).size(), 202u);
}

TEST(StatusPieces, FormatHexByte) {
    // Two digits are a minimum, not a limit. A negative value shows its 16-bit pattern, so -1
    // gives four F digits rather than eight.
    const std::pair<short, const char*> cases[] = {
        {10, "0x0A"}, {0, "0x00"}, {0xFF, "0xFF"}, {0x1234, "0x1234"}, {-1, "0xFFFF"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(CQMD416Status::FormatHexByte(value), text) << value;
    }
}

TEST(StatusPieces, LocalTimePatterns) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    // tm_mon counts from 0, so 10 is November.
    t.tm_mon = 10;
    t.tm_mday = 21;
    // Hours 0 and 12 both print as 12 on the 12-hour clock and differ only in AM or PM.
    const std::pair<int, const char*> hours[] = {
        {0, "11/21/2024 12:05:09 AM"},
        {11, "11/21/2024 11:05:09 AM"},
        {12, "11/21/2024 12:05:09 PM"},
        {20, "11/21/2024 08:05:09 PM"},
    };
    t.tm_min = 5;
    t.tm_sec = 9;
    for (const auto& [hour, text] : hours) {
        t.tm_hour = hour;
        EXPECT_EQ(CQMD416Status::FormatLocalTime(t, "%m/%d/%Y %I:%M:%S %p"), text);
    }
    t.tm_hour = 20;
    // This pattern gives the same form of stamp as the report file names.
    EXPECT_EQ(CQMD416Status::FormatLocalTime(t, "%Y%m%d_%H%M%S"), "20241121_200509");
    EXPECT_EQ(CQMD416Status::FormatLocalTime(t, "%m/%d/%y %H/%M/%S"), "11/21/24 20/05/09");
}

} // namespace
