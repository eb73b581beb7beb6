// What scripts read from qmd416ctl: the JSON and CSV forms of the status records, the terminal
// conversion of the program's texts, and the description of capture files.

#include <gtest/gtest.h>

#include <algorithm>

#include "CaptureDecoder.h"
#include "Protocol/NetFinderEntry.h"
#include "Protocol/Packet.h"
#include "Status/StatusRecordFormat.h"
#include "Status/TerminalText.h"
#include "support/Records.h"

namespace {

// The JSON, CSV and missed-poll tests share this record, so a changed value here must be changed
// in the expected texts below as well. Slots left unset keep their defaults, which the JSON test
// expects to print as zeros and as INIT.
ArrayStatus SampleStatus() {
    ArrayStatus s;
    s.DeviceType = 0x16;
    // The two nibbles and the build make one text: 0x12 splits into 1 and 2, and with build 3 the
    // JSON reads "1.02.03", the last two parts padded to two digits.
    s.FirmwareVersion = 0x12;
    s.FirmwareBuild = 3;
    // Above 2147483647, so passing it through a signed 32-bit integer would print a negative
    // number.
    s.SerialNumber = 4000000000u;
    s.DateTime = "11/21/24 09/05/07";
    s.ChannelState[0] = CHANNEL_READY;
    s.ChannelState[1] = 9; // unknown code: empty name
    s.HvMonitor[0] = -100.5f;
    s.DetectorTemp[0] = 220.1f;
    s.TecVoltage[0] = 1.5f;
    s.Minus5VMonitor = -5000;
    s.BoardTemp = -10;
    s.Word90 = 77;
    s.HvSelect[6] = 2;
    s.HvMonitor[7] = 999.0f; // the eighth slot is not a channel
    return s;
}

// Counts each occurrence, also inside quoted text. Comparing comma or bracket counts therefore
// works only while the sample texts hold none of these characters.
std::size_t Count(const std::string& text, char c) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

TEST(CtlFormat, ArrayStatusJsonCarriesEveryFieldAtItsResolution) {
    const std::string json = CStatusRecordFormat::Json(
        "T", "array_status", CStatusRecordFormat::ArrayStatusFields(SampleStatus()));
    // A search with rfind from position 0 can match only at the start, so this pins the order of
    // the first fields. DeviceType 0x16 appears as decimal 22.
    EXPECT_EQ(json.rfind("{\"timestamp\":\"T\",\"kind\":\"array_status\",\"DeviceType\":22,", 0), 0u) << json;
    // The number of decimals belongs to the field: 1.5 V becomes 1.500 for TecVoltage, while
    // HvMonitor and DetectorTemp keep one decimal. A piece ending in a comma checks just the first
    // array element, and the brace after Byte99 shows that it is the last field.
    for (const char* piece :
         {"\"Firmware\":\"1.02.03\"", "\"SerialNumber\":4000000000", "\"DateTime\":\"11/21/24 09/05/07\"",
          "\"ChannelState\":[3,9,0,0,0,0,0]",
          "\"ChannelStateName\":[\"READY\",\"\",\"INIT\",\"INIT\",\"INIT\",\"INIT\",\"INIT\"]",
          "\"HvMonitor\":[-100.5,0.0,0.0,0.0,0.0,0.0,0.0]", "\"DetectorTemp\":[220.1,",
          "\"TecVoltage\":[1.500,", "\"Minus5VMonitor\":-5000", "\"BoardTemp\":-10", "\"Word90\":77",
          "\"HvSelect\":[0,0,0,0,0,0,2]", "\"Byte99\":0}"}) {
        EXPECT_NE(json.find(piece), std::string::npos) << piece << " in " << json;
    }
    // The value put in the eighth HvMonitor slot is a marker: no other sample value contains these
    // digits, so finding them would mean the slot had been printed.
    EXPECT_EQ(json.find("999"), std::string::npos);
    // A record has to stay on one line so that a script can read a watch's output line by line.
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_EQ(Count(json, '{'), Count(json, '}'));
    EXPECT_EQ(Count(json, '['), Count(json, ']'));
}

// discover --json: the serial number is the number the name carries after "S/N", or null; never
// the rest of the name's text.
TEST(CtlFormat, DiscoveredSerialNumberIsANumberOrNull) {
    // Digits are read up to the first character that is not one, so "12ab, 3" gives 12. A leading
    // plus or zero is dropped, since JSON numbers allow neither. Zero counts as no serial number,
    // and 4294967295 is the largest unsigned 32-bit value. The comma ending each expected field
    // matters: without it, 12 would also match 1234.
    const struct {
        const char* name;
        const char* field;
    } cases[] = {
        {"Halvex QMD416 - S/N 1234", "\"serial_number\":1234,"},
        {"Halvex QMD416 - S/N 01234", "\"serial_number\":1234,"},
        {"Halvex QMD416 - S/N 4294967295", "\"serial_number\":4294967295,"},
        {"Halvex QMD416 - S/N +77 rev \"B\"", "\"serial_number\":77,"},
        {"Halvex QMD416 - S/N 12ab, 3", "\"serial_number\":12,"},
        {"Halvex QMD416 - S/N 0", "\"serial_number\":null,"},
        {"Halvex QMD416 - S/N -5", "\"serial_number\":null,"},
        {"Halvex QMD416 - S/N none", "\"serial_number\":null,"},
        {"Halvex QMD416", "\"serial_number\":null,"},
        {"Other box - S/N 1234", "\"serial_number\":null,"},
        // More digits than a JSON reader keeps exactly: no number rather than a wrong one.
        {"Halvex QMD416 - S/N 123456789012345678901", "\"serial_number\":null,"},
    };
    for (const auto& c : cases) {
        // A fresh entry for each name, so that nothing from the case before can show up in the
        // result.
        CNetFinderEntry entry;
        entry.m_strName = c.name;
        const std::string json =
            CStatusRecordFormat::Json("T", "instrument", CStatusRecordFormat::NetFinderFields(entry, "USB"));
        EXPECT_NE(json.find(c.field), std::string::npos) << c.name << ": " << json;
    }
}

TEST(CtlFormat, CsvLinesMatchTheirHeader) {
    const auto arrayFields = CStatusRecordFormat::ArrayStatusFields(SampleStatus());
    DppStatus processor;
    processor.DeviceType = 1;
    processor.HvNotInhibited = true;
    // RawStatus is written as two uppercase hexadecimal digits per byte with nothing between them,
    // so 0xAB followed by a zero byte reads AB00 in the check below.
    processor.RawStatus[0] = 0xAB;
    const auto processorFields = CStatusRecordFormat::ProcessorStatusFields(processor);
    // Header and line come from the same field list, and equal comma counts mean equal column
    // counts. Both record kinds are tried because their fields differ.
    for (const auto* fields : {&arrayFields, &processorFields}) {
        const std::string header = CStatusRecordFormat::CsvHeader(*fields);
        const std::string line = CStatusRecordFormat::CsvLine("2024-01-01T00:00:00.000+00:00", "k", *fields);
        EXPECT_EQ(Count(header, ','), Count(line, ',')) << header << "\n" << line;
    }
    const std::string header = CStatusRecordFormat::CsvHeader(arrayFields);
    EXPECT_EQ(header.rfind("timestamp,kind,DeviceType,", 0), 0u);
    // An array takes one CSV column per channel, numbered from 1, so HvMonitor[0] is under
    // HvMonitor1. DetectorTemp1 directly after HvMonitor7 proves that there is no column for an
    // eighth slot.
    EXPECT_NE(header.find(",HvMonitor1,HvMonitor2,"), std::string::npos);
    EXPECT_NE(header.find(",HvMonitor7,DetectorTemp1,"), std::string::npos);
    const std::string json = CStatusRecordFormat::Json("T", "processor_status", processorFields);
    EXPECT_NE(json.find("\"DeviceTypeName\":\"VN3\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"HvNotInhibited\":true"), std::string::npos);
    EXPECT_NE(json.find("\"RawStatus\":\"AB00"), std::string::npos);
}

// A watch's link fields: on a good record, and on a missed poll's record, whose CSV line keeps
// the columns of the header it falls under; no reply yet is JSON null and an empty CSV cell.
TEST(CtlFormat, MissedPollRecordsKeepTheColumns) {
    const auto arrayFields = CStatusRecordFormat::ArrayStatusFields(SampleStatus());
    // In csvEnd the commas before the link value are the ends of empty status cells. The lost case
    // ends in a comma because its last cell, the reply time, is empty.
    const struct {
        const char* link;
        const char* lastReply;
        const char* json;
        const char* csvEnd;
    } cases[] = {
        {"stale", "2024-01-01T00:00:01.000+00:00",
         "{\"timestamp\":\"T\",\"kind\":\"missed\",\"link\":\"stale\",\"last_reply\":\"2024-01-01T00:00:01."
         "000+00:00\"}",
         ",,,stale,2024-01-01T00:00:01.000+00:00"},
        {"lost", "", "{\"timestamp\":\"T\",\"kind\":\"missed\",\"link\":\"lost\",\"last_reply\":null}",
         ",,,lost,"},
    };
    for (const auto& c : cases) {
        const auto link = CStatusRecordFormat::LinkFields(c.link, c.lastReply);
        EXPECT_EQ(CStatusRecordFormat::Json("T", "missed", link), c.json);
        // A copy, because the gap line further down needs the status fields without the link
        // fields added to them.
        auto withLink = arrayFields;
        withLink.insert(withLink.end(), link.begin(), link.end());
        const std::string header = CStatusRecordFormat::CsvHeader(withLink);
        // The text ",link,last_reply" is 16 characters long, so this compares exactly the end of
        // the header and shows that the link columns come last.
        EXPECT_EQ(header.substr(header.size() - 16), ",link,last_reply");
        // The status fields are passed for their columns, not their values: the line leaves those
        // cells empty, so old readings cannot be taken for new ones.
        const std::string gap = CStatusRecordFormat::CsvGapLine("T", "missed", arrayFields, link);
        EXPECT_EQ(Count(gap, ','), Count(header, ',')) << gap;
        EXPECT_EQ(gap.rfind("T,missed,,", 0), 0u) << gap;
        // The length of csvEnd is taken from the end of the line. A gap line shorter than that
        // would make substr throw and so fail the test too.
        EXPECT_EQ(gap.substr(gap.size() - std::string(c.csvEnd).size()), c.csvEnd);
        const std::string good = CStatusRecordFormat::CsvLine("T", "array_status", withLink);
        EXPECT_EQ(Count(good, ','), Count(header, ','));
    }
}

TEST(CtlFormat, TimestampsCarryTheirOffset) {
    const std::tm t = qmd416test::LocalTime(2024, 11, 21, 9, 5, 7);
    // The offset is given in seconds and only labels the time: the clock reading stays 09:05:07 in
    // all three cases. Milliseconds are padded to three digits, so 42 becomes .042.
    EXPECT_EQ(CStatusRecordFormat::FormatTimestamp(t, 42, 3600), "2024-11-21T09:05:07.042+01:00");
    // This is -34200 seconds. Hours and minutes must share the one leading sign, giving -09:30,
    // which a plain division and remainder on a negative number would not.
    EXPECT_EQ(CStatusRecordFormat::FormatTimestamp(t, 0, -(9 * 3600 + 30 * 60)),
              "2024-11-21T09:05:07.000-09:30");
    EXPECT_EQ(CStatusRecordFormat::FormatTimestamp(t, 999, 0), "2024-11-21T09:05:07.999+00:00");
}

TEST(CtlFormat, WindowsTextsBecomeUtf8) {
    // The literal is split after \xB0 because C is a hexadecimal digit and would otherwise be read
    // as part of the escape. Byte 0xB0 is the degree sign U+00B0, two bytes in UTF-8, and each CR
    // LF pair becomes a single LF.
    EXPECT_EQ(CTerminalText::ToUtf8Lines("Board Temp: 31 \xB0"
                                         "C\r\nnext\r\n"),
              "Board Temp: 31 \xC2\xB0"
              "C\nnext\n");
    // Windows-1252 puts the euro sign U+20AC at 0x80, which takes three UTF-8 bytes. It assigns
    // nothing to 0x81, which passes through as U+0081 instead of being dropped.
    EXPECT_EQ(CTerminalText::ToUtf8("\x80\x81"), "\xE2\x82\xAC\xC2\x81");
    EXPECT_EQ(CTerminalText::ToUtf8Lines("a\rb"), "a\rb"); // a lone CR is not a line end
    EXPECT_EQ(CTerminalText::JsonString("a\"b\\c\r\n\x01\xB0\x81"),
              "\"a\\\"b\\\\c\\r\\n\\u0001\xC2\xB0\\u0081\"");
    // A cell is quoted only when its content needs it, and a quote inside is doubled, as CSV
    // readers expect.
    EXPECT_EQ(CTerminalText::CsvField("plain"), "plain");
    EXPECT_EQ(CTerminalText::CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CTerminalText::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
}

// What reaches a terminal: no byte that moves the cursor or starts an escape sequence.
TEST(CtlFormat, ControlCharactersAreEscapedForTheTerminal) {
    struct Case {
        std::string windows;
        std::string shown;
    };
    // Line ends and tabs pass, and other control characters become \x and two digits. The decision
    // has to follow the character, not the byte range: 0x80 and 0x9B are printable in
    // Windows-1252, 0x81 between them is not. The NUL case gives its length, because a string
    // built from the bare literal would stop before the zero.
    const std::vector<Case> cases = {
        {"plain\r\nline\ttab\n", "plain\nline\ttab\n"},
        {"\x1b[2J\x07", "\\x1b[2J\\x07"},
        {"over\rwrite", "over\\x0dwrite"}, // a lone CR would hide what came before it
        {std::string("nul\0", 4), "nul\\x00"},
        {"\x7f\x81\x9b", "\\x7f\\x81\xE2\x80\xBA"}, // DEL and an undefined byte escaped; 0x9B is a quote mark
        {"31 \xB0"
         "C \x80",
         "31 \xC2\xB0"
         "C \xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CTerminalText::ForTerminal(c.windows), c.shown) << c.windows;
    }
}

// The misc block holds Windows-1252: UTF-8 in, UTF-8 back out unchanged, and a clear refusal for
// what the code page cannot hold.
TEST(CtlFormat, Utf8BecomesWindows1252AndBack) {
    struct Case {
        std::string utf8;
        bool ok;
        std::string windows; // or the offset of the bad byte as text
    };
    // A refusal reports the byte offset where the bad sequence starts, not the byte inside it that
    // failed: "ab" takes offsets 0 and 1, so the character after it is at 2. The overlong pair C0
    // AF would decode to a slash, and ED A0 80 to the surrogate U+D800.
    const std::vector<Case> cases = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         true,
         "Gr\xFC\xDF"
         "e"},
        {"5 \xE2\x82\xAC \xC2\xB5"
         "A \xE2\x80\x9Cq\xE2\x80\x9D",
         true,
         "5 \x80 \xB5"
         "A \x93q\x94"},
        {"ab\xE6\xBC\xA2", false, "2"},   // a character the code page lacks
        {"a\xC3", false, "1"},            // cut sequence
        {"a\xC0\xAF", false, "1"},        // overlong form
        {"\xED\xA0\x80", false, "0"},     // surrogate
        {"\xF0\x9F\x98\x80", false, "0"}, // outside the basic plane
    };
    for (const Case& c : cases) {
        std::string out;
        // No case expects 99, so a refusal that left the offset unset would fail the comparison
        // below.
        std::size_t bad = 99;
        EXPECT_EQ(CTerminalText::FromUtf8(c.utf8, out, bad), c.ok) << c.utf8;
        if (c.ok) {
            EXPECT_EQ(out, c.windows);
            EXPECT_EQ(CTerminalText::ToUtf8(out), c.utf8);
        } else {
            EXPECT_EQ(std::to_string(bad), c.windows) << c.utf8;
        }
    }
}

// Builds a complete frame: two sync bytes, two PIDs, the data length with its high byte first, the
// data and a two-byte checksum. Tests start from a valid frame and damage it on purpose, so each
// one fails for a single reason.
std::vector<std::uint8_t> Frame(std::uint8_t pid1, std::uint8_t pid2, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> f(data.size() + kFrameOverhead);
    f[0] = kSync1;
    f[1] = kSync2;
    f[2] = pid1;
    f[3] = pid2;
    f[4] = static_cast<std::uint8_t>(data.size() >> 8);
    f[5] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.begin() + 6);
    // Cuts the buffer back to header and data, so that the sum below covers just these and the
    // checksum can be appended after them.
    f.resize(6 + data.size());
    unsigned sum = 0;
    for (const std::uint8_t b : f) {
        sum += b;
    }
    // The checksum is the two's complement of the byte sum. For sync F5 FA, PIDs FF 00 and no data
    // the sum is 750, or 0x02EE, and the checksum 0xFD12; added together they give zero in 16
    // bits.
    const auto check = static_cast<std::uint16_t>(-sum);
    f.push_back(static_cast<std::uint8_t>(check >> 8));
    f.push_back(static_cast<std::uint8_t>(check));
    return f;
}

TEST(CtlInspect, CaptureTextsInBothLayouts) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    // White space may stand between bytes but not inside one. In "f5 f a" the digit at offset 3
    // opens a byte, so the blank at offset 4 is refused. Offsets count line-end characters too:
    // "f5" with CR LF fills 0 to 3, which puts the first z, 0x7A, at 4.
    const std::vector<Case> cases = {
        {"f5\r\nfa\r\n03\r\n07\r\n", true, {0xF5, 0xFA, 0x03, 0x07}, ""},
        {"f5fa0307", true, {0xF5, 0xFA, 0x03, 0x07}, ""},
        {"F5FA ab\n", true, {0xF5, 0xFA, 0xAB}, ""},
        {"f5f", false, {}, "lone hexadecimal digit"},
        {"f5\r\nzz\r\n", false, {}, "0x7A at offset 4"},
        {"f5 f a", false, {}, "0x20 at offset 4"},
        {"\r\n\r\n", false, {}, "no bytes"},
        {"", false, {}, "no bytes"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        EXPECT_EQ(CCaptureDecoder::ParseCaptureText(c.text, bytes, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        } else {
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave " << error;
        }
    }
}

TEST(CtlInspect, FramesAreDescribedByKind) {
    std::vector<std::uint8_t> statusData(100, 0);
    statusData[0] = 0x16;
    statusData[17] = CHANNEL_READY;
    struct Case {
        std::vector<std::uint8_t> frame;
        bool ok;
        std::vector<std::string> pieces;
    };
    std::vector<std::uint8_t> corrupt = Frame(0x80, 0x03, statusData);
    // Flips one bit of the checksum itself, so length and PIDs stay valid and the checksum is the
    // sole error.
    corrupt.back() ^= 1;
    std::vector<std::uint8_t> truncated = Frame(0x80, 0x03, statusData);
    // The whole frame has 108 bytes, 6 of header, 100 of data and 2 of checksum. Cut to 50 it
    // still announces 100 data bytes.
    truncated.resize(50);
    std::vector<std::uint8_t> trailing = Frame(0xFF, 0x00, {});
    trailing.push_back(0x00);
    // The result is false for a frame with valid checksum but unknown PIDs as well, not just for
    // damaged ones, while an acknowledge that reports an error is still a good frame. Extra bytes
    // after a frame are mentioned without failing it. Readback text is broken after each
    // semicolon, one setting per line.
    const std::vector<Case> cases = {
        {Frame(0x80, 0x03, statusData),
         true,
         {"PID1: 0x80  PID2: 0x03  Data length: 100", "Kind: array status", "Status: OK", " DeviceType QM16",
          "READY", "QMD416 Serial Number: 0"}},
        {Frame(0xFF, 0x12, {'H', 'V', 'S', 'E', '=', 'O', 'N', ';'}),
         true,
         {"Kind: acknowledge", "Acknowledge: ACK: TEC off error - HVSE=ON;"}},
        {Frame(0x82, 0x07, {'A', 'B', 'C', 'D', '=', '1', ';', 'E', 'F', 'G', 'H', '=', '2', ';'}),
         true,
         {"Kind: configuration readback", "ABCD=1;\r\nEFGH=2;\r\n"}},
        {trailing, true, {"Trailing bytes after the frame: 1", "Acknowledge: OK"}},
        {corrupt, false, {"Status: checksum error"}},
        {truncated,
         false,
         {"Data length: 100", "Status: length error (the frame is shorter than its length field says)\r\n"}},
        // Bit 15 of the length field set: the frame is refused for that, whatever its size.
        {{0xF5, 0xFA, 0x80, 0x03, 0x80, 0x00, 0x00, 0x00},
         false,
         {"Data length: 32768", "Status: length error (bit 15 of the length field is set)\r\n"}},
        {{0xF5, 0xFA, 0x80, 0x03, 0xFF, 0xFF},
         false,
         {"Status: length error (bit 15 of the length field is set)"}},
        {Frame(0x80, 0x09, {}), false, {"Kind: not identified", "PID error"}},
        {{0x00, 0x01, 0x02}, false, {"Bytes: 3", "sync error"}},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(CCaptureDecoder::DescribeFrame(c.frame, text), c.ok) << text;
        for (const std::string& piece : c.pieces) {
            EXPECT_NE(text.find(piece), std::string::npos) << piece << " in\n" << text;
        }
    }
}

} // namespace
