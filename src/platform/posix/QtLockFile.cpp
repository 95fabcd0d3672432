/*
 * Holds a lock through a file whose existence is the lock: Lock creates it with O_EXCL, writes
 * process id, program name and host into it and takes an flock, and Unlock or the destructor
 * removes it. When the file already exists, Lock lets IsStale judge by the recorded holder and the
 * file's age and has RemoveStale delete a leftover. Otherwise it tries again until its deadline,
 * then throws an Error that names the holder if known.
 */
#include "platform/QtLockFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Error.h"
#include "base/Utf.h"

namespace velmora::platform {

namespace {

// Qt's default: a lock file this old is taken for a crashed writer's.
constexpr auto kStaleAge = std::chrono::seconds(30);

std::string HostName() {
    // One byte is held back and the buffer is zeroed, so a name that fills it is still terminated.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string ProcessName(long pid) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : exe.filename().string();
}

struct Holder {
    bool known = false;
    long pid = 0;
    std::string app, host;
};

Holder ReadHolder(const std::filesystem::path& path) {
    Holder h;
    std::ifstream in(path, std::ios::binary);
    std::string pid;
    // Three lines must be there; a file still being written may have fewer, which leaves known
    // false.
    if (!std::getline(in, pid) || !std::getline(in, h.app) || !std::getline(in, h.host)) return h;
    char* end = nullptr;
    errno = 0;
    h.pid = std::strtol(pid.c_str(), &end, 10);
    h.known = !pid.empty() && *end == '\0' && errno == 0 && h.pid > 0;
    return h;
}

bool IsStale(const std::filesystem::path& path) {
    const Holder h = ReadHolder(path);
    if (h.known && (h.host.empty() || h.host == HostName())) {
        // Signal 0 only asks whether the process exists. A failure with EPERM means that it does,
        // so only ESRCH counts.
        if (::kill(static_cast<pid_t>(h.pid), 0) == -1 && errno == ESRCH) return true;
        const std::string running = ProcessName(h.pid);
        // The id may have passed to another program. If the name cannot be read, the age decides.
        if (!running.empty() && running != std::filesystem::path(h.app).filename().string()) return true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
    // A time more than 30 seconds ahead counts too, as after a clock change. A live holder can be
    // judged stale here; its flock then stops RemoveStale.
    return age > kStaleAge || age < -kStaleAge;
}

// Removes a stale lock file unless a live process holds its flock. The
// name must still be the file that was locked: another writer may have
// removed it meanwhile and made (and locked) a new one.
void RemoveStale(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat held {
    }, named{};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        ::unlink(path.c_str());
    ::close(fd);
}

} // namespace

QtLockFile::QtLockFile(std::filesystem::path lockFile) : m_path(std::move(lockFile)) {}

QtLockFile::~QtLockFile() { Unlock(); }

std::string QtLockFile::ProgramName() {
    const std::string name = ProcessName(static_cast<long>(::getpid()));
    return name.empty() ? std::string("velmora") : name;
}

void QtLockFile::Lock(std::chrono::milliseconds wait) {
    if (m_fd >= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const std::string contents =
        std::to_string(static_cast<long>(::getpid())) + '\n' + ProgramName() + '\n' + HostName() + '\n';
    for (;;) {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            const bool written = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
            if (written && ::fsync(fd) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                m_fd = fd;
                return;
            }
            // Saved first, because unlink and close may change errno.
            const int error = errno;
            ::unlink(m_path.c_str());
            ::close(fd);
            throw Error(PathToU16(m_path) + u": the lock file cannot be written (" + Utf8ToUtf16(std::strerror(error)) +
                        u")");
        }
        if (errno != EEXIST)
            throw Error(PathToU16(m_path) + u": the lock file cannot be created (" + Utf8ToUtf16(std::strerror(errno)) +
                        u")");
        if (IsStale(m_path)) {
            RemoveStale(m_path);
            // Once the name is gone the next attempt follows at once. symlink_status makes a
            // dangling link count as still there.
            if (!std::filesystem::exists(std::filesystem::symlink_status(m_path))) continue;
        }
        // Tested after an attempt, so a wait of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            const Holder h = ReadHolder(m_path);
            std::u16string who;
            if (h.known)
                who = u" by " + Utf8ToUtf16(h.app) + u" (process " + AsciiToU16(std::to_string(h.pid)) + u" on " +
                      Utf8ToUtf16(h.host) + u")";
            throw Error(PathToU16(m_path) + u": the file is locked" + who + u"; try again when it has finished");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void QtLockFile::Unlock() {
    // The name goes before the descriptor: after close, another process could replace the file,
    // and unlink would remove that process's lock.
    if (m_fd < 0) return;
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}

} // namespace velmora::platform
