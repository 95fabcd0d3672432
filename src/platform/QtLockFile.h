#pragma once

// The lock file Qt's QLockFile keeps beside a file its programs write (Qt's
// QSettings locks "<file>.lock" while it rewrites a settings file), taken
// the way QLockFile takes it, so that Velmora and a Qt program never
// rewrite the file at the same time:
// - the lock file is created exclusively and holds the holder's process id,
//   program name and host name, one a line; it is also flock()ed while held;
// - a lock file is stale when its process is gone (or its id now belongs to
//   another program) on this host, or when it is older than 30 seconds as
//   Qt counts it; a stale one is removed, but only when no process holds its
//   flock, and the lock is then taken again;
// - the holder removes the lock file when it lets go.
// Away from Windows only (Simplify3D keeps its settings in the registry
// there).

#include <chrono>
#include <filesystem>
#include <string>

namespace velmora::platform {

class QtLockFile {
public:
    explicit QtLockFile(std::filesystem::path lockFile);
    ~QtLockFile();
    QtLockFile(const QtLockFile&) = delete;
    QtLockFile& operator=(const QtLockFile&) = delete;

    // Takes the lock, waiting at most `wait` for its holder. Throws
    // velmora::Error naming the lock file (and its holder when known) when
    // the wait runs out or the file cannot be made.
    void Lock(std::chrono::milliseconds wait);
    void Unlock();
    bool Held() const noexcept { return m_fd >= 0; }

    // The program name Qt's QLockFile compares with the running process's.
    static std::string ProgramName();

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

} // namespace velmora::platform
