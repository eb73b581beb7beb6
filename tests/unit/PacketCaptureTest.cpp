/*
 * Checks how a packet is written as hex text to a new file named after the time, and how plain
 * text files are replaced or appended to. The fixture moves the process into a scratch folder,
 * because captures go to the current folder, and moves it back afterwards. SavePacketTest runs a
 * table of frames through SavePacketToFile, and the other tests cover name clashes and failures. A
 * fixed time makes the file name predictable; the system clock is used in just one test, which
 * checks the form of the name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Files/LocalTime.h"
#include "Files/PacketCapture.h"
#include "support/Records.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Belongs to the time in FixedTime, 2024-11-21 09:05:07; change both together.
const char* const kCaptureName = "Packet_20241121_090507.hm";

std::tm FixedTime() {
    return qmd416test::LocalTime(2024, 11, 21, 9, 5, 7);
}

// Captures land in the current folder: run each case inside a scratch folder at a fixed time.
class PacketCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Remember the old folder before leaving it. The current folder is shared by the whole
        // process, so a test that stayed behind would affect the ones after it.
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.Path());
    }
    // Runs before the fixture's members are destroyed, so the process has left the scratch folder
    // by then.
    void TearDown() override { std::filesystem::current_path(m_previous); }
    std::filesystem::path Capture() const { return m_folder.Path() / kCaptureName; }

    CTempFolder m_folder;
    std::filesystem::path m_previous;
};

struct SaveCase {
    const char* label;
    Bytes packet;
    // The number of bytes the caller says arrived, kept apart from the packet's own size so that
    // the two can disagree.
    std::size_t received;
    bool perLine;
    // Whether the received count must equal the frame length taken from the header.
    bool check;
    CaptureResult result;
    const char* content; // nullptr: no file
};

// The length field in bytes 4 and 5 gives the data size, and 8 more bytes frame it: 0 + 8 = 8
// bytes here and 1 + 8 = 9 in the next one.
const Bytes kEmptyFrame{0xF5, 0xFA, 0x01, 0x01, 0x00, 0x00, 0xFE, 0x0F};
const Bytes kOneByteFrame{0xF5, 0xFA, 0x82, 0x07, 0x00, 0x01, 0xAB, 0xFC, 0xBA};

class SavePacketTest : public PacketCaptureTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SavePacketTest, WritesTheFrameAsHexItems) {
    const SaveCase& c = GetParam();
    // Starts with text so that the test can see it being cleared, which is expected for the
    // refused frames too.
    std::string message = "stale";
    EXPECT_EQ(
        CPacketCapture::SavePacketToFile(c.packet, c.received, c.perLine, c.check, "", FixedTime(), &message),
        c.result);
    EXPECT_EQ(message, "");
    if (c.content == nullptr) {
        // A refused frame must not leave even an empty file behind.
        EXPECT_TRUE(std::filesystem::is_empty(m_folder.Path()));
    } else {
        EXPECT_EQ(CTempFolder::Read(Capture()), c.content);
    }
}

// One item per row ends every row with CR LF, the last one included; the single-row form has no
// line end at all. The header decides how much is written: with length 0 the two bytes after the
// eighth are left out, and 0xFFFF would need 65543 bytes where 8 are given. The labels become test
// names, so they may hold just letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Frames, SavePacketTest,
    ::testing::Values(
        SaveCase{"EmptyFramePerLine", kEmptyFrame, 8, true, true, CAPTURE_OK,
                 "f5\r\nfa\r\n01\r\n01\r\n00\r\n00\r\nfe\r\n0f\r\n"},
        SaveCase{"EmptyFrameOneLine", kEmptyFrame, 8, false, true, CAPTURE_OK, "f5fa01010000fe0f"},
        SaveCase{"LowerCaseDigits", kOneByteFrame, 9, false, true, CAPTURE_OK, "f5fa82070001abfcba"},
        SaveCase{"CountDisagrees", kOneByteFrame, 8, false, true, CAPTURE_LENGTH_MISMATCH, nullptr},
        SaveCase{"CountNotChecked", kOneByteFrame, 8, false, false, CAPTURE_OK, "f5fa82070001abfcba"},
        SaveCase{"BytesAfterTheFrameLeftOut",
                 {0xF5, 0xFA, 0x01, 0x01, 0x00, 0x00, 0xFE, 0x0F, 0x55, 0x66},
                 8,
                 false,
                 true,
                 CAPTURE_OK,
                 "f5fa01010000fe0f"},
        // The length field claims more than the bytes given: nothing beyond them is read.
        SaveCase{"FrameLongerThanItsBytes",
                 {0xF5, 0xFA, 0x82, 0x07, 0xFF, 0xFF, 0x00, 0x00},
                 8,
                 true,
                 false,
                 CAPTURE_INCOMPLETE,
                 nullptr},
        SaveCase{
            "NoLengthField", {0xF5, 0xFA, 0x82, 0x07, 0x00}, 5, true, false, CAPTURE_INCOMPLETE, nullptr}),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.label); });

// Captures within one second each keep a file of their own; a name already taken, by anything,
// is skipped and never written through (a planted link's target stays as it was, or absent).
TEST_F(PacketCaptureTest, EveryCaptureGetsANewFile) {
    const std::filesystem::path victim = m_folder.Path() / "victim";
    const std::filesystem::path absent = m_folder.Path() / "created-through-link";
    const struct {
        const char* label;
        std::filesystem::path linkTarget; // planted at the "_1" name
    } cases[] = {{"link to a file", victim}, {"dangling link", absent}};
    const Bytes frames[] = {kOneByteFrame, kEmptyFrame, kOneByteFrame};
    for (const auto& c : cases) {
        for (const auto& e : std::filesystem::directory_iterator(m_folder.Path())) {
            // Removes a planted link itself and does not follow it to its target.
            std::filesystem::remove_all(e.path());
        }
        // Written anew for both cases, so the check for "keep" also holds where the link points
        // elsewhere.
        m_folder.Write("victim", "keep");
        // The first capture takes the plain name. The second would be "_1", finds the link there
        // and moves on to "_2"; the third gets "_3". A dangling link must count as taken, although
        // a check that follows it would say that nothing exists.
        std::filesystem::create_symlink(c.linkTarget, "Packet_20241121_090507_1.hm");
        std::vector<std::string> paths;
        for (const Bytes& frame : frames) {
            std::string path;
            // A failed save ends the test here, since the later checks read the files it should
            // have made.
            ASSERT_EQ(CPacketCapture::SavePacketToFile(frame, frame.size(), false, true, "", FixedTime(),
                                                       nullptr, &path),
                      CAPTURE_OK)
                << c.label;
            paths.push_back(path);
        }
        EXPECT_EQ(paths, (std::vector<std::string>{kCaptureName, "Packet_20241121_090507_2.hm",
                                                   "Packet_20241121_090507_3.hm"}))
            << c.label;
        EXPECT_EQ(CTempFolder::Read(Capture()), "f5fa82070001abfcba") << c.label;
        EXPECT_EQ(CTempFolder::Read("Packet_20241121_090507_2.hm"), "f5fa01010000fe0f") << c.label;
        EXPECT_EQ(CTempFolder::Read("Packet_20241121_090507_3.hm"), "f5fa82070001abfcba") << c.label;
        EXPECT_EQ(CTempFolder::Read(victim), "keep") << c.label;
        EXPECT_FALSE(std::filesystem::exists(absent)) << c.label;
    }
}

// Number 0 means no suffix. Without an extension the suffix goes to the end, after the underscore
// the name already has.
TEST(CaptureFileName, SuffixGoesBeforeTheExtension) {
    EXPECT_EQ(CPacketCapture::SuffixedName(kCaptureName, 0), kCaptureName);
    EXPECT_EQ(CPacketCapture::SuffixedName(kCaptureName, 12), "Packet_20241121_090507_12.hm");
    EXPECT_EQ(CPacketCapture::SuffixedName("Packet_", 1), "Packet__1");
}

TEST_F(PacketCaptureTest, UnopenableFileIsReportedWithItsName) {
    // The current folder is gone, so no name can be created in it.
    const std::filesystem::path gone = m_folder.Path() / "gone";
    std::filesystem::create_directory(gone);
    // Entered first and removed afterwards: on POSIX systems the folder a process stands in can be
    // deleted, and creating a file there then fails.
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    std::string message;
    EXPECT_EQ(CPacketCapture::SavePacketToFile(kEmptyFrame, 8, true, true, "", FixedTime(), &message),
              CAPTURE_OPEN_FAILED);
    EXPECT_EQ(message, std::string("Couldn't open ") + kCaptureName + " for writing.\n");
}

// The last argument chooses between replacing (true) and appending (false). The text is written
// byte for byte: CR LF stays as it is and a NUL does not end it.
TEST_F(PacketCaptureTest, WriteTextFileReplacesOrAppends) {
    const std::string path = (m_folder.Path() / "log.txt").string();
    EXPECT_EQ(CPacketCapture::WriteTextFile(path, "ab\r\n", true), CAPTURE_OK);
    EXPECT_EQ(CPacketCapture::WriteTextFile(path, "cd", false), CAPTURE_OK);
    EXPECT_EQ(CTempFolder::Read(path), "ab\r\ncd");
    // The explicit length is needed, as a string built from the bare literal would stop at the
    // NUL.
    EXPECT_EQ(CPacketCapture::WriteTextFile(path, std::string("x\0y", 3), true), CAPTURE_OK);
    EXPECT_EQ(CTempFolder::Read(path), std::string("x\0y", 3));
}

// On Linux /dev/full can be opened but refuses data as if the disk were full, so the error comes
// from the write and not from the open.
TEST_F(PacketCaptureTest, FailedWriteIsNotReportedAsSuccess) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    std::string message;
    EXPECT_EQ(CPacketCapture::WriteTextFile("/dev/full", std::string(100000, 'a'), false, &message),
              CAPTURE_WRITE_FAILED);
    EXPECT_EQ(message, "Couldn't write /dev/full.\n");
    // The target must not be deleted as a clean-up after the failure.
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST(CaptureFileName, UsesTheLocalClockByDefault) {
    EXPECT_EQ(CPacketCapture::FormatCaptureFileName(FixedTime()), kCaptureName);
    // The current time cannot be known in advance, so just the form is checked: eight digits, six
    // digits and the extension.
    EXPECT_TRUE(std::regex_match(CPacketCapture::FormatCaptureFileName(SystemLocalTime()),
                                 std::regex(R"(Packet_\d{8}_\d{6}\.hm)")));
}

} // namespace
