// The command catalogue and the two request builders.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Protocol/CommandCatalogue.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"
#include "TestBytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qmd416test::Frame;
using qmd416test::Hex;

// Fills every output buffer before a builder is called, so that a write past the end of the frame,
// or any write by a refused call, shows up in the comparison.
constexpr std::uint8_t kUntouched = 0xAA;

// ---- Names ------------------------------------------------------------------------------------

TEST(CommandCatalogueNames, AreTheTextsOfTheCatalogue) {
    // The position in this table is the command identifier, so an entry put in or moved shifts the
    // meaning of all those after it.
    static const char* const kExpected[64] = {
        "SEND STATUS",
        "SEND SPECTRUM",
        "SEND SPECTRUM STATUS",
        "SEND CLEAR SPECTRUM STATUS",
        "BUFFER SPECTRUM",
        "SEND CLEAR SPECTRUM",
        "BUFFER CLEAR SPECTRUM",
        "SEND BUFFER",
        "SEND SCOPE DATA",
        "SEND 512 BYTE MISC DATA",
        "SEND SCOPE DATA REARM",
        "SEND ETHERNET SETTINGS",
        "SEND DIAGNOSTIC DATA",
        "SEND NETFINDER PACKET",
        "SEND HARDWARE DESCRIPTION",
        "SEND SCA",
        "LATCH SEND SCA",
        "LATCH CLEAR SEND SCA",
        "SEND ROI OR FIXED BLOCK",
        "SCA READ CONFIG PACKET",
        "TEXT CONFIGURATION",
        "TEXT CONFIGURATION NOSAVE",
        "TEXT CONFIGURATION FILTERED",
        "READ TEXT CONFIGURATION",
        "FULL READ TEXT CONFIGURATION",
        "SHORT READ TEXT CONFIGURATION",
        "ERASE FPGA IMAGE",
        "UPLOAD PACKET FPGA",
        "REINITIALIZE FPGA",
        "ERASE UC IMAGE 0",
        "ERASE UC IMAGE 1",
        "ERASE UC IMAGE 2",
        "UPLOAD PACKET UC",
        "SWITCH TO UC IMAGE 0",
        "SWITCH TO UC IMAGE 1",
        "SWITCH TO UC IMAGE 2",
        "UC FPGA CHECKSUMS",
        "CLEAR SPECTRUM BUFFER A",
        "ENABLE MCA MCS",
        "DISABLE MCA MCS",
        "ARM DIGITAL OSCILLOSCOPE",
        "AUTOSET INPUT OFFSET",
        "AUTOSET FAST THRESHOLD",
        "READ IO3 0",
        "WRITE IO3 0",
        "WRITE 512 BYTE MISC DATA",
        "SET DCAL",
        "SET PZ CORRECTION UC TEMP CAL PZ",
        "SET PZ CORRECTION UC TEMP CAL UC",
        "SET BOOT FLAGS",
        "SET HV RQ2 EMULATION",
        "SET TEC RQ2 EMULATION",
        "SET INPUT OFFSET RQ2 EMULATION",
        "SET ADC CAL GAIN OFFSET",
        "SET SPECTRUM OFFSET",
        "REQ SCOPE DATA MISC DATA SCA PACKETS",
        "SET SERIAL NUMBER",
        "CLEAR GP COUNTER",
        "SWITCH SUPPLIES",
        "SEND TEST PACKET",
        "REQ ACK PACKET",
        "FORCE SCOPE TRIGGER",
        "READ NVC3100E OPTION PA CAL",
        "KX27 2 RESTART",
    };
    for (int id = 0; id < 64; ++id) {
        EXPECT_EQ(CCommandCatalogue::GetCommandName(id), kExpected[id]) << id;
        // The view is of a zero-terminated text.
        EXPECT_EQ(std::string(CCommandCatalogue::GetCommandName(id).data()), kExpected[id]);
    }
}

TEST(CommandCatalogueNames, NamedConstantsMatchTheirTexts) {
    // Ties the constants to the numbers of the table above: a constant that slipped by one would
    // fetch its neighbour's text.
    EXPECT_EQ(CMD_SEND_STATUS, 0);
    EXPECT_EQ(CCommandCatalogue::GetCommandName(CMD_SEND_512_BYTE_MISC_DATA), "SEND 512 BYTE MISC DATA");
    EXPECT_EQ(CCommandCatalogue::GetCommandName(CMD_SCA_READ_CONFIG_PACKET), "SCA READ CONFIG PACKET");
    EXPECT_EQ(CCommandCatalogue::GetCommandName(CMD_TEXT_CONFIGURATION_NOSAVE), "TEXT CONFIGURATION NOSAVE");
    EXPECT_EQ(CCommandCatalogue::GetCommandName(CMD_READ_TEXT_CONFIGURATION), "READ TEXT CONFIGURATION");
    EXPECT_EQ(CCommandCatalogue::GetCommandName(CMD_WRITE_512_BYTE_MISC_DATA), "WRITE 512 BYTE MISC DATA");
    EXPECT_EQ(CCommandCatalogue::GetCommandName(CMD_SWITCH_SUPPLIES), "SWITCH SUPPLIES");
    EXPECT_EQ(CCommandCatalogue::GetCommandName(CMD_SEND_TEST_PACKET), "SEND TEST PACKET");
    EXPECT_EQ(CCommandCatalogue::GetCommandName(CMD_READ_NVC3100E_OPTION_PA_CAL),
              "READ NVC3100E OPTION PA CAL");
    EXPECT_EQ(CCommandCatalogue::GetCommandName(CMD_KX27_2_RESTART), "KX27 2 RESTART");
}

TEST(CommandCatalogueNames, OutsideZeroTo63AreEmpty) {
    for (int id : {-1, -63, 64, 65, 255, 1000, INT_MIN, INT_MAX}) {
        EXPECT_TRUE(CCommandCatalogue::GetCommandName(id).empty()) << id;
        // A default-made string_view has a null data pointer. The empty name has to point to a
        // real empty text, so that data() can be used as a C string here too.
        EXPECT_STREQ(CCommandCatalogue::GetCommandName(id).data(), "");
        // The form lookup takes the same stray identifiers, negative ones included, and answers
        // with None instead of reading outside its table.
        EXPECT_EQ(CCommandCatalogue::GetRequestForm(id).builder, RequestBuilderKind::None);
    }
}

// ---- BuildRequest -----------------------------------------------------------------------------

struct PlainCase {
    int id;
    // The whole frame with its checksum, the negated 16-bit sum of all bytes before it. For
    // identifier 26 the bytes F5 to 34 add up to 0268, and 10000 - 0268 gives FD 98.
    const char* frame; // hex
};

class BuildRequestTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(BuildRequestTest, BuildsTheFrameOfTheForm) {
    const PlainCase& c = GetParam();
    const Bytes want = Hex(c.frame);
    Bytes out(kMaxTxFrame, kUntouched);
    // Success is reported as true without the frame's length. A caller finds the length from bytes
    // 4 and 5 of the frame, plus 8.
    ASSERT_TRUE(CPacketBuilder{}.BuildRequest(out, c.id));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(want.size())), want);
    // The rest of the buffer must still hold the filler: the builder writes the frame and pads
    // nothing.
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(want.size()), out.end()),
              Bytes(kMaxTxFrame - want.size(), kUntouched));
    // ...and BuildRequestWithData refuses the identifier, whatever the data.
    Bytes again(kMaxTxFrame, kUntouched);
    // A text and a block of 512 bytes are tried because each would be accepted for some other
    // identifier. The refusal therefore comes from the identifier and not from the data.
    EXPECT_FALSE(CPacketBuilder{}.BuildRequestWithData(again, c.id, std::string_view("HVSE=ON;")));
    EXPECT_FALSE(CPacketBuilder{}.BuildRequestWithData(again, c.id, Bytes(512, 1)));
    EXPECT_EQ(again, Bytes(kMaxTxFrame, kUntouched));
}

// The erase-enable value is 12 34 and the image-switch-enable value A5 F1 (CommandCatalogue.h).
INSTANTIATE_TEST_SUITE_P(
    CommandCatalogueForms, BuildRequestTest,
    ::testing::Values(
        PlainCase{0, "F5 FA 01 01 00 00 FE 0F"}, PlainCase{2, "F5 FA 02 03 00 00 FE 0C"},
        PlainCase{3, "F5 FA 02 04 00 00 FE 0B"}, PlainCase{8, "F5 FA 03 01 00 00 FE 0D"},
        PlainCase{9, "F5 FA 03 02 00 00 FE 0C"}, PlainCase{10, "F5 FA 03 03 00 00 FE 0B"},
        PlainCase{12, "F5 FA 03 05 00 00 FE 09"}, PlainCase{13, "F5 FA 03 07 00 00 FE 07"},
        PlainCase{26, "F5 FA 30 01 00 02 12 34 FD 98"}, PlainCase{30, "F5 FA 30 05 00 02 12 34 FD 94"},
        PlainCase{34, "F5 FA 30 09 00 02 A5 F1 FC 40"}, PlainCase{38, "F5 FA F0 02 00 00 FD 1F"},
        PlainCase{39, "F5 FA F0 03 00 00 FD 1E"}, PlainCase{40, "F5 FA F0 04 00 00 FD 1D"},
        PlainCase{42, "F5 FA F0 06 00 00 FD 1B"}, PlainCase{60, "F5 FA F1 00 00 00 FD 20"},
        PlainCase{61, "F5 FA F0 89 00 02 77 00 FC 1F"}, PlainCase{62, "F5 FA 03 0A 00 00 FE 04"},
        PlainCase{63, "F5 FA F0 89 00 02 73 00 FC 23"}));

TEST(CommandCatalogueForms, EnableValuesAreTheNamedConstants) {
    Bytes out(kMaxTxFrame);
    for (int id : {CMD_ERASE_FPGA_IMAGE, CMD_ERASE_UC_IMAGE_1}) {
        ASSERT_TRUE(CPacketBuilder{}.BuildRequest(out, id));
        // The low length byte: the enable value is the whole data part, two bytes at places 6 and
        // 7.
        EXPECT_EQ(out[5], 2);
        EXPECT_EQ(out[6], kEraseEnableValue[0]);
        EXPECT_EQ(out[7], kEraseEnableValue[1]);
    }
    ASSERT_TRUE(CPacketBuilder{}.BuildRequest(out, CMD_SWITCH_TO_UC_IMAGE_1));
    EXPECT_EQ(out[6], kImageSwitchEnableValue[0]);
    EXPECT_EQ(out[7], kImageSwitchEnableValue[1]);
    // If the two values were equal, an enable value meant for switching images would also pass for
    // erasing one.
    EXPECT_NE(kEraseEnableValue, kImageSwitchEnableValue);
}

TEST(CommandCatalogueForms, ScaReadbackIsTheTextOf231Characters) {
    std::string text = "SCAW=?;";
    // Each pass adds four entries of 7 characters. With the 7 of the opening entry this makes 7 +
    // 8 * 28 = 231, and it holds because n has a single digit.
    for (int n = 1; n <= 8; ++n)
        text += "SCAI=" + std::to_string(n) + ";SCAL=?;SCAH=?;SCAO=?;";
    ASSERT_EQ(text.size(), 231u);
    EXPECT_EQ(kScaReadbackText, text);
    Bytes out(kMaxTxFrame, kUntouched);
    ASSERT_TRUE(CPacketBuilder{}.BuildRequest(out, CMD_SCA_READ_CONFIG_PACKET));
    const Bytes want = Frame(0x20, 0x03, Bytes(text.begin(), text.end()));
    ASSERT_EQ(want.size(), 239u);
    // 00 E7 is 231, the length of the text, high byte first.
    EXPECT_EQ(Hex("F5 FA 20 03 00 E7"), Bytes(want.begin(), want.begin() + 6));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 239), want);
    EXPECT_EQ(out[237], 0xC0);
    EXPECT_EQ(out[238], 0x56);
    // The first byte after the frame of 231 + 8 = 239 bytes is untouched, so no terminating zero
    // of the text was copied along.
    EXPECT_EQ(out[239], kUntouched);
}

TEST(CommandCatalogueForms, ThereAre25FormsSplitBetweenTheTwoBuilders) {
    int plain = 0;
    int withData = 0;
    for (int id = 0; id < 64; ++id) {
        const RequestBuilderKind kind = CCommandCatalogue::GetRequestForm(id).builder;
        // A comparison adds 0 or 1, so each identifier is counted for at most one of the two
        // builders.
        plain += kind == RequestBuilderKind::Plain;
        withData += kind == RequestBuilderKind::WithData;
        Bytes out(kMaxTxFrame, kUntouched);
        const bool built = CPacketBuilder{}.BuildRequest(out, id);
        // The table and the builder have to agree for every identifier: an entry marked Plain that
        // the builder can't build fails here, and so does the reverse.
        EXPECT_EQ(built, kind == RequestBuilderKind::Plain) << id;
        if (!built) {
            EXPECT_EQ(out, Bytes(kMaxTxFrame, kUntouched)) << id;
        }
    }
    // The 19 identifiers of the list above and the SCA readback. The five with data are 20, 21,
    // 23, 45 and 59. A new form needs these numbers changed as well as a case of its own.
    EXPECT_EQ(plain, 20);
    EXPECT_EQ(withData, 5);
}

// What the instrument side does with a received request: every request the builders make is found
// again as the command it was built for, shared identifier pairs included.
TEST(CommandCatalogueLookup, EveryBuiltRequestIsFoundAsItsCommand) {
    for (int id = 0; id < kCommandCount; ++id) {
        const RequestForm form = CCommandCatalogue::GetRequestForm(id);
        // A test frame carries whatever identifier pair its caller put into it, so it can't be
        // traced back to the command.
        if (form.builder == RequestBuilderKind::None || form.data == RequestDataKind::TestFrame) {
            continue;
        }
        Bytes out(kMaxTxFrame, kUntouched);
        bool built = false;
        if (form.builder == RequestBuilderKind::Plain) {
            built = CPacketBuilder{}.BuildRequest(out, id);
        } else if (form.data == RequestDataKind::MiscBlock) {
            // The misc block needs its full 512 bytes, or the builder would refuse it and the
            // assertion below would fail.
            built = CPacketBuilder{}.BuildRequestWithData(out, id, Bytes(512, 0x41));
        } else {
            // Must differ from the SCA readback text. The two commands share the pair 20 03, and
            // with the same text the lookup would find the other one.
            built = CPacketBuilder{}.BuildRequestWithData(out, id, std::string_view("HVSE=?;"));
        }
        ASSERT_TRUE(built) << id;
        // The length field has its high byte first. With 02 00, as in the misc block, n is 512.
        const std::size_t n = (std::size_t{out[4]} << 8) | out[5];
        const std::span<const std::uint8_t> data(out.data() + 6, n);
        // The data is passed along because the pair alone is not enough: 20 03 and F0 89 each
        // stand for two commands that differ in their data.
        EXPECT_EQ(CCommandCatalogue::FindByPids(out[2], out[3], data), id)
            << CCommandCatalogue::GetCommandName(id);
    }
}

// For 20 03 the data has to be the full readback text: one character less and it counts as an
// ordinary text request. Pairs that belong to replies, such as 80 03, give -1 just like unknown
// ones.
TEST(CommandCatalogueLookup, SharedAndUnknownPairs) {
    const std::string sca(kScaReadbackText);
    const struct {
        std::uint8_t pid1;
        std::uint8_t pid2;
        Bytes data;
        int expected;
    } kCases[] = {
        {0x20, 0x03, Bytes(sca.begin(), sca.end()), CMD_SCA_READ_CONFIG_PACKET},
        {0x20, 0x03, Bytes(sca.begin(), sca.end() - 1), CMD_READ_TEXT_CONFIGURATION},
        {0x20, 0x03, {}, CMD_READ_TEXT_CONFIGURATION},
        {0xF0, 0x89, {0x77, 0x00}, CMD_FORCE_SCOPE_TRIGGER},
        {0xF0, 0x89, {0x73, 0x00}, CMD_KX27_2_RESTART},
        // Neither enable value: the first of the pair, whose handler refuses the data.
        {0xF0, 0x89, {0x73}, CMD_FORCE_SCOPE_TRIGGER},
        {0xF0, 0x89, {}, CMD_FORCE_SCOPE_TRIGGER},
        // A guarded request with the wrong value is still that request.
        {0x30, 0x01, {0x00, 0x00}, CMD_ERASE_FPGA_IMAGE},
        {0x01, 0x01, {0x01, 0x02, 0x03}, CMD_SEND_STATUS},
        // SEND TEST PACKET's 00 00 is a placeholder, not a pair the instrument answers.
        {0x00, 0x00, {}, -1},
        {0x7F, 0x7F, {}, -1},
        {0x80, 0x03, {}, -1},
        {0xFF, 0x00, {}, -1},
    };
    for (const auto& c : kCases) {
        // The casts in the message make the identifiers appear as numbers; a uint8_t would be
        // printed as a character.
        EXPECT_EQ(CCommandCatalogue::FindByPids(c.pid1, c.pid2, c.data), c.expected)
            << int(c.pid1) << " " << int(c.pid2) << " " << c.data.size();
    }
}

// An empty name means that the pair is not a known reply. FF 00 and FF 11 share one name, so a
// name does not always lead back to a single pair.
TEST(CommandCatalogueLookup, ReplyNamesAreRepliesTheParserKnows) {
    const struct {
        std::uint8_t pid1;
        std::uint8_t pid2;
        std::string_view name;
    } kCases[] = {
        {0x80, 0x01, "processor status"},
        {0x80, 0x03, "array status"},
        {0x81, 0x02, "spectrum and status"},
        {0x82, 0x01, "scope data"},
        {0x82, 0x02, "misc data"},
        {0x82, 0x05, "diagnostic data"},
        {0x82, 0x07, "configuration readback"},
        {0x82, 0x08, "NetFinder record"},
        {0xFF, 0x00, "acknowledge"},
        {0xFF, 0x11, "acknowledge"},
        {0x01, 0x01, ""},
        {0x80, 0x02, ""},
        {0x83, 0x01, ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(CCommandCatalogue::GetReplyName(c.pid1, c.pid2), c.name)
            << int(c.pid1) << " " << int(c.pid2);
        if (!c.name.empty()) {
            // Keeps two separate tables in step: a reply that is given a name must also have a
            // kind in the parser.
            EXPECT_NE(CPacketParser::KindOfPids(c.pid1, c.pid2), PK_ERROR) << c.name;
        }
    }
}

TEST(CommandCatalogueForms, IdentifiersWithoutAFormAreRefusedByBothBuilders) {
    // The 39 identifiers below 64 that have no form, then values outside the table. An identifier
    // that gains a form has to leave this list.
    for (int id : {1,  4,  5,  6,  7,  11, 14, 15, 16, 17, 18, 22,  24, 25,      27,
                   28, 29, 31, 32, 33, 35, 36, 37, 41, 43, 44, 46,  47, 48,      49,
                   50, 51, 52, 53, 54, 55, 56, 57, 58, 64, 65, 100, -1, INT_MIN, INT_MAX}) {
        Bytes out(kMaxTxFrame, kUntouched);
        EXPECT_FALSE(CPacketBuilder{}.BuildRequest(out, id)) << id;
        // A text, a block of 512 bytes and a good test frame follow in turn. Each is valid data
        // for some command, so nothing but the identifier can be the reason for the refusal.
        EXPECT_FALSE(CPacketBuilder{}.BuildRequestWithData(out, id, std::string_view("HVSE=ON;"))) << id;
        EXPECT_FALSE(CPacketBuilder{}.BuildRequestWithData(out, id, Bytes(512, 0x41))) << id;
        EXPECT_FALSE(CPacketBuilder{}.BuildRequestWithData(out, id, Hex("F5 FA 01 01 00 00 FE 0F"))) << id;
        // One buffer serves all four calls, since none of them may write to it.
        EXPECT_EQ(out, Bytes(kMaxTxFrame, kUntouched)) << id;
    }
}

TEST(CommandCatalogueForms, OutputTooSmallIsRefusedAndUntouched) {
    // Each buffer in this test is one byte short of its frame: 7 for 8, 238 for 239, 519 for 520,
    // 15 for 16. The room has to be checked before the first byte is written, or a cut-off frame
    // would be left behind.
    Bytes out(7, kUntouched);
    EXPECT_FALSE(CPacketBuilder{}.BuildRequest(out, CMD_SEND_STATUS));
    EXPECT_EQ(out, Bytes(7, kUntouched));
    Bytes mid(238, kUntouched);
    EXPECT_FALSE(CPacketBuilder{}.BuildRequest(mid, CMD_SCA_READ_CONFIG_PACKET));
    EXPECT_EQ(mid, Bytes(238, kUntouched));
    Bytes misc(519, kUntouched);
    EXPECT_FALSE(CPacketBuilder{}.BuildRequestWithData(misc, CMD_WRITE_512_BYTE_MISC_DATA, Bytes(512, 1)));
    EXPECT_EQ(misc, Bytes(519, kUntouched));
    Bytes text(15, kUntouched);
    EXPECT_FALSE(
        CPacketBuilder{}.BuildRequestWithData(text, CMD_TEXT_CONFIGURATION, std::string_view("HVSE=ON;")));
    EXPECT_EQ(text, Bytes(15, kUntouched));
    // The same holds for a copied frame: here the 8 bytes come from the caller and the room is 7.
    Bytes test(7, kUntouched);
    EXPECT_FALSE(
        CPacketBuilder{}.BuildRequestWithData(test, CMD_SEND_TEST_PACKET, Hex("F5 FA 01 01 00 00 FE 0F")));
    EXPECT_EQ(test, Bytes(7, kUntouched));
}

// ---- BuildRequestWithData: texts ----------------------------------------------------------------

struct TextCase {
    int id;
    // A std::string rather than a C string, because some cases have zero bytes inside the text.
    std::string text;
    const char* frame; // hex; empty when refused
};

class BuildTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(BuildTextTest, BuildsOrRefuses) {
    const TextCase& c = GetParam();
    const Bytes want = Hex(c.frame);
    // Runs each case through the string_view and the byte span overload, which have to give the
    // same frame or the same refusal.
    for (int form = 0; form < 2; ++form) {
        Bytes out(kMaxTxFrame, kUntouched);
        const bool built =
            form == 0 ? CPacketBuilder{}.BuildRequestWithData(out, c.id, std::string_view(c.text))
                      : CPacketBuilder{}.BuildRequestWithData(
                            out, c.id,
                            std::span<const std::uint8_t>(
                                reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()));
        // Hex of an empty text gives no bytes, and this marks a refusal. No accepted text could
        // look the same, as a frame has at least 8 bytes.
        EXPECT_EQ(built, !want.empty());
        Bytes expected = want;
        // Fills the expected frame up to the buffer size. For a refused case it is filler
        // throughout, so the one comparison covers both outcomes.
        expected.resize(kMaxTxFrame, kUntouched);
        EXPECT_EQ(out, expected);
    }
}

// The length and the checksum are those of the upper-cased text: hvse=on; sums to 0464 with its
// header, which gives FB 9C, the same as for HVSE=ON;. The literal after \xE9 is split because the
// hex escape would otherwise take the b as one more digit. The explicit sizes 12 and 4 keep the
// bytes behind a zero in the string.
INSTANTIATE_TEST_SUITE_P(
    CommandCatalogueText, BuildTextTest,
    ::testing::Values(TextCase{20, "hvse=on;", "F5 FA 20 02 00 08 48 56 53 45 3D 4F 4E 3B FB 9C"},
                      TextCase{20, "HVSE=ON;", "F5 FA 20 02 00 08 48 56 53 45 3D 4F 4E 3B FB 9C"},
                      TextCase{21, "Hvse=On;", "F5 FA 20 04 00 08 48 56 53 45 3D 4F 4E 3B FB 9A"},
                      TextCase{23, "hvse=?;", "F5 FA 20 03 00 07 48 56 53 45 3D 3F 3B FB FA"},
                      // Bytes 0x80 to 0xFF are left as they are; only a to z change.
                      TextCase{20,
                               std::string("A\xE9"
                                           "b\xFF\x80z"),
                               "F5 FA 20 02 00 06 41 E9 42 FF 80 5A FA A4"},
                      // The text ends at its first zero byte.
                      TextCase{23, std::string("hvse=?;\0junk", 12),
                               "F5 FA 20 03 00 07 48 56 53 45 3D 3F 3B FB FA"},
                      TextCase{20, "", ""}, TextCase{21, "", ""}, TextCase{23, "", ""},
                      TextCase{23, std::string("\0abc", 4), ""},
                      // Names only: refused by this builder too.
                      TextCase{22, "hvse=on;", ""}, TextCase{24, "hvse=?;", ""}, TextCase{25, "hvse=?;", ""},
                      TextCase{19, "hvse=?;", ""}, TextCase{0, "hvse=?;", ""}));

TEST(CommandCatalogueText, UpperCasingChangesOnlyLowerCaseLetters) {
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<std::uint8_t>(c);
        // From 97 for a down to 65 for A is 32. The neighbours of the range, 96 and 123, must come
        // through unchanged, as must everything from 128 up.
        const std::uint8_t want = (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : b;
        EXPECT_EQ(CPacketBuilder::UpperCaseByte(b), want) << c;
    }
    // Every byte value but zero, through the builder.
    Bytes text;
    // Starts at 1 because a zero byte would end the text at once and leave nothing to send.
    for (int c = 1; c < 256; ++c)
        text.push_back(static_cast<std::uint8_t>(c));
    Bytes out(kMaxTxFrame);
    ASSERT_TRUE(CPacketBuilder{}.BuildRequestWithData(out, CMD_TEXT_CONFIGURATION, text));
    Bytes upper = text;
    for (auto& b : upper)
        b = CPacketBuilder::UpperCaseByte(b);
    // 255 text bytes and 8 others make 263.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 263), Frame(0x20, 0x02, upper));
}

TEST(CommandCatalogueText, TextOf512IsTheLargestAccepted) {
    std::string text(512, 'q');
    Bytes out(kMaxTxFrame, kUntouched);
    ASSERT_TRUE(
        CPacketBuilder{}.BuildRequestWithData(out, CMD_TEXT_CONFIGURATION_NOSAVE, std::string_view(text)));
    // Comparing the whole buffer works because 512 + 8 = 520 bytes fill it to the last place.
    EXPECT_EQ(out, Frame(0x20, 0x04, Bytes(512, 'Q')));
    // 513 characters: refused as a whole, not cut to 512.
    text.push_back('q');
    Bytes again(kMaxTxFrame, kUntouched);
    EXPECT_FALSE(
        CPacketBuilder{}.BuildRequestWithData(again, CMD_TEXT_CONFIGURATION_NOSAVE, std::string_view(text)));
    EXPECT_EQ(again, Bytes(kMaxTxFrame, kUntouched));
    // A zero at 512 ends the text in time.
    text[512] = '\0';
    EXPECT_TRUE(
        CPacketBuilder{}.BuildRequestWithData(again, CMD_TEXT_CONFIGURATION_NOSAVE, std::string_view(text)));
}

// ---- BuildRequestWithData: misc data ------------------------------------------------------------

TEST(CommandCatalogueMisc, Builds520BytesWithLength0x0200AndTheBytesAsTheyAre) {
    Bytes block(512);
    // i wraps at 256, so the block holds every byte value twice. A zero stands at the very start,
    // where a text would already be empty.
    for (int i = 0; i < 512; ++i)
        block[i] = static_cast<std::uint8_t>(i); // zeros and lower case included
    Bytes out(kMaxTxFrame, kUntouched);
    ASSERT_TRUE(CPacketBuilder{}.BuildRequestWithData(out, CMD_WRITE_512_BYTE_MISC_DATA, block));
    EXPECT_EQ(out, Frame(0xF0, 0x09, block));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), Hex("F5 FA F0 09 02 00"));
    // The data adds up to FF00 and the six header bytes to 02EA. The sum 101EA is kept to 16 bits
    // as 01EA, and its negative is FE16.
    EXPECT_EQ(out[518], 0xFE);
    EXPECT_EQ(out[519], 0x16);
    // The same through the text overload, whose zero bytes do not end a misc block.
    Bytes viaText(kMaxTxFrame, kUntouched);
    // Which rules apply depends on the command, not on the overload: this block is neither cut at
    // its zeros nor changed to upper case.
    ASSERT_TRUE(CPacketBuilder{}.BuildRequestWithData(
        viaText, CMD_WRITE_512_BYTE_MISC_DATA,
        std::string_view(reinterpret_cast<const char*>(block.data()), 512)));
    EXPECT_EQ(viaText, out);
}

TEST(CommandCatalogueMisc, FewerThan512BytesAreRefused) {
    Bytes out(kMaxTxFrame, kUntouched);
    // A short block is refused rather than padded to 512, so the caller has to supply all of it.
    EXPECT_FALSE(CPacketBuilder{}.BuildRequestWithData(out, CMD_WRITE_512_BYTE_MISC_DATA, Bytes(511, 1)));
    EXPECT_FALSE(CPacketBuilder{}.BuildRequestWithData(out, CMD_WRITE_512_BYTE_MISC_DATA, Bytes{}));
    EXPECT_EQ(out, Bytes(kMaxTxFrame, kUntouched));
}

// ---- BuildRequestWithData: test packet ----------------------------------------------------------

struct TestFrameCase {
    const char* frame; // the caller's bytes
    bool copied;
};

class BuildTestPacketTest : public ::testing::TestWithParam<TestFrameCase> {};

TEST_P(BuildTestPacketTest, CopiesAGoodFrameOf8To12BytesUnchanged) {
    const TestFrameCase& c = GetParam();
    const Bytes in = Hex(c.frame);
    Bytes out(kMaxTxFrame, kUntouched);
    // The caller's bytes already form a complete frame. The builder checks and copies them, and
    // adds no header or checksum of its own.
    EXPECT_EQ(CPacketBuilder{}.BuildRequestWithData(out, CMD_SEND_TEST_PACKET, in), c.copied);
    Bytes want(kMaxTxFrame, kUntouched);
    if (c.copied) {
        // The low length byte is enough, because the high one is 0 in every case that is copied.
        // With 04 the total is 12, and bytes after that stay filler.
        const std::size_t total = 8 + in[5];
        std::copy(in.begin(), in.begin() + static_cast<long>(total), want.begin());
    }
    EXPECT_EQ(out, want);
}

// The 13-byte frame has the right checksum, so its size alone is the reason for refusing it. The
// length fields 80 00 and 01 00 both have a low byte of 0 and would pass for frames of 8 bytes if
// the high byte were left out. For 00 00 01 01 the sum is 2, and FF FE matches it although the
// sync bytes are missing.
INSTANTIATE_TEST_SUITE_P(
    CommandCatalogueTestPacket, BuildTestPacketTest,
    ::testing::Values(
        TestFrameCase{"F5 FA 01 01 00 00 FE 0F", true},
        TestFrameCase{"F5 FA 01 01 00 00 FE 10", false},                  // last byte changed
        TestFrameCase{"F5 FA 12 34 00 04 01 02 03 04 FD BD", true},       // 12 bytes: the largest
        TestFrameCase{"F5 FA 12 34 00 05 01 02 03 04 05 FD B7", false},   // 13 bytes, good checksum
        TestFrameCase{"F5 FA 12 34 00 04 01 02 03 04 FD BD 99 98", true}, // trailing bytes not copied
        TestFrameCase{"F5 FA 12 34 00 04 01 02 03 04 FD", false},         // shorter than it announces
        TestFrameCase{"00 00 01 01 00 00 FF FE", true},                   // sync bytes not examined
        TestFrameCase{"F5 FA 01 01 00 00 FE", false}, TestFrameCase{"", false},
        TestFrameCase{"F5 FA 01 01 80 00 00 00", false},   // length field 0x8000
        TestFrameCase{"F5 FA 01 01 01 00 00 00", false})); // 256 data bytes

} // namespace
