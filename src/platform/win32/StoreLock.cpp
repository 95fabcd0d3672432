/*
 * Gives one holder at a time a lock that works between processes, either on a byte of a lock file
 * or as a named mutex. Both ways first drop what the object still holds, then wait up to a limit.
 * On success the open handle stays in m_handle, and m_named records its kind so that Unlock
 * releases it the right way. A handle that did not get the lock is closed before returning.
 */
#include "platform/StoreLock.h"

#include <windows.h>

#include <filesystem>
#include <string>

#include "base/Utf.h"
#include "platform/win32/WinText.h"

namespace velmora::platform {

namespace {

std::u16string ErrorText(DWORD error) {
    if (error == ERROR_ACCESS_DENIED) return u"permission denied";
    return u"system error " + AsciiToU16(std::to_string(error));
}

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

} // namespace

StoreLock::Result StoreLock::LockFile(std::u16string_view lockFile, std::chrono::milliseconds wait,
                                      std::u16string& why) {
    Unlock();
    const std::filesystem::path path = PathFromU16(lockFile);
    std::error_code ec;
    // An error here is not reported by itself: if the folder is missing, CreateFileW below fails
    // and gives the cause.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    const std::wstring name = win32::Wide(lockFile);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;; Sleep(10)) {
        // Removed when its last handle closes, so that no lock file stays
        // beside the store. While removal is pending the name cannot be
        // opened: the holder is still letting go.
        HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
                why = ErrorText(error);
                return Result::Failed;
            }
            // Checked after a try, so a wait of zero still makes one attempt.
            if (std::chrono::steady_clock::now() >= deadline) {
                why = ErrorText(error);
                return Result::Busy;
            }
            continue;
        }
        OVERLAPPED at{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            m_handle = reinterpret_cast<std::intptr_t>(file);
            m_named = false;
            return Result::Taken;
        }
        // Read before CloseHandle, which may replace the last error.
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            why = ErrorText(error);
            return Result::Failed;
        }
        if (std::chrono::steady_clock::now() >= deadline) return Result::Busy;
    }
}

StoreLock::Result StoreLock::LockNamed(std::u16string_view name, std::chrono::milliseconds wait, std::u16string& why) {
    Unlock();
    const std::wstring full = L"Local\\" + win32::Wide(name);
    // FALSE leaves taking the mutex to the wait below, which works the same whether the mutex is
    // new or already existed.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, full.c_str());
    if (!mutex) {
        why = ErrorText(GetLastError());
        return Result::Failed;
    }
    // A negative wait becomes 0: one test without waiting.
    const DWORD ms = static_cast<DWORD>(wait.count() < 0 ? 0 : wait.count());
    switch (WaitForSingleObject(mutex, ms)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // its last holder ended without letting go
        m_handle = reinterpret_cast<std::intptr_t>(mutex);
        m_named = true;
        return Result::Taken;
    case WAIT_TIMEOUT:
        CloseHandle(mutex);
        return Result::Busy;
    default:
        why = ErrorText(GetLastError());
        CloseHandle(mutex);
        return Result::Failed;
    }
}

// Windows lets only the thread that took a mutex release it, so for a named lock this must run on
// that thread. With nothing held it does nothing.
void StoreLock::Unlock() {
    if (m_handle == kNone) return;
    HANDLE h = AsHandle(m_handle);
    if (m_named) {
        ReleaseMutex(h);
    } else {
        // The same range as in LockFileEx: one byte at offset 0.
        OVERLAPPED at{};
        UnlockFileEx(h, 0, 1, 0, &at);
    }
    CloseHandle(h);
    m_handle = kNone;
}

} // namespace velmora::platform
