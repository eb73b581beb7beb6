#include "FaultInjector.h"

#include <algorithm>

namespace {

// A SplitMix64 step: the state advances by a fixed odd constant and the result is mixed from a
// copy.
std::uint64_t Next(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

CFaultInjector::CFaultInjector(const SimFaultOptions& options, std::uint64_t seed)
    : m_options(options), m_nRngState(seed ^ 0xA076'1D64'78BD'642Full) {}

double CFaultInjector::Uniform() {
    // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1, so a share of
    // 0 never hits and a share of 1 always does.
    return static_cast<double>(Next(m_nRngState) >> 11) / 9007199254740992.0;
}

bool CFaultInjector::AcceptRequest() {
    ++m_nRequests;
    // Refused requests are counted too. With nStopAfter 2, requests 1 and 2 are answered and the
    // third is not.
    return m_options.nStopAfter < 0 || m_nRequests <= m_options.nStopAfter;
}

bool CFaultInjector::CloseNow() const {
    // Equality makes this true for a single request: with nClosePtyAfter 2, only while the count
    // is 3.
    return m_options.nClosePtyAfter >= 0 && m_nRequests == m_options.nClosePtyAfter + 1;
}

std::vector<std::vector<std::uint8_t>> CFaultInjector::Shape(const std::vector<std::uint8_t>& frame,
                                                             std::size_t maxPiece) {
    std::vector<std::vector<std::uint8_t>> pieces;
    m_nCopiesFrom = 0;
    // Draw both choices every time, so that one share does not shift the other's sequence.
    const bool bDrop = Uniform() < m_options.dDropShare;
    const bool bCorrupt = Uniform() < m_options.dCorruptShare;
    if (bDrop) {
        return pieces;
    }
    if (m_options.nGarbageBytes > 0) {
        std::vector<std::uint8_t> garbage(m_options.nGarbageBytes);
        for (std::uint8_t& b : garbage) {
            b = static_cast<std::uint8_t>(Next(m_nRngState));
        }
        // Never the first sync byte at the start: the garbage must not pass for a frame.
        if (garbage[0] == 0xF5) {
            garbage[0] = 0x00;
        }
        pieces.push_back(std::move(garbage));
    }
    std::vector<std::uint8_t> bytes = frame;
    if (bCorrupt && !bytes.empty()) {
        bytes.back() ^= 0x5A;
    }
    std::size_t piece = m_options.nSplitBytes;
    if (maxPiece > 0) {
        piece = piece == 0 ? maxPiece : std::min(piece, maxPiece);
    }
    if (piece == 0) {
        piece = std::max<std::size_t>(bytes.size(), 1);
    }
    for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
        const std::size_t n = std::min(piece, bytes.size() - pos);
        pieces.emplace_back(bytes.begin() + static_cast<long>(pos),
                            bytes.begin() + static_cast<long>(pos + n));
    }
    m_nCopiesFrom = pieces.size();
    // Drawn only when asked for, so that runs without duplicates keep their sequence.
    if (m_options.dDuplicateShare > 0.0 && Uniform() < m_options.dDuplicateShare) {
        const std::size_t nOnce = pieces.size();
        for (std::size_t i = 0; i < nOnce; ++i) {
            pieces.push_back(pieces[i]);
        }
    }
    // A flood: the reply again and again, each copy a valid frame.
    if (m_options.nFloodCopies > 0) {
        const std::size_t nOnce = pieces.size();
        for (long copy = 0; copy < m_options.nFloodCopies; ++copy) {
            for (std::size_t i = 0; i < nOnce; ++i) {
                pieces.push_back(pieces[i]);
            }
        }
    }
    return pieces;
}
