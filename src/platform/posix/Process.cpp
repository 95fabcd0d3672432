/*
 * Starts a child process that can later wait for its starter to end. StartChildProcess puts its
 * own process id into one environment variable and executes the program; in the new process
 * TakeParentProcess reads that variable, compares it with getppid() and returns an object whose
 * WaitForEnd polls until the parent changes. The variable is removed once read, so its value is
 * not passed on to further processes.
 */
#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/Utf.h"
#include "platform/posix/ExecReport.h"

extern char** environ;

namespace velmora::platform {

namespace {

constexpr const char* kParentVariable = "UPDRAX_PARENT_PID";

class PosixParent final : public ParentProcess {
public:
    explicit PosixParent(pid_t parent) : m_parent(parent) {}

    bool WaitForEnd(int timeoutMs) override {
        // Nobody is left to wait for: TakeParentProcess sets 0 when the marker does not match the
        // current parent, and 1 is init.
        if (m_parent <= 1) {
            return true;
        }
        // When the parent ends this process is handed to init (or a
        // subreaper): getppid() changes. Unlike a process id kept aside this
        // cannot be fooled by a new process reusing the id.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (::getppid() == m_parent) {
            // The parent is tested before the clock, so a timeout of 0 still gives true when it
            // has already ended.
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    pid_t m_parent;
};

} // namespace

bool StartChildProcess(std::u16string_view program, std::u16string_view argument) {
    if (program.empty()) {
        return false;
    }
    // Everything the child uses is prepared before fork.
    const std::string path = Utf16ToUtf8(program);
    const std::string arg = Utf16ToUtf8(argument);
    const std::string marker = std::string(kParentVariable) + "=" + std::to_string(::getpid());
    std::vector<char*> env;
    // Drops an inherited marker, so the child finds exactly one, with this process's id.
    for (char** e = environ; e && *e; ++e) {
        if (std::string_view(*e).rfind(std::string(kParentVariable) + "=", 0) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(const_cast<char*>(marker.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(arg.c_str()), nullptr};

    ExecReport report;
    const pid_t child = report.Fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        ::setsid();
        ::execve(argv[0], argv, env.data());
        report.Failed(errno);
    }
    // The program did not load; the child is reaped here so that it leaves no zombie.
    if (!report.Loaded()) {
        ::waitpid(child, nullptr, 0);
        return false;
    }
    return true;
}

std::unique_ptr<ParentProcess> TakeParentProcess() {
    pid_t parent = ::getppid();
    if (const char* starter = std::getenv(kParentVariable)) {
        char* end = nullptr;
        const long id = std::strtol(starter, &end, 10);
        if (end == starter || *end != '\0' || id != parent) {
            parent = 0; // the starter is gone already
        }
        ::unsetenv(kParentVariable);
    }
    return std::make_unique<PosixParent>(parent);
}

} // namespace velmora::platform
