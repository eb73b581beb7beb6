#pragma once
// Reply encoding of the simulated instrument: whole frames, acknowledges, and the data of each
// reply, laid out from the identity, the settings and the readings.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "SimTypes.h"

class CSimConfigStore;
class CSimPhysics;

namespace SimReplies {

using Frame = std::vector<std::uint8_t>;

// Reply identifier pairs (first byte << 8 | second byte).
constexpr std::uint16_t kProcessorStatus = 0x8001;
constexpr std::uint16_t kArrayStatus = 0x8003;
constexpr std::uint16_t kSpectrumAndStatus = 0x8102;
constexpr std::uint16_t kScopeData = 0x8201;
constexpr std::uint16_t kMiscData = 0x8202;
constexpr std::uint16_t kDiagnosticData = 0x8205;
constexpr std::uint16_t kConfigReadback = 0x8207;
constexpr std::uint16_t kNetFinderRecord = 0x8208;

// One frame; data beyond 32767 bytes is cut.
Frame MakeFrame(std::uint8_t pid1, std::uint8_t pid2, std::span<const std::uint8_t> data = {});
Frame MakeFrame(std::uint16_t pids, std::span<const std::uint8_t> data);
// The acknowledge FF code with the given data.
Frame Ack(std::uint8_t code, std::span<const std::uint8_t> data = {});

std::array<std::uint8_t, kSimArrayStatusSize> ArrayStatus(const SimIdentity& identity,
                                                          const CSimConfigStore& config,
                                                          const CSimPhysics& physics, int activeImage);
std::array<std::uint8_t, kSimProcessorStatusSize>
ProcessorStatus(const SimIdentity& identity, const CSimConfigStore& config, const CSimPhysics& physics);
// The spectrum (3 bytes a channel, little-endian) followed by the processor status.
std::vector<std::uint8_t> SpectrumAndStatus(const SimIdentity& identity, const CSimConfigStore& config,
                                            const CSimPhysics& physics);
// The array status, then the request count, the active image and the erase count.
std::vector<std::uint8_t> Diagnostic(const std::array<std::uint8_t, kSimArrayStatusSize>& arrayStatus,
                                     std::uint64_t requests, int activeImage, int erasures);
// The NetFinder record: a 32-byte head, then four zero-terminated texts.
std::vector<std::uint8_t> NetFinderRecord(const SimIdentity& identity, const CSimPhysics& physics,
                                          std::uint8_t marker, std::uint16_t requestId);

} // namespace SimReplies
