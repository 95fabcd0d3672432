#include "platform/ScriptFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Utf.h"

namespace velmora::platform {

bool CreateScriptFile(std::u16string_view path, std::string_view bytes) {
    if (path.empty()) {
        return false;
    }
    const std::string native = Utf16ToUtf8(path);
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        return false;
    }
    // The mode asked for is narrowed by the umask; a script its owner cannot
    // run would be useless.
    bool ok = ::fchmod(fd, 0700) == 0;
    while (ok && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(native.c_str());
    }
    return ok;
}

std::string AnsiText(std::u16string_view text, unsigned /*codePage*/, bool& exact) {
    exact = true;
    return Utf16ToUtf8(text);
}

std::u16string ShortPathName(std::u16string_view path) { return std::u16string(path); }

} // namespace velmora::platform
