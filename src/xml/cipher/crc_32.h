#pragma once

#include <cstdint>
#include <string_view>

// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) in single steps.

namespace velmora {

inline constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;

// One step: (a >> 8) xor table[(a xor b) and 255]. No inversion is applied.
std::uint32_t crc32Step(std::uint32_t a, std::uint8_t b);

// The register after stepping over all bytes, starting from `start`; no
// final inversion.
std::uint32_t crc32Register(std::string_view bytes, std::uint32_t start = kCrc32Start);

} // namespace velmora
