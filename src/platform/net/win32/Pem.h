#pragma once

// PEM as far as the keys of update signatures need it: the bytes of one
// labelled block. CNG reads no PEM itself.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::platform {

// The bytes between "-----BEGIN <label>-----" and "-----END <label>-----"
// (text around the block ignored, as PEM readers do), or nothing when there
// is no such block or its base64 is not whole.
std::optional<std::vector<std::uint8_t>> PemBody(std::string_view pem, std::string_view label);

} // namespace velmora::platform
