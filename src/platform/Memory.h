#pragma once

#include <cstddef>

// Hints to the system about how the program uses its memory. They change
// nothing the program sees, only how fast the memory comes.
//
// Implemented in posix/Memory.cpp and win32/Memory.cpp.

namespace velmora::platform {

// Tells the system that the `bytes` from `p` on form one large buffer that
// will be written through soon: where it can, the system backs the buffer
// with large pages, so that filling it takes a page fault per 2 MiB rather
// than per 4 KiB. The whole pages inside the buffer are advised, nothing
// around it. Linux: transparent huge pages (madvise); elsewhere nothing.
void AdviseLargeBuffer(void* p, std::size_t bytes) noexcept;

} // namespace velmora::platform
