/*
 * Steps a CRC-32 register over bytes with a 256-entry table built at compile time; passing one
 * result as the next start continues the run.
 */
#include "xml/cipher/crc_32.h"

#include <array>

namespace velmora {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            // For n = 128, seven plain shifts leave 1, and the eighth yields 0xEDB88320.
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

} // namespace

std::uint32_t crc32Step(std::uint32_t a, std::uint8_t b) { return (a >> 8) ^ kTable[(a ^ b) & 0xFFu]; }

std::uint32_t crc32Register(std::string_view bytes, std::uint32_t start) {
    std::uint32_t a = start;
    for (const char c : bytes) {
        a = crc32Step(a, static_cast<std::uint8_t>(c));
    }
    return a;
}

} // namespace velmora
