/*
 * Writes a file through a C runtime descriptor kept in m_fd, where a negative value means that
 * none is open. CreateNew or OpenEmpty takes the descriptor, Write and Sync use it, and Close or
 * the destructor gives it back. Opening while one is held fails.
 */
#include "platform/OutputFile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/win32/WinText.h"

namespace velmora::platform {

OutputFile::~OutputFile() {
    if (m_fd >= 0) _close(m_fd);
}

OutputFile::CreateResult OutputFile::CreateNew(std::u16string_view path, bool) {
    if (m_fd >= 0 || path.empty()) return CreateResult::Failed;
    // _O_EXCL makes the test for the name and the creation one step, so an existing file is left
    // alone.
    m_fd = _wopen(win32::Wide(path).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (m_fd >= 0) return CreateResult::Created;
    return errno == EEXIST ? CreateResult::NameTaken : CreateResult::Failed;
}

bool OutputFile::OpenEmpty(std::u16string_view path) {
    if (m_fd >= 0 || path.empty()) return false;
    m_fd = _wopen(win32::Wide(path).c_str(), _O_WRONLY | _O_BINARY);
    if (m_fd < 0) return false;
    if (_filelengthi64(m_fd) == 0) return true;
    _close(m_fd);
    m_fd = -1;
    return false;
}

bool OutputFile::Write(std::string_view bytes) {
    if (m_fd < 0) return false;
    while (!bytes.empty()) {
        // _write returns an int, so pieces of at most 1 GiB keep the count in range.
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1 << 30);
        const int n = _write(m_fd, bytes.data(), static_cast<unsigned>(chunk));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool OutputFile::TakePermissionsOf(std::u16string_view) { return m_fd >= 0; }

bool OutputFile::Sync() { return m_fd >= 0 && _commit(m_fd) == 0; }

bool OutputFile::Close() {
    if (m_fd < 0) return false;
    const bool ok = _close(m_fd) == 0;
    // Reset even when closing failed, so the destructor does not close the descriptor again.
    m_fd = -1;
    return ok;
}

} // namespace velmora::platform
