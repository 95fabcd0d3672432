#include "platform/OutputFile.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Utf.h"

namespace velmora::platform {

OutputFile::~OutputFile() {
    if (m_fd >= 0) ::close(m_fd);
}

OutputFile::CreateResult OutputFile::CreateNew(std::u16string_view path, bool program) {
    if (m_fd >= 0 || path.empty()) return CreateResult::Failed;
    // O_EXCL with O_CREAT never opens an existing file and never follows a
    // link at the final component, whatever it points to.
    m_fd =
        ::open(Utf16ToUtf8(path).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, program ? 0700 : 0600);
    if (m_fd < 0) return errno == EEXIST ? CreateResult::NameTaken : CreateResult::Failed;
    // The mode asked for is narrowed by the umask; a program its owner
    // cannot run would be useless.
    if (program) ::fchmod(m_fd, 0700);
    return CreateResult::Created;
}

bool OutputFile::OpenEmpty(std::u16string_view path) {
    if (m_fd >= 0 || path.empty()) return false;
    // Not truncated on opening: on some file systems (ext4) a file truncated
    // to nothing and rewritten is flushed to disk when it is closed, which
    // would make every download wait for the disk.
    m_fd = ::open(Utf16ToUtf8(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0) return false;
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) return true;
    ::close(m_fd);
    m_fd = -1;
    return false;
}

bool OutputFile::Write(std::string_view bytes) {
    if (m_fd < 0) return false;
    while (!bytes.empty()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1 << 30);
        const ssize_t n = ::write(m_fd, bytes.data(), chunk);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool OutputFile::TakePermissionsOf(std::u16string_view model) {
    if (m_fd < 0) return false;
    struct stat st {};
    if (::stat(Utf16ToUtf8(model).c_str(), &st) != 0) return errno == ENOENT;
    return ::fchmod(m_fd, st.st_mode & 07777) == 0;
}

bool OutputFile::Sync() { return m_fd >= 0 && ::fsync(m_fd) == 0; }

bool OutputFile::Close() {
    if (m_fd < 0) return false;
    const bool ok = ::close(m_fd) == 0;
    m_fd = -1;
    return ok;
}

} // namespace velmora::platform
