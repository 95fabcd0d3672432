#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Keeps the other writers of one store out while a writer reads the store,
// changes it and writes it back, so that no writer's change is lost to
// another's. Away from Windows: an advisory lock (flock) on a lock file
// beside the store, as Qt's lock files are kept; the holder removes the
// lock file before it lets go, and a waiter that then holds a removed file
// takes the lock again on the one under the name. On Windows: LockFileEx on
// such a lock file (removed when its last handle closes), or a named mutex
// of the user's session where no file exists (the registry). The system
// frees the lock of a killed process; the lock file it leaves is used again.
//
// Implemented in posix/StoreLock.cpp and win32/StoreLock.cpp.

namespace velmora::platform {

class StoreLock {
public:
    enum class Result { Taken, Busy, Failed };

    StoreLock() = default;
    ~StoreLock() { Unlock(); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    // Takes the lock of `lockFile` (created, with missing folders, when
    // missing), waiting at most `wait` for another holder to let go. Busy
    // when the wait ran out; Failed, with the system's reason in `why`, when
    // the lock file cannot be made or locked.
    Result LockFile(std::u16string_view lockFile, std::chrono::milliseconds wait, std::u16string& why);
    // Takes the named lock of the user's session (Windows; elsewhere always
    // Failed). A thread that holds it may take it again.
    Result LockNamed(std::u16string_view name, std::chrono::milliseconds wait, std::u16string& why);
    bool Held() const { return m_handle != kNone; }
    void Unlock();

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone; // a file descriptor, or a Windows handle
    bool m_named = false;
#ifndef _WIN32
    std::string m_path;
#endif
};

} // namespace velmora::platform
