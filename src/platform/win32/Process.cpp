/*
 * Starts a hidden child process and lets a process wait for the one that started it.
 * TakeParentProcess looks up the parent's id in a process snapshot, opens that process and
 * compares creation times before trusting the id. The Win32Parent it returns owns the handle; a
 * null handle stands for a parent that has ended or could not be opened.
 */
#include "platform/Process.h"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/Shell.h"

namespace velmora::platform {

namespace {

class Win32Parent final : public ParentProcess {
public:
    explicit Win32Parent(HANDLE process) : m_process(process) {}
    ~Win32Parent() override {
        if (m_process) CloseHandle(m_process);
    }
    Win32Parent(const Win32Parent&) = delete;
    Win32Parent& operator=(const Win32Parent&) = delete;

    bool WaitForEnd(int timeoutMs) override {
        // Without a handle there is nothing to wait for, so the parent counts as ended at once.
        if (!m_process) return true;
        // A timeout of 0 only polls, and -1 converts to INFINITE.
        return WaitForSingleObject(m_process, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
    }

private:
    HANDLE m_process;
};

DWORD ParentId() {
    const DWORD self = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

// Joins the two halves into one number that can be compared. 0 means the time could not be read,
// which TakeParentProcess treats as no match.
ULONGLONG CreationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

bool StartChildProcess(std::u16string_view program, std::u16string_view argument) {
    // ShellExecuteW creates the process from this one: it is our child.
    return ShellExecuteVerb(u"open", program, u"\"" + std::u16string(argument) + u"\"", u"", kShowHidden);
}

std::unique_ptr<ParentProcess> TakeParentProcess() {
    const DWORD id = ParentId();
    // Waiting needs SYNCHRONIZE, and reading the creation time needs the query right.
    HANDLE process = id ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id) : nullptr;
    if (process) {
        // Process ids are reused: a process under the parent's id that was
        // created after us is not the one that started us, which has ended.
        const ULONGLONG parentCreated = CreationTime(process);
        const ULONGLONG selfCreated = CreationTime(GetCurrentProcess());
        if (parentCreated == 0 || selfCreated == 0 || parentCreated > selfCreated) {
            CloseHandle(process);
            process = nullptr;
        }
    }
    return std::make_unique<Win32Parent>(process);
}

} // namespace velmora::platform
