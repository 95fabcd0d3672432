#include "platform/StoreLock.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Utf.h"

namespace velmora::platform {

StoreLock::Result StoreLock::LockFile(std::u16string_view lockFile, std::chrono::milliseconds wait,
                                      std::u16string& why) {
    Unlock();
    const std::filesystem::path path = PathFromU16(lockFile);
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            why = Utf8ToUtf16(std::strerror(errno));
            return Result::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The holder before removed the lock file as it let go: a lock on
            // that file keeps nobody out, so it is taken again on the file
            // now under the name.
            struct stat held {
            }, named{};
            if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                m_handle = fd;
                m_path = path.native();
                return Result::Taken;
            }
            ::close(fd);
            continue;
        }
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK && error != EINTR) {
            why = Utf8ToUtf16(std::strerror(error));
            return Result::Failed;
        }
        if (std::chrono::steady_clock::now() >= deadline) return Result::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

StoreLock::Result StoreLock::LockNamed(std::u16string_view, std::chrono::milliseconds, std::u16string& why) {
    why = u"named locks exist on Windows only";
    return Result::Failed;
}

void StoreLock::Unlock() {
    if (m_handle == kNone) return;
    // Removed while still locked, as Qt's lock files are, so that no lock
    // file stays beside the store; a waiter that locked the removed file
    // sees it and tries again.
    ::unlink(m_path.c_str());
    ::close(static_cast<int>(m_handle));
    m_handle = kNone;
}

} // namespace velmora::platform
