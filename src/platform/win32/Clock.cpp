#include "platform/Clock.h"

#include <windows.h>

namespace velmora::platform {

std::uint32_t SystemTickCount() { return static_cast<std::uint32_t>(GetTickCount()); }

} // namespace velmora::platform
