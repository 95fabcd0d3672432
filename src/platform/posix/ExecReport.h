#pragma once

// How a forked child tells its parent whether it became the program it was
// to start: a pipe whose write end closes on a successful exec
// (O_CLOEXEC), and through which a failure sends its errno.

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::platform {

class ExecReport {
public:
    ExecReport() = default;
    ExecReport(const ExecReport&) = delete;
    ExecReport& operator=(const ExecReport&) = delete;
    ~ExecReport() {
        Close(kRead);
        Close(kWrite);
    }

    // fork() with the pipe in place: the child's pid in the parent, 0 in
    // the child, -1 when either could not be made.
    pid_t Fork() {
        if (::pipe2(m_fds, O_CLOEXEC) != 0) return -1;
        const pid_t child = ::fork();
        if (child == 0) Close(kRead);
        return child;
    }

    // In the child when the exec (or what had to come before it) failed.
    // Async-signal-safe, as everything after fork must be.
    [[noreturn]] void Failed(int err) {
        [[maybe_unused]] const ssize_t n = ::write(m_fds[kWrite], &err, sizeof err);
        ::_exit(127);
    }

    // In the parent: waits until the child (or a process it forked) has
    // loaded the program image, true, or reported a failure, false.
    bool Loaded() {
        Close(kWrite);
        int err = 0;
        ssize_t got;
        do {
            got = ::read(m_fds[kRead], &err, sizeof err);
        } while (got < 0 && errno == EINTR);
        Close(kRead);
        return got == 0;
    }

private:
    static constexpr int kRead = 0, kWrite = 1;
    void Close(int end) {
        if (m_fds[end] >= 0) ::close(m_fds[end]);
        m_fds[end] = -1;
    }

    int m_fds[2] = {-1, -1};
};

} // namespace velmora::platform
