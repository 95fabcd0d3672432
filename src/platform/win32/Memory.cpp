#include "platform/Memory.h"

namespace velmora::platform {

// Large pages on Windows need a privilege that users do not hold; the
// buffer fills page by page.
void AdviseLargeBuffer(void*, std::size_t) noexcept {}

} // namespace velmora::platform
