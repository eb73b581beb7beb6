// Parsing, identification, the builders and both reassemblies allocate nothing: they run
// for every received byte. This file replaces the global operator new of the unit-test program
// with one that counts while g_bCountAllocations is set and otherwise only forwards to malloc.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "Protocol/CommandCatalogue.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"
#include "Protocol/Reassembly.h"
#include "TestBytes.h"

namespace {

// Atomic because the replaced operator new serves the whole program and may be called from more
// than one thread.
std::atomic<bool> g_bCountAllocations{false};
std::atomic<long> g_nAllocations{0};

void* CountedAlloc(std::size_t size) {
    if (g_bCountAllocations.load(std::memory_order_relaxed)) {
        g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc may return null for a size of zero, which would look like a failure here, while
    // operator new must return a non-null pointer; so at least one byte is requested.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return CountedAlloc(size);
}
void* operator new[](std::size_t size) {
    return CountedAlloc(size);
}
// Memory from CountedAlloc comes from malloc and must go back through free. The sized forms below
// are replaced too, because the compiler may call either kind.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using qmd416test::Frame;

// Counts the frames a reassembly hands over and identifies each one, so that the work done inside
// the callback is part of the measurement.
struct CountingSink final : IFrameSink {
    void OnFrame(std::span<const std::uint8_t> frame) override {
        ++frames;
        kind = parser.IdentifyPacket(frame, *rx); // what OnPacket does first
    }
    CPacketParser parser;
    // Borrowed, not owned; it must point to a packet before the first frame arrives, because
    // OnFrame dereferences it unchecked.
    RxPacket* rx = nullptr;
    int frames = 0;
    PacketKind kind = PK_ERROR;
};

class CountScope {
public:
    CountScope() {
        // The count is cleared before counting is switched on; the destructor only switches it off
        // and leaves the total.
        g_nAllocations = 0;
        g_bCountAllocations = true;
    }
    ~CountScope() { g_bCountAllocations = false; }
};

// Guards the next test: if the replaced operator new were not in use, a count of zero there would
// prove nothing.
TEST(CodecAllocation, TheCounterSeesAnAllocation) {
    long seen;
    {
        CountScope scope;
        auto* p = new int(7);
        delete p;
        seen = g_nAllocations;
    }
    EXPECT_EQ(seen, 1);
}

TEST(CodecAllocation, ParseIdentifyBuildAndReassembleAllocateNothing) {
    // Everything the codec is given is prepared before counting starts.
    auto rx = std::make_unique<RxPacket>();
    const Bytes status = Frame(0x80, 0x03, Bytes(100, 0x42));
    Bytes largest(kRxBufferSize);
    for (std::size_t i = 0; i < largest.size(); ++i)
        largest[i] = static_cast<std::uint8_t>(i);
    // The payload stops eight bytes short of kRxBufferSize to leave room for what Frame puts
    // around it.
    largest = Frame(0x82, 0x02, Bytes(largest.begin(), largest.end() - 8));
    Bytes bad = status;
    // Flipping one bit of the last byte makes the checksum check fail while the length stays
    // right.
    bad.back() ^= 1;
    const Bytes garbage(3000, 0x17);
    const Bytes misc(512, 0x61);
    const Bytes test = Frame(0x01, 0x01, {});
    Bytes tx(kMaxTxFrame);
    CPacketParser parser;
    CPacketBuilder builder;
    CountingSink sink;
    sink.rx = rx.get();
    const auto pReassembly = std::make_unique<CReassembly>(); // made before the counting starts
    CReassembly& reassembly = *pReassembly;
    reassembly.ResetStreamReceive();
    reassembly.ResetDatagramReceive();

    const Bytes* const frames[] = {&status, &largest, &bad};
    long allocations;
    // Results are gathered in ok and checked after the scope, so that the test framework's own
    // allocations cannot enter the count.
    bool ok = true;
    {
        CountScope scope;
        for (const Bytes* f : frames) {
            parser.ParseFrame(*f, *rx);
            ok &= parser.IdentifyPacket(*f, *rx) == (f == &bad      ? PK_ERROR
                                                     : f == &status ? PK_ARRAY_STATUS
                                                                    : PK_TEXT_DATA);
            ok &= CPacketBuilder::VerifyFrameChecksum(*f) == (f != &bad);
        }
        // The results are ignored; this runs the builder over ids 0 to 63 only to see whether it
        // allocates.
        for (int id = 0; id < 64; ++id)
            builder.BuildRequest(tx, id);
        ok &= builder.BuildRequestWithData(tx, CMD_TEXT_CONFIGURATION, std::string_view("hvse=on;"));
        ok &= builder.BuildRequestWithData(tx, CMD_WRITE_512_BYTE_MISC_DATA, misc);
        ok &= builder.BuildRequestWithData(tx, CMD_SEND_TEST_PACKET, test);
        ok &= !CCommandCatalogue::GetCommandName(CMD_SEND_STATUS).empty();
        ok &= !CPacketParser::AckCodeText(5).empty();

        for (const Bytes* f : frames) {
            for (const std::uint8_t b : *f)
                reassembly.StreamReceiveByte(b, 1, sink);
        }
        for (const std::uint8_t b : garbage)
            reassembly.StreamReceiveByte(b, 1, sink); // ignored stream
        reassembly.ResetStreamReceive();

        reassembly.DatagramReceive(status, sink);
        // Delivers the large frame in pieces of 1000 bytes, the last one shorter, so the datagram
        // side has to join them.
        for (std::size_t at = 0; at < largest.size(); at += 1000) {
            reassembly.DatagramReceive(
                std::span(largest).subspan(at, std::min<std::size_t>(1000, largest.size() - at)), sink);
        }
        reassembly.DatagramReceive(garbage, sink);
        reassembly.ResetDatagramReceive();
        allocations = g_nAllocations;
    }
    EXPECT_TRUE(ok);
    // Three frames go in byte by byte and two as datagrams, which makes five; the garbage adds
    // none.
    EXPECT_EQ(sink.frames, 5);
    EXPECT_EQ(allocations, 0);
}

} // namespace
