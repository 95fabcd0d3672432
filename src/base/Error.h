#pragma once

#include <stdexcept>
#include <string>

#include "base/Utf.h"

namespace velmora {

// The error that the layers below the windows raise. Its text is what the
// user sees in the default error display, so it is kept as UTF-16 and also
// available as UTF-8 through what().
class Error : public std::runtime_error {
public:
    explicit Error(const std::u16string& message) : std::runtime_error(Utf16ToUtf8(message)), m_message(message) {}
    explicit Error(const std::string& utf8Message)
        : std::runtime_error(utf8Message), m_message(Utf8ToUtf16(utf8Message)) {}

    const std::u16string& Message() const noexcept { return m_message; }

private:
    std::u16string m_message;
};

} // namespace velmora
