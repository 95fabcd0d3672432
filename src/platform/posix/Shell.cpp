/*
 * Opens a file much as a desktop shell would, for an empty verb or "open". ShellExecuteVerb starts
 * an executable file directly with its split parameters and hands anything else that exists to
 * xdg-open; both ways go through SpawnDetached, which forks twice and reports whether the program
 * image was loaded. For a document, true therefore means that xdg-open started, not that a viewer
 * did.
 */
#include "platform/Shell.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/Utf.h"
#include "platform/ShellArgs.h"
#include "platform/posix/ExecReport.h"

namespace velmora::platform {

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Starts argv[0] detached (double fork, so the caller never has to reap it)
// without any command interpreter. True once the program image was loaded.
bool SpawnDetached(const std::vector<std::string>& args, const std::string& folder, bool searchPath) {
    // Everything the children use is prepared before fork: after fork only
    // async-signal-safe calls are allowed.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) {
        // The pointers refer to the strings in args, which must stay unchanged until exec.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    ExecReport report;
    const pid_t child = report.Fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        ::setsid();
        // The middle process exits at once, so the grandchild is adopted by init or a subreaper
        // and leaves no zombie to the caller.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            report.Failed(errno);
        }
        if (searchPath) {
            ::execvp(argv[0], argv.data());
        } else {
            ::execv(argv[0], argv.data());
        }
        report.Failed(errno);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    const bool loaded = report.Loaded();
    // The exit status tells of a failed second fork, the report of a failed chdir or exec; both
    // must be good.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && loaded;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        // Only ASCII letters are folded: O (79) becomes 79 - 65 + 97 = 111, which is o.
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) {
            return false;
        }
    }
    return true;
}

} // namespace

bool ShellExecuteVerb(std::u16string_view verb, std::u16string_view file, std::u16string_view parameters,
                      std::u16string_view folder, int /*showCmd*/) {
    if (file.empty() || !(verb.empty() || EqualsNoCase(verb, u"open"))) {
        return false;
    }
    const std::string path = Utf16ToUtf8(file);
    const std::string dir = Utf16ToUtf8(folder);
    std::vector<std::string> args;
    if (IsExecutableFile(path)) {
        args.push_back(path);
        for (const std::u16string& a : SplitCommandLine(parameters)) {
            args.push_back(Utf16ToUtf8(a));
        }
        return SpawnDetached(args, dir, false);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    // The parameters apply only to a program and are not passed on here; xdg-open is looked up in
    // PATH.
    args = {"xdg-open", path};
    return SpawnDetached(args, dir, true);
}

} // namespace velmora::platform
