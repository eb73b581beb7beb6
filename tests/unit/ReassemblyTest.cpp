// Stream (serial) and datagram (UDP) reassembly into the receive buffer (g_rxBuffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Protocol/Reassembly.h"
#include "TestBytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qmd416test::Frame;
using qmd416test::Hex;

// Takes a copy of each frame as it is handed on, so a test can still compare it after the receiver
// has cleared or overwritten its buffer. The fixtures below pass it to the receivers and read the
// order and moment of the frames from it.
struct RecordingSink final : IFrameSink {
    void OnFrame(std::span<const std::uint8_t> frame) override {
        frames.emplace_back(frame.begin(), frame.end());
        // The fixtures raise fed before they call the receiver, so this number includes the byte
        // or datagram that completed the frame.
        at.push_back(fed);
    }
    std::vector<Bytes> frames;
    std::vector<std::size_t> at; // the number of bytes or datagrams fed when each frame came
    // Advanced by Feed and Send alone. Tests that call the receive functions directly leave it at
    // 0 and must not judge by at.
    std::size_t fed = 0;
};

// The step of 3 has no common factor with 256, so the pattern repeats only after 256 bytes and a
// byte stored one place off is noticed. Data(3, 9) gives 9, 12, 15.
Bytes Data(std::size_t n, std::uint8_t seed = 0) {
    Bytes d(n);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = static_cast<std::uint8_t>(seed + i * 3);
    return d;
}

bool BufferIsZero(const CReassembly& rx) {
    return std::all_of(rx.g_rxBuffer, rx.g_rxBuffer + kRxBufferSize, [](std::uint8_t b) { return b == 0; });
}

// ---- Stream ---------------------------------------------------------------------------------

class StreamReassembly : public ::testing::Test {
protected:
    void SetUp() override { rx.ResetStreamReceive(); }
    void TearDown() override { rx.ResetStreamReceive(); }
    void Feed(const Bytes& bytes, int count = 1) {
        for (const std::uint8_t b : bytes) {
            ++sink.fed;
            rx.StreamReceiveByte(b, count, sink);
        }
    }
    RecordingSink sink;
    CReassembly rx;
};

TEST_F(StreamReassembly, StartsInTheStateOfAReset) {
    EXPECT_EQ(rx.g_nRxCount, 0);
    EXPECT_EQ(rx.g_nRxExpected, 8);
    EXPECT_FALSE(rx.g_bRxHeaderSeen);
}

class StreamFrameSizes : public StreamReassembly, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(StreamFrameSizes, FrameIsHandedOnExactlyAtItsNPlus8thByte) {
    const std::size_t n = GetParam();
    const Bytes f = Frame(0x80, 0x03, Data(n));
    Feed(Bytes(f.begin(), f.end() - 1));
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(rx.g_nRxCount, static_cast<int>(n + 7));
    EXPECT_EQ(rx.g_bRxHeaderSeen, n > 0);
    EXPECT_EQ(rx.g_nRxExpected, static_cast<int>(n + 8));
    Feed({f.back()});
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], f);
    EXPECT_EQ(sink.at[0], n + 8);
    // Reset after the frame: ready for the next one.
    EXPECT_EQ(rx.g_nRxCount, 0);
    EXPECT_EQ(rx.g_nRxExpected, 8);
    EXPECT_FALSE(rx.g_bRxHeaderSeen);
    EXPECT_TRUE(BufferIsZero(rx));
}

// 0 and 1 lie on either side of the header check at 8 bytes. 24640 data bytes make 24648 in all,
// which is the buffer size.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamFrameSizes, ::testing::Values(0, 1, 2, 10, 64, 100, 512, 24640));

TEST_F(StreamReassembly, BackToBackFramesAreEachHandedOn) {
    const Bytes a = Frame(0x80, 0x03, Data(64));
    const Bytes b = Frame(0xFF, 0x05, {});
    const Bytes c = Frame(0x82, 0x07, Data(3, 9));
    Feed(a);
    Feed(b);
    Feed(c);
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[0], a);
    EXPECT_EQ(sink.frames[1], b);
    EXPECT_EQ(sink.frames[2], c);
    // The frames have 72, 8 and 11 bytes, so they end at bytes 72, 80 and 91. A byte lost or kept
    // between frames would move the later positions.
    EXPECT_EQ(sink.at, (std::vector<std::size_t>{72, 80, 91}));
}

TEST_F(StreamReassembly, FrameWithABadChecksumIsStillHandedOn) {
    Bytes f = Frame(0x80, 0x01, Data(5));
    // XOR with FF changes the byte whatever it was, so the checksum is certainly wrong. Reassembly
    // goes by sync bytes and length alone and passes the frame on unaltered.
    f.back() ^= 0xFF;
    Feed(f);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], f);
}

TEST_F(StreamReassembly, BadFirstByteIgnoresEveryLaterByteUntilTheReset) {
    Feed({0x00});
    Feed(Frame(0x80, 0x03, Data(10))); // the check at 8 bytes finds 00 F5: ignored from then on
    Feed(Frame(0x01, 0x01, {}));
    Feed(Frame(0x80, 0x03, Data(200)));
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_FALSE(rx.g_bRxHeaderSeen);
    EXPECT_EQ(rx.g_nRxExpected, 8);
    EXPECT_EQ(rx.g_nRxCount, 1 + 18 + 8 + 208);
    EXPECT_TRUE(BufferIsZero(rx)); // every later byte was cleared with the buffer
    // The reset before the next request ends it.
    rx.ResetStreamReceive();
    const Bytes f = Frame(0x01, 0x01, {});
    Feed(f);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], f);
}

TEST_F(StreamReassembly, BadSecondSyncByteIsIgnoredToo) {
    // FE 0E is the right checksum for these bytes, so the second sync byte is the one thing wrong
    // with the frame.
    Feed(Hex("F5 FB 01 01 00 00 FE 0E"));
    Feed(Frame(0x01, 0x01, {}));
    EXPECT_TRUE(sink.frames.empty());
}

TEST_F(StreamReassembly, ZeroCountIsIgnored) {
    rx.StreamReceiveByte(0xF5, 0, sink);
    EXPECT_EQ(rx.g_nRxCount, 0);
    EXPECT_EQ(rx.g_rxBuffer[0], 0);
    const Bytes f = Frame(0x01, 0x01, {});
    for (const std::uint8_t b : f) {
        rx.StreamReceiveByte(0x77, 0, sink);
        rx.StreamReceiveByte(b, 1, sink);
    }
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], f);
}

TEST_F(StreamReassembly, LengthFieldOf0x8000OrMoreNeverCompletes) {
    Bytes f = Hex("F5 FA 80 03 80 00");
    Feed(f);
    Feed(Bytes(kRxBufferSize + 100, 0x11));
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(rx.g_nRxCount, static_cast<int>(kRxBufferSize));
    EXPECT_EQ(rx.g_nRxExpected, 8 + 0x8000);
}

TEST_F(StreamReassembly, BytesBeyondTheBufferAreDroppedAndAnOversizedFrameIsNeverHandedOn) {
    // 24641 data bytes: 24649 in all, one more than the buffer holds.
    const Bytes f = Frame(0x82, 0x02, Data(kRxBufferSize - 7));
    Feed(f);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(rx.g_nRxCount, static_cast<int>(kRxBufferSize));
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + kRxBufferSize, rx.g_rxBuffer));
    Feed(Bytes(50, 0xEE));
    EXPECT_EQ(rx.g_nRxCount, static_cast<int>(kRxBufferSize));
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + kRxBufferSize, rx.g_rxBuffer));
    EXPECT_TRUE(sink.frames.empty());
}

TEST_F(StreamReassembly, LargestReceivableFrameFillsTheBufferExactly) {
    // 24640 data bytes and 8 others: the last checksum byte goes into the last place of the buffer
    // and must still complete the frame.
    const Bytes f = Frame(0x82, 0x02, Data(kRxBufferSize - 8));
    Feed(f);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], f);
}

TEST_F(StreamReassembly, ACountAboveOneAdvancesTheFillPositionByThatCount) {
    // Each call stores one byte and advances by 2, so the check at 8 runs after the 4th byte and
    // sees F5 ?? 00 ?? ...: the bytes in between are the zeros of the cleared buffer.
    Feed(Hex("F5 FA 01 01"), 2);
    EXPECT_EQ(rx.g_nRxCount, 8);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(rx.g_rxBuffer[0], 0); // 00 at byte 1: bad sync, cleared
}

TEST_F(StreamReassembly, OwnBufferOfTheReceiverIsUsedInsteadOfTheMainOne) {
    static std::uint8_t own[kRxBufferSize];
    rx.ResetStreamReceive(own);
    const Bytes f = Frame(0x82, 0x08, Data(30));
    for (const std::uint8_t b : f)
        rx.StreamReceiveByte(b, 1, sink, own);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], f);
    EXPECT_TRUE(BufferIsZero(rx));
    EXPECT_TRUE(std::all_of(own, own + kRxBufferSize, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(StreamReassembly, ResetClearsWhateverAnotherWriterLeftInTheBuffer) {
    for (const bool bStream : {true, false}) {
        const CReassembly::Buffer usb = rx.BufferForTransfer(); // as a USB reply is written
        std::fill(usb.begin(), usb.end(), std::uint8_t{0x5A});
        if (bStream) {
            rx.ResetStreamReceive();
        } else {
            rx.ResetDatagramReceive();
        }
        EXPECT_TRUE(BufferIsZero(rx)) << (bStream ? "stream" : "datagram") << " reset";
        Feed(Frame(0x80, 0x03, Data(20)));
        EXPECT_TRUE(BufferIsZero(rx));
    }
}

// A USB reply is written into the shared buffer wherever the serial stream stands. The stream's
// next clear (after a frame, or for each byte of a stream ignored after a bad sync) leaves none of
// the reply behind, as a clear of the whole buffer would.
TEST_F(StreamReassembly, SerialClearsAfterAUsbReplyClearWhatTheTransferWrote) {
    const Bytes noSync = Hex("F5 02 01 01 00 05 00 00 02 77 66");
    Bytes twoReplies = Frame(0x80, 0x03, Data(4)); // a reply with more bytes after it
    const Bytes more = Data(88, 9);
    twoReplies.insert(twoReplies.end(), more.begin(), more.end());
    const Bytes frame = Frame(0x80, 0x03, Data(40));
    struct Case {
        const char* name;
        Bytes before; // serial bytes before the transfer
        Bytes reply;  // what the transfer writes at the start of the buffer
        Bytes after;  // serial bytes after it, up to the stream's next clear
    };
    const Case cases[] = {
        {"a stream ignored after a bad sync", Hex("00 02 FA F5 00 02 01 00 00"), noSync, Hex("00")},
        // The reply's frame is handed on at the stream's check point, the bytes after it cleared too.
        {"inside a frame", Bytes(frame.begin(), frame.begin() + 20), twoReplies,
         Bytes(frame.begin() + 20, frame.end())},
        {"between frames", {}, twoReplies, frame},
    };
    // A transfer that failed tells nothing of what it wrote; one that succeeded tells its count.
    for (const bool bTold : {false, true}) {
        for (const Case& c : cases) {
            rx.ResetStreamReceive();
            Feed(c.before);
            const CReassembly::Buffer usb = rx.BufferForTransfer();
            std::copy(c.reply.begin(), c.reply.end(), usb.begin());
            if (bTold) {
                rx.TransferWrote(c.reply.size());
            }
            Feed(c.after);
            EXPECT_TRUE(BufferIsZero(rx)) << c.name << (bTold ? ", told" : ", not told");
        }
    }

    // A second, shorter reply with sync bytes completes a frame with the next serial byte. With a
    // serial byte between the replies, that byte's clear took the first reply: byte 8 of the frame
    // is the stream's zero, not the first reply's 02. Either way nothing is left after the frame,
    // whether the first transfer told what it wrote or not.
    struct Sequence {
        bool bFirstTold;
        bool bByteBetween;
        Bytes frame;
    };
    const Sequence sequences[] = {
        {false, true, Hex("F5 FA 01 01 00 00 00 00 00 00 00 00")},
        {true, true, Hex("F5 FA 01 01 00 00 00 00 00 00 00 00")},
        {false, false, Hex("F5 FA 01 01 00 00 00 00 02 00")},
        {true, false, Hex("F5 FA 01 01 00 00 00 00 02 00")},
    };
    for (const Sequence& q : sequences) {
        sink.frames.clear();
        rx.ResetStreamReceive();
        Feed(Hex("00 02 FA F5 00 02 01 00 00"));
        CReassembly::Buffer usb = rx.BufferForTransfer();
        std::copy(noSync.begin(), noSync.end(), usb.begin());
        if (q.bFirstTold) {
            rx.TransferWrote(noSync.size());
        }
        if (q.bByteBetween) {
            Feed(Hex("00 02"));
        }
        usb = rx.BufferForTransfer();
        const Bytes second = Hex("F5 FA 01 01 00 00 00 00");
        std::copy(second.begin(), second.end(), usb.begin());
        rx.TransferWrote(second.size());
        Feed(Hex("00"));
        ASSERT_EQ(sink.frames.size(), 1u);
        EXPECT_EQ(sink.frames[0], q.frame) << q.bFirstTold << q.bByteBetween;
        EXPECT_TRUE(BufferIsZero(rx)) << q.bFirstTold << q.bByteBetween;
    }
}

// The reset before a request leaves all of the buffer zero whatever the two paths stored since the
// last clear, also when it clears only where they stored.
TEST_F(StreamReassembly, ResetBeforeARequestClearsEverythingEitherPathStored) {
    const Bytes big = Frame(0x82, 0x02, Data(3000));
    const Bytes small = Frame(0x80, 0x03, Data(100));
    struct Case {
        const char* name;
        std::size_t nStream;   // bytes of `big` fed to the stream
        std::size_t nDatagram; // bytes of `small` sent as one datagram (0: none)
        bool bSecondDatagram;  // then 2000 bytes of `big` that complete the datagram frame
    };
    const Case cases[] = {
        {"a cut stream frame", 2500, 0, false},
        {"a started datagram frame", 0, 50, false},
        {"both, the datagram below the stream's bytes", 2500, 50, false},
        {"both, the datagram reaching past them", 30, 60, true},
        {"a stream ignored after a bad sync", 0, 0, false},
    };
    for (const Case& c : cases) {
        for (const bool bStreamReset : {true, false}) {
            rx.ResetDatagramReceive();
            rx.ResetStreamReceive();
            RecordingSink udp;
            if (c.nDatagram > 0) {
                rx.DatagramReceive(std::span(small).first(c.nDatagram), udp);
                if (c.bSecondDatagram) {
                    rx.DatagramReceive(std::span(big).first(2000), udp);
                }
            }
            if (c.nStream > 0) {
                Feed(Bytes(big.begin(), big.begin() + static_cast<long>(c.nStream)));
            } else if (c.nDatagram == 0) {
                Feed(Hex("42 00 00 00 00 00 00 00 17 18 19"));
            }
            if (bStreamReset) {
                rx.ResetStreamReceive();
            } else {
                rx.ResetDatagramReceive();
            }
            EXPECT_TRUE(BufferIsZero(rx)) << c.name << (bStreamReset ? ", stream reset" : ", datagram reset");
        }
    }
}

TEST_F(StreamReassembly, BufferIsAllZeroAfterAFrameWhateverWasStoredBefore) {
    // Bytes of a stream cut short by a reset of the shared counters for another receiver's buffer.
    Feed(Frame(0x82, 0x02, Data(100)), 1);
    rx.ResetStreamReceive();
    const Bytes cut = Frame(0x82, 0x02, Data(500));
    Feed(Bytes(cut.begin(), cut.begin() + 300));
    static std::uint8_t own[kRxBufferSize];
    rx.ResetStreamReceive(own);
    EXPECT_FALSE(BufferIsZero(rx));
    Feed(Frame(0x01, 0x01, {}));
    EXPECT_TRUE(BufferIsZero(rx));
    // A datagram gathered in the same buffer is cleared by the stream's reset too, as the protocol
    // clears all of it.
    RecordingSink udp;
    const Bytes d = Frame(0x80, 0x03, Data(2000));
    rx.DatagramReceive(std::span(d).first(1500), udp);
    Feed(Frame(0x01, 0x01, Data(3)));
    EXPECT_EQ(sink.frames.size(), 3u);
    EXPECT_TRUE(BufferIsZero(rx));
    rx.ResetDatagramReceive();
}

TEST_F(StreamReassembly, IgnoredStreamKeepsTheBufferZeroEvenWhenDatagramsArrive) {
    RecordingSink udp;
    const Bytes d = Frame(0x80, 0x03, Data(100));
    rx.DatagramReceive(std::span(d).first(20), udp); // a UDP frame begins in the shared buffer
    Feed(Hex("42 00 00 00 00 00 00 00"));            // the check at 8 fails and clears it all
    EXPECT_TRUE(BufferIsZero(rx));
    rx.DatagramReceive(std::span(d).subspan(20, 30), udp); // the UDP frame goes on at byte 20
    EXPECT_FALSE(BufferIsZero(rx));
    Feed({0x13}); // an ignored byte: the whole buffer is cleared again
    EXPECT_TRUE(BufferIsZero(rx));
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_TRUE(udp.frames.empty());
    rx.ResetDatagramReceive();
}

// Reads of any size through StreamReceive give what the same bytes give one by one: the same
// frames, state and buffer, also when the sink starts the next request from inside its handler.
TEST(StreamReceiveInRuns, GivesWhatTheSameBytesGiveOneByOne) {
    Bytes stream;
    const auto add = [&stream](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
    add(Frame(0x82, 0x10, Data(100)));
    add(Frame(0xFF, 0x05, {}));
    add(Frame(0x80, 0x03, Data(700, 4)));
    add(Hex("F5 FA 82 10 00 02 AA")); // a frame cut short, then whatever follows joins it
    add(Frame(0x01, 0x01, Data(3)));
    add(Hex("00 F5 FA")); // bad sync: ignored from here on
    add(Frame(0x80, 0x03, Data(50)));
    const Bytes huge = Frame(0x82, 0x02, Data(kRxBufferSize + 40)); // never fits
    struct Case {
        const char* name;
        const Bytes* bytes;
        std::size_t chunk;
        bool bResetInHandler;
    };
    const Case cases[] = {
        {"frames in reads of 1", &stream, 1, false},
        {"frames in reads of 7", &stream, 7, false},
        {"frames in reads of 108", &stream, 108, false},
        {"frames in one read", &stream, stream.size(), false},
        {"reset from the handler, reads of 5", &stream, 5, true},
        {"reset from the handler, one read", &stream, stream.size(), true},
        {"a frame larger than the buffer, reads of 4096", &huge, 4096, false},
    };
    for (const Case& c : cases) {
        struct ResettingSink final : IFrameSink {
            void OnFrame(std::span<const std::uint8_t> frame) override {
                frames.emplace_back(frame.begin(), frame.end());
                if (bReset) {
                    rx->ResetStreamReceive(); // as the link does when it sends the next request
                }
            }
            std::vector<Bytes> frames;
            CReassembly* rx = nullptr;
            bool bReset = false;
        };
        CReassembly oneByOne;
        CReassembly inRuns;
        ResettingSink expected;
        ResettingSink got;
        expected.rx = &oneByOne;
        got.rx = &inRuns;
        expected.bReset = got.bReset = c.bResetInHandler;
        for (const std::uint8_t b : *c.bytes) {
            oneByOne.StreamReceiveByte(b, 1, expected);
        }
        for (std::size_t at = 0; at < c.bytes->size(); at += c.chunk) {
            inRuns.StreamReceive(std::span(*c.bytes).subspan(at, std::min(c.chunk, c.bytes->size() - at)),
                                 got);
        }
        EXPECT_EQ(got.frames, expected.frames) << c.name;
        EXPECT_EQ(inRuns.g_nRxCount, oneByOne.g_nRxCount) << c.name;
        EXPECT_EQ(inRuns.g_nRxExpected, oneByOne.g_nRxExpected) << c.name;
        EXPECT_EQ(inRuns.g_bRxHeaderSeen, oneByOne.g_bRxHeaderSeen) << c.name;
        EXPECT_TRUE(std::equal(inRuns.g_rxBuffer, inRuns.g_rxBuffer + kRxBufferSize, oneByOne.g_rxBuffer))
            << c.name;
    }
    // The cases see frames at all.
    CReassembly rx;
    RecordingSink sink;
    rx.StreamReceive(stream, sink);
    EXPECT_EQ(sink.frames.size(), 4u);
}

// ---- Datagrams --------------------------------------------------------------------------------

class DatagramReassembly : public ::testing::Test {
protected:
    void SetUp() override { rx.ResetDatagramReceive(); }
    void TearDown() override { rx.ResetDatagramReceive(); }
    void Send(const Bytes& datagram) {
        ++sink.fed;
        rx.DatagramReceive(datagram, sink);
    }
    void Send(const Bytes& bytes, std::size_t from, std::size_t to) {
        Send(Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to)));
    }
    RecordingSink sink;
    CReassembly rx;
};

TEST_F(DatagramReassembly, StartsInTheStateOfAReset) {
    EXPECT_EQ(rx.g_nUdpCount, 0);
    EXPECT_EQ(rx.g_nUdpExpected, 0);
    EXPECT_FALSE(rx.g_bUdpInFrame);
}

TEST_F(DatagramReassembly, WholeFrameInOneDatagramIsHandedOnAtOnce) {
    for (std::size_t n : {0, 1, 100, 1016}) {
        const Bytes f = Frame(0x80, 0x03, Data(n));
        Send(f);
        ASSERT_FALSE(sink.frames.empty());
        EXPECT_EQ(sink.frames.back(), f);
        EXPECT_EQ(rx.g_nUdpCount, 0);
        EXPECT_EQ(rx.g_nUdpExpected, 0);
        EXPECT_FALSE(rx.g_bUdpInFrame);
    }
    EXPECT_EQ(sink.frames.size(), 4u);
}

TEST_F(DatagramReassembly, FrameOf72BytesIn40And32IsHandedOnAfterTheSecond) {
    const Bytes f = Frame(0x80, 0x03, Data(64));
    ASSERT_EQ(f.size(), 72u);
    Send(f, 0, 40);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_TRUE(rx.g_bUdpInFrame);
    EXPECT_EQ(rx.g_nUdpCount, 40);
    EXPECT_EQ(rx.g_nUdpExpected, 72);
    Send(f, 40, 72);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], f);
    EXPECT_EQ(sink.at[0], 2u);
    EXPECT_FALSE(rx.g_bUdpInFrame);
}

TEST_F(DatagramReassembly, FrameSplitIntoManyDatagramsIncludingShortAndEmptyOnes) {
    const Bytes f = Frame(0x82, 0x02, Data(3000));
    Send(f, 0, 8); // the header alone starts the frame
    Send(f, 8, 9);
    // An empty datagram must neither end the frame nor move the fill position.
    Send({});
    Send(f, 9, 1009);
    Send(f, 1009, 3007);
    // 3007 of 3008 bytes are in, so a frame handed on one byte early would show here.
    EXPECT_TRUE(sink.frames.empty());
    Send(f, 3007, 3008);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], f);
}

TEST_F(DatagramReassembly, FirstDatagramOfFiveBytesIsIgnored) {
    const Bytes f = Frame(0x01, 0x01, Data(2));
    Send(f, 0, 5);
    EXPECT_FALSE(rx.g_bUdpInFrame);
    EXPECT_EQ(rx.g_nUdpCount, 0);
    EXPECT_TRUE(sink.frames.empty());
    Send(f);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], f);
}

TEST_F(DatagramReassembly, BadFirstDatagramClearsTheBufferAndStaysIdle) {
    Send(Frame(0x80, 0x03, Data(10))); // leaves its bytes in the buffer
    ASSERT_EQ(sink.frames.size(), 1u);
    Send(Hex("00 FA 01 01 00 00 FE 0F 01 02"));
    EXPECT_FALSE(rx.g_bUdpInFrame);
    EXPECT_EQ(rx.g_nUdpCount, 0);
    EXPECT_EQ(rx.g_nUdpExpected, 0);
    EXPECT_TRUE(BufferIsZero(rx));
    Send(Hex("F5 FB 01 01 00 00 FE 0E"));
    EXPECT_FALSE(rx.g_bUdpInFrame);
    const Bytes f = Frame(0x01, 0x01, {});
    Send(f);
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[1], f);
}

TEST_F(DatagramReassembly, DatagramsAfterAStartedFrameAreAppendedWhateverTheyHold) {
    const Bytes f = Frame(0x80, 0x03, Data(10));
    Send(f, 0, 12);
    Send(Hex("F5 FB 01 01 00 00 FE 0E")); // not a new frame: it completes this one (12 + 8 >= 18)
    ASSERT_EQ(sink.frames.size(), 1u);
    // The sink gets all 20 bytes gathered, not the 18 the header announced. Whoever takes the
    // frame has to go by its length field.
    EXPECT_EQ(sink.frames[0].size(), 20u);
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + 12, sink.frames[0].begin()));
}

TEST_F(DatagramReassembly, NewFrameIsRecognisedOnlyAtTheStartOfADatagram) {
    const Bytes a = Frame(0x80, 0x03, Data(4));
    const Bytes b = Frame(0xFF, 0x00, {});
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    Send(both);
    ASSERT_EQ(sink.frames.size(), 1u);
    // The first 12 bytes are compared because the second frame's bytes may follow them in the same
    // span. They start no frame of their own.
    EXPECT_EQ(Bytes(sink.frames[0].begin(), sink.frames[0].begin() + 12), a); // b is not used
}

TEST_F(DatagramReassembly, DatagramThatWouldOverflowIsDroppedAndTheStateUnchanged) {
    const Bytes f = Frame(0x82, 0x02, Data(kRxBufferSize - 8)); // the largest receivable frame
    Send(f, 0, 1000);
    Send(Bytes(kRxBufferSize - 999, 0x33)); // 1000 + 23649 > 24648
    EXPECT_TRUE(rx.g_bUdpInFrame);
    EXPECT_EQ(rx.g_nUdpCount, 1000);
    EXPECT_EQ(rx.g_nUdpExpected, static_cast<int>(kRxBufferSize));
    EXPECT_TRUE(sink.frames.empty());
    Send(f, 1000, kRxBufferSize); // exactly up to the end: fits
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], f);
}

TEST_F(DatagramReassembly, FirstDatagramLargerThanTheBufferIsDropped) {
    Bytes big = Frame(0x82, 0x02, Data(kRxBufferSize - 7));
    Send(big);
    EXPECT_FALSE(rx.g_bUdpInFrame);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_TRUE(BufferIsZero(rx));
}

TEST_F(DatagramReassembly, FrameAnnouncingMoreThanTheBufferNeverCompletes) {
    Bytes head = Hex("F5 FA 82 02 7F FF");
    head.resize(1000, 0x44);
    Send(head);
    for (int i = 0; i < 30; ++i)
        Send(Bytes(1000, 0x44));
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(rx.g_nUdpCount, 24000);
    EXPECT_TRUE(rx.g_bUdpInFrame);
}

TEST_F(DatagramReassembly, TheBufferIsNotClearedAfterAFrame) {
    const Bytes f = Frame(0x80, 0x03, Data(10));
    Send(f);
    EXPECT_TRUE(std::equal(f.begin(), f.end(), rx.g_rxBuffer));
    rx.ResetDatagramReceive();
    EXPECT_TRUE(BufferIsZero(rx));
}

} // namespace
