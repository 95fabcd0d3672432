#pragma once

#include <memory>
#include <string_view>

// Processes as the update finaliser sees them: the program that starts it
// at its exit, and the finaliser waiting for that program to end before it
// touches the program's files.
//
// Implemented in posix/Process.cpp and win32/Process.cpp.

namespace velmora::platform {

// Starts `program` with the one parameter `argument` as a child of this
// process and does not wait for it (the finaliser, started while the
// program exits). The child sees this process as its parent until this
// process has ended, which TakeParentProcess() in the child relies on.
// True when the program was started.
//
// Windows: ShellExecuteW "open" with `argument` in double quotes, no working
// folder, show code 0 (hidden), the desktop window as owner.
// Elsewhere: fork and exec without a command interpreter, the child in a
// session of its own; this process's id goes to the child in the
// environment variable UPDRAX_PARENT_PID. The child is not reaped: the
// caller is ending.
bool StartChildProcess(std::u16string_view program, std::u16string_view argument);

// The process that started this one, taken at start.
class ParentProcess {
public:
    virtual ~ParentProcess() = default;
    // Waits until that process has ended, at most `timeoutMs` milliseconds.
    // True when it has ended (also when it was gone already when taken),
    // false when the time ran out.
    virtual bool WaitForEnd(int timeoutMs) = 0;
};

// Takes the parent process; call it first thing at start, while the parent
// is most likely still there.
// Windows: the parent's id from a process snapshot, then a handle with
// synchronise rights; a process under that id created after this one is a
// stranger that reuses the id and is not waited for.
// Elsewhere: getppid(). When UPDRAX_PARENT_PID is set (and removed from the
// environment here, so that programs the finaliser starts do not see it) and
// differs from getppid(), the starter has already ended and this process
// was handed to another parent. The end shows as getppid() changing.
std::unique_ptr<ParentProcess> TakeParentProcess();

} // namespace velmora::platform
