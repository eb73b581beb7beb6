/*
 * Builds outgoing frames in two layers. The request builders look up the identifier's form in the
 * catalogue, refuse it if it belongs to the other builder, and fill a TxPacket; BuildFrame then
 * adds sync bytes, length and checksum. Test frames bypass the second layer: they arrive complete
 * and are copied once their checksum holds. No state is kept between calls.
 */
#include "Protocol/PacketBuilder.h"

#include <algorithm>
#include <cstring>

#include "Protocol/ByteSum.h"
#include "Protocol/CommandCatalogue.h"

namespace {

// Equals kMaxTxData, so the block exactly fills TxPacket::data; a larger value would make the copy
// into it overrun.
constexpr std::size_t kMiscBlockSize = 512;
// Header and checksum plus at most 4 data bytes, 12 in total.
constexpr std::size_t kMaxTestFrame = kFrameOverhead + 4;

// Upper-cased copy of `text` into `packet.data`; the caller has checked that it fits.
void PutUpperCase(TxPacket& packet, std::span<const std::uint8_t> text) {
    std::transform(text.begin(), text.end(), packet.data, CPacketBuilder::UpperCaseByte);
    packet.len = static_cast<std::uint16_t>(text.size());
}

} // namespace

std::uint16_t CPacketBuilder::Checksum(std::span<const std::uint8_t> bytes) {
    const std::uint32_t sum = ByteSum(bytes.data(), bytes.size());
    // The cast drops any carry above 16 bits. For F5 FA 03 07 00 00 the byte sum is 0x01F9, its
    // complement 0xFE06, and adding 1 gives 0xFE07, sent as FE 07.
    return static_cast<std::uint16_t>((sum ^ 0xFFFFu) + 1u);
}

bool CPacketBuilder::BuildFrame(TxPacket packet, std::span<std::uint8_t> out) const {
    const std::size_t n = packet.len;
    // Both limits are tested before the first write, which is what leaves `out` untouched on
    // failure; the first one also keeps the copy inside packet.data.
    if (n > kMaxTxData || out.size() < n + kFrameOverhead) {
        return false;
    }
    std::uint8_t* f = out.data();
    f[0] = kSync1;
    f[1] = kSync2;
    f[2] = packet.pid1;
    f[3] = packet.pid2;
    f[4] = static_cast<std::uint8_t>(n >> 8);
    f[5] = static_cast<std::uint8_t>(n & 0xFF);
    if (n > 0) {
        std::memcpy(f + 6, packet.data, n);
    }
    // Runs after header and data are in place, because the sum covers all n + 6 bytes of them.
    const std::uint16_t c = Checksum({f, n + 6});
    f[n + 6] = static_cast<std::uint8_t>(c >> 8);
    f[n + 7] = static_cast<std::uint8_t>(c & 0xFF);
    return true;
}

bool CPacketBuilder::VerifyFrameChecksum(std::span<const std::uint8_t> frame) {
    // The length field can be read only once a full header is known to be there.
    if (frame.size() < kFrameOverhead) {
        return false;
    }
    const std::size_t total = FrameTotalLength(frame.data());
    if (total > frame.size()) {
        return false;
    }
    // Works from the announced length, so bytes after the frame are ignored.
    const std::size_t n = total - kFrameOverhead;
    const std::uint16_t c = Checksum(frame.first(n + 6));
    return frame[n + 6] == (c >> 8) && frame[n + 7] == (c & 0xFF);
}

bool CPacketBuilder::BuildRequest(std::span<std::uint8_t> out, int id) const {
    const RequestForm form = CCommandCatalogue::GetRequestForm(id);
    if (form.builder != RequestBuilderKind::Plain) {
        return false;
    }
    TxPacket packet;
    packet.pid1 = form.pid1;
    packet.pid2 = form.pid2;
    switch (form.data) {
    case RequestDataKind::Fixed2:
        packet.data[0] = form.fixed[0];
        packet.data[1] = form.fixed[1];
        packet.len = 2;
        break;
    case RequestDataKind::ScaReadback:
        PutUpperCase(packet, {reinterpret_cast<const std::uint8_t*>(kScaReadbackText.data()),
                              kScaReadbackText.size()});
        break;
    // Any other data kind leaves len at 0 and yields a bare 8-byte frame.
    default:
        break;
    }
    return BuildFrame(packet, out);
}

bool CPacketBuilder::BuildRequestWithData(std::span<std::uint8_t> out, int id,
                                          std::span<const std::uint8_t> data) const {
    const RequestForm form = CCommandCatalogue::GetRequestForm(id);
    if (form.builder != RequestBuilderKind::WithData) {
        return false;
    }
    switch (form.data) {
    case RequestDataKind::Text: {
        // Without a zero byte `end` is data.end() and the whole span is the text; a leading zero
        // makes it empty, which is refused below.
        const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
        const std::span<const std::uint8_t> text = data.first(static_cast<std::size_t>(end - data.begin()));
        // More than a request holds cannot be sent whole; the link cuts longer texts before this.
        if (text.empty() || text.size() > kMaxTxData) {
            return false;
        }
        TxPacket packet;
        packet.pid1 = form.pid1;
        packet.pid2 = form.pid2;
        PutUpperCase(packet, text);
        return BuildFrame(packet, out);
    }
    case RequestDataKind::MiscBlock: {
        if (data.size() < kMiscBlockSize) {
            return false;
        }
        TxPacket packet;
        packet.pid1 = form.pid1;
        packet.pid2 = form.pid2;
        packet.len = static_cast<std::uint16_t>(kMiscBlockSize);
        std::memcpy(packet.data, data.data(), kMiscBlockSize);
        return BuildFrame(packet, out);
    }
    case RequestDataKind::TestFrame: {
        // The caller's frame is examined only for its length and checksum.
        if (data.size() < kFrameOverhead) {
            return false;
        }
        const std::size_t total = FrameTotalLength(data.data());
        // The order matters: `total` must be known to lie within `data` before first(total) is
        // formed. A frame announcing 5 data bytes totals 13 and is refused.
        if (total > kMaxTestFrame || total > data.size() || out.size() < total ||
            !VerifyFrameChecksum(data.first(total))) {
            return false;
        }
        // The identifiers sent are those in the caller's frame; form.pid1 and form.pid2 play no
        // part here.
        std::memcpy(out.data(), data.data(), total);
        return true;
    }
    default:
        return false;
    }
}

bool CPacketBuilder::BuildRequestWithData(std::span<std::uint8_t> out, int id, std::string_view text) const {
    // The view's size travels along, so the text needs no terminating zero.
    return BuildRequestWithData(out, id, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}
