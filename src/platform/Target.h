#pragma once

#include <string_view>

// The system and processor this build is for, fixed when it is compiled.

namespace velmora::platform {

// "windows", "linux-x86_64", "linux-aarch64", else "other".
#if defined(_WIN32)
inline constexpr std::u16string_view kTargetName = u"windows";
#elif defined(__linux__) && defined(__x86_64__)
inline constexpr std::u16string_view kTargetName = u"linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr std::u16string_view kTargetName = u"linux-aarch64";
#else
inline constexpr std::u16string_view kTargetName = u"other";
#endif

} // namespace velmora::platform
