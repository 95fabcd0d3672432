/*
 * Extracts one labelled PEM block from a text and turns its base64 into bytes. PemBody locates the
 * two markers and hands the text between them to DecodeBase64, which gives either the whole result
 * or nothing, so a caller is not handed a partly decoded block.
 */
#include "platform/net/win32/Pem.h"

#include <string>

namespace velmora::platform {

namespace {

using Bytes = std::vector<std::uint8_t>;

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gathers six bits per symbol in acc and emits a byte once eight are there. "Zg==" gives 12 bits:
// one byte, 0x66, and four left-over bits that are dropped.
std::optional<Bytes> DecodeBase64(std::string_view text) {
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    int padding = 0;
    std::size_t symbols = 0;
    for (char c : text) {
        if (IsBlank(c)) continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        if (padding) return std::nullopt; // data after padding
        const int v = Base64Value(c);
        if (v < 0) return std::nullopt;
        ++symbols;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Padding counts as symbols, so "Zg" without its "==" fails here.
    if (symbols % 4 != 0 || padding > 2) return std::nullopt;
    return out;
}

} // namespace

std::optional<Bytes> PemBody(std::string_view pem, std::string_view label) {
    // The dashes belong to the search text, so the label "PRIVATE KEY" does not match an "EC
    // PRIVATE KEY" block.
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    // Text around the block is ignored, as PEM readers do.
    const std::size_t first = pem.find(begin);
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t bodyStart = first + begin.size();
    const std::size_t endPos = pem.find(end, bodyStart);
    if (endPos == std::string_view::npos) return std::nullopt;
    return DecodeBase64(pem.substr(bodyStart, endPos - bodyStart));
}

} // namespace velmora::platform
