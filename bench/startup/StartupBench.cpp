// The start-up of Velmora beside a bare Qt 6 Widgets window (a main window
// holding a list of 500 items), on a private X server (Xvfb) in one run:
//   - the bare window;
//   - Velmora reading 20 and 500 profiles from a regedit-format store
//     (VELMORA_REGISTRY);
//   - Velmora reading 500 profiles from Simplify3D's settings file
//     ($XDG_CONFIG_HOME/Simplify3D/S3D-Software.conf).
// Each run starts the program as at a new user's first start: a private
// HOME and XDG_CONFIG_HOME and a fresh copy of the program's folder (Velmora
// writes its settings and backups beside itself). It measures the time from
// starting the process to the X server mapping its top-level window, and the
// peak memory (VmHWM) read at that moment and again a second later, for work
// that goes on right after the show; then it ends the program. The cases
// take turns, so that other load on the machine falls on all of them alike;
// a first round warms the file cache and is not counted. The table gives the
// medians and each Velmora case as a multiple of the bare window.
//
// Velmora checks for updates as it starts. It runs only when the build's
// update address (VELMORA_MAKER_WEB) is a loopback port where nothing
// listens: no run reaches the network, and the check fails at once, alike in
// every run.
//
//   bench_startup [--runs=N] [--benchmark_filter=REGEX]
// The profiles come from $VELMORA_CORPUS/profiles (default: the shared
// corpus beside the checkout); without it our own sample profile stands in.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchProfiles.h"
#include "WindowWatch.h"
#include "base/Utf.h"
#include "velmora/BuildConfig.h"

namespace {

namespace fs = std::filesystem;
using velmora::bench::BenchProfiles;
using velmora::bench::WindowWatch;
using Clock = std::chrono::steady_clock;

constexpr auto kWindowTimeout = std::chrono::seconds(60);
constexpr auto kAfterShow = std::chrono::seconds(1);
constexpr auto kEndTimeout = std::chrono::seconds(10);

enum class Store { None, RegFile, S3DSettings };

struct Case {
    std::string name;  // in the table
    std::string key;   // for --benchmark_filter
    fs::path program;  // copied into each run's program folder
    std::string title; // of the window that counts as shown
    Store store = Store::None;
    int profiles = 0;
    fs::path storeFile{}; // generated once, copied into each run
    std::vector<double> ms{};
    std::vector<double> mib{};
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Tail(const fs::path& p) {
    const std::string text = ReadAll(p);
    return text.size() > 2000 ? "..." + text.substr(text.size() - 2000) : text;
}

// Starts `program` with exactly `env`, in `cwd`, its output into `log`.
pid_t Spawn(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& cwd, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> argStrings{program.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
    return pid;
}

// The exit status, or nothing while the process runs.
std::optional<int> Reap(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    return std::nullopt;
}

std::optional<int> WaitEnd(pid_t pid, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto status = Reap(pid)) return status;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends a program as the session's end does (SIGTERM); one that does not end
// in time is killed.
void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (WaitEnd(pid, kEndTimeout)) return;
    ::kill(pid, SIGKILL);
    WaitEnd(pid, kEndTimeout);
}

// VmHWM of a running process, in KiB.
long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Empty when Velmora's update check at start can reach no server: its
// address is a loopback address and nothing accepts connections on its port.
std::string UpdateAddressProblem() {
    std::string address = velmora::Utf16ToUtf8(VELMORA_MAKER_WEB);
    if (const auto at = address.find("://"); at != std::string::npos) address.erase(0, at + 3);
    if (!address.empty() && address.back() == '/') address.pop_back();
    std::string host = address;
    int port = 80;
    if (const auto colon = address.rfind(':');
        colon != std::string::npos && address.find(']', colon) == std::string::npos) {
        host = address.substr(0, colon);
        port = std::atoi(address.c_str() + colon + 1);
    }
    in_addr ip{};
    if (::inet_pton(AF_INET, host.c_str(), &ip) != 1 || (ntohl(ip.s_addr) >> 24) != 127)
        return "the update address \"" + address +
               "\" is not a loopback address; configure with -DVELMORA_MAKER_WEB=127.0.0.1:1";
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = ip;
    const bool accepted = ::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    ::close(s);
    if (accepted) return "a server accepts connections at the update address \"" + address + "\"";
    return {};
}

// A private X server on a display number it picks itself (-displayfd).
class XServer {
public:
    explicit XServer(const fs::path& dir) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        // Xvfb inherits the writing end and names its display there.
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::vector<std::string> env{"PATH=/usr/bin:/bin"};
        m_pid = Spawn(
            "/usr/bin/Xvfb",
            {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, env,
            dir, dir / "xvfb.log");
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            Stop(m_pid);
            throw std::runtime_error("Xvfb did not start:\n" + Tail(dir / "xvfb.log"));
        }
        m_display = ":" + number.substr(0, number.find('\n'));
    }
    ~XServer() { Stop(m_pid); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// The environment of a new user's first start under `home`.
std::vector<std::string> FreshEnvironment(const fs::path& home, const std::string& display) {
    std::vector<std::string> env{
        "PATH=/usr/bin:/bin",
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        "DISPLAY=" + display,
        "QT_QPA_PLATFORM=xcb",
        // A session bus address where no bus listens: without one, Qt's
        // D-Bus use would try to autolaunch a bus daemon for the display.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "runtime/bus").string(),
    };
    for (const char* name : {"LANG", "LC_ALL", "LANGUAGE"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    return env;
}

class Bench {
public:
    Bench(fs::path bin, fs::path work) : m_bin(std::move(bin)), m_work(std::move(work)) {}

    // Lays out the case's store in the run folder and gives the environment.
    std::vector<std::string> Prepare(const Case& c, const fs::path& run, const std::string& display) {
        fs::remove_all(run);
        const fs::path home = run / "home";
        for (const fs::path& d : {home / ".config", home / ".cache", run / "program"}) fs::create_directories(d);
        fs::create_directory(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        const fs::path program = run / "program" / c.program.filename();
        fs::copy_file(c.program, program);
        fs::permissions(program, fs::status(c.program).permissions());
        std::vector<std::string> env = FreshEnvironment(home, display);
        switch (c.store) {
        case Store::RegFile:
            fs::copy_file(c.storeFile, run / "profiles.reg");
            env.push_back("VELMORA_REGISTRY=" + (run / "profiles.reg").string());
            break;
        case Store::S3DSettings:
            fs::create_directories(home / ".config/Simplify3D");
            fs::copy_file(c.storeFile, home / ".config/Simplify3D/S3D-Software.conf");
            break;
        case Store::None:
            break;
        }
        return env;
    }

    // Velmora's own command line program finds the same store and reads
    // every profile from it.
    void CheckStore(const Case& c, const std::string& display) {
        const fs::path run = m_work / "check";
        std::vector<std::string> env = Prepare(c, run, display);
        std::string where;
        std::size_t listed = 0;
        for (const char* command : {"where", "list"}) {
            const fs::path out = run / (std::string(command) + ".txt");
            const pid_t pid = Spawn(m_bin / "velmora-cli", {command}, env, run, out);
            const auto status = WaitEnd(pid, std::chrono::seconds(60));
            if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
                throw std::runtime_error(c.name + ": velmora-cli " + command + " failed:\n" + Tail(out));
            const std::string text = ReadAll(out);
            if (std::string(command) == "where")
                where = text;
            else
                listed = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        }
        const std::string expected = c.store == Store::RegFile
                                         ? (run / "profiles.reg").string()
                                         : (run / "home/.config/Simplify3D/S3D-Software.conf").string();
        if (where.find(expected) == std::string::npos || listed != static_cast<std::size_t>(c.profiles))
            throw std::runtime_error(c.name + ": velmora-cli finds " + std::to_string(listed) + " profiles in " +
                                     where);
        fs::remove_all(run);
    }

    void RunOnce(Case& c, WindowWatch& watch, const std::string& display, bool counted) {
        const fs::path run = m_work / "run";
        const std::vector<std::string> env = Prepare(c, run, display);
        const fs::path log = run / "output.log";
        watch.Drain();
        const auto start = Clock::now();
        const pid_t pid = Spawn(run / "program" / c.program.filename(), {}, env, run, log);
        std::optional<int> status;
        auto shown = watch.WaitForWindow(pid, start + kWindowTimeout, [&] {
            if (!status) status = Reap(pid);
            return status.has_value();
        });
        if (!shown) {
            if (!status) Stop(pid);
            throw std::runtime_error(c.name + (status ? ": ended without showing a window" : ": no window in 60 s") +
                                     "; its output:\n" + Tail(log));
        }
        const double ms = std::chrono::duration<double, std::milli>(shown->at - start).count();
        long kib = PeakKiB(pid);
        std::this_thread::sleep_for(kAfterShow);
        kib = std::max(kib, PeakKiB(pid));
        Stop(pid);
        if (shown->title != c.title)
            throw std::runtime_error(c.name + ": the first window shown was \"" + shown->title + "\"; its output:\n" +
                                     Tail(log));
        fs::remove_all(run);
        if (!counted) return;
        c.ms.push_back(ms);
        c.mib.push_back(static_cast<double>(kib) / 1024);
    }

private:
    fs::path m_bin;
    fs::path m_work;
};

void PrintTable(const std::vector<Case>& cases, int runs) {
    const Case& bare = cases.front();
    const double bareMs = Median(bare.ms), bareMib = Median(bare.mib);
    std::printf("%-48s %9s %15s %9s %8s %8s\n", "case", "time ms", "(min - max)", "peak MiB", "x time", "x memory");
    for (const Case& c : cases) {
        const double ms = Median(c.ms), mib = Median(c.mib);
        const auto [lo, hi] = std::minmax_element(c.ms.begin(), c.ms.end());
        std::printf("%-48s %9.1f %6.1f - %6.1f %9.1f %8.2f %8.2f\n", c.name.c_str(), ms, *lo, *hi, mib, ms / bareMs,
                    mib / bareMib);
    }
    std::printf("medians of %d runs; \"x\": the median as a multiple of the bare window's\n", runs);
}

int Main(int argc, char** argv) {
    int runs = 5;
    std::optional<std::regex> filter;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--runs=", 0) == 0) {
            runs = std::max(1, std::atoi(arg.c_str() + 7));
        } else if (arg.rfind("--benchmark_filter=", 0) == 0) {
            filter.emplace(arg.substr(19));
        } else {
            std::cerr << "usage: bench_startup [--runs=N] [--benchmark_filter=REGEX]\n";
            return 2;
        }
    }

    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    std::vector<Case> cases;
    cases.push_back({.name = "bare Qt 6 window, list of 500 items",
                     .key = "startup/bare",
                     .program = bin / "startup_bare_window",
                     .title = "Bare window"});
    cases.push_back({.name = "Velmora, 20 profiles, .reg store",
                     .key = "startup/reg20",
                     .program = bin / "Velmora",
                     .title = "Velmora",
                     .store = Store::RegFile,
                     .profiles = 20});
    cases.push_back({.name = "Velmora, 500 profiles, .reg store",
                     .key = "startup/reg500",
                     .program = bin / "Velmora",
                     .title = "Velmora",
                     .store = Store::RegFile,
                     .profiles = 500});
    cases.push_back({.name = "Velmora, 500 profiles, Simplify3D settings file",
                     .key = "startup/s3d500",
                     .program = bin / "Velmora",
                     .title = "Velmora",
                     .store = Store::S3DSettings,
                     .profiles = 500});
    if (filter) {
        // The bare window is the reference of every other case: it runs
        // whenever one of them does.
        std::erase_if(cases,
                      [&](const Case& c) { return c.key != "startup/bare" && !std::regex_search(c.key, *filter); });
        if (cases.size() == 1 && !std::regex_search(cases[0].key, *filter)) return 0;
    }
    if (cases.size() > 1) {
        if (const std::string problem = UpdateAddressProblem(); !problem.empty()) {
            std::cerr << "bench_startup: Velmora would check for updates on the network at start: " << problem << "\n";
            return 1;
        }
    }

    const fs::path work = fs::temp_directory_path() / ("velmora-startup-" + std::to_string(::getpid()));
    fs::create_directories(work);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{work};

    std::vector<fs::path> files = BenchProfiles::CorpusFiles();
    std::string source = "the corpus of " + std::to_string(files.size()) + " real profiles";
    if (files.empty()) {
        files.push_back(BenchProfiles::SampleProfile());
        source = "the sample profile (no corpus)";
    }
    const std::vector<std::u16string> texts = BenchProfiles::Texts(files, 500);
    const std::vector<std::u16string> names = BenchProfiles::Names(500);
    for (Case& c : cases) {
        const std::vector<std::u16string> someTexts(texts.begin(), texts.begin() + c.profiles);
        const std::vector<std::u16string> someNames(names.begin(), names.begin() + c.profiles);
        if (c.store == Store::RegFile) {
            c.storeFile = work / ("store-" + std::to_string(c.profiles) + ".reg");
            BenchProfiles::WriteRegStore(c.storeFile, someTexts, someNames);
        } else if (c.store == Store::S3DSettings) {
            c.storeFile = work / ("S3D-Software-" + std::to_string(c.profiles) + ".conf");
            BenchProfiles::WriteS3DSettings(c.storeFile, someTexts, someNames);
        }
    }

    XServer x(work);
    WindowWatch watch(x.Display());
    Bench bench(bin, work);
    for (const Case& c : cases)
        if (c.store != Store::None) bench.CheckStore(c, x.Display());

    std::printf("start-up to the window shown, on Xvfb %s; profiles from %s\n", x.Display().c_str(), source.c_str());
    for (const Case& c : cases)
        if (c.store != Store::None)
            std::printf("  %s: %.1f MiB\n", c.name.c_str(), static_cast<double>(fs::file_size(c.storeFile)) / 1048576);
    std::fflush(stdout);
    for (int round = 0; round <= runs; ++round)
        for (std::size_t i = 0; i < cases.size(); ++i)
            bench.RunOnce(cases[(i + static_cast<std::size_t>(round)) % cases.size()], watch, x.Display(), round > 0);
    PrintTable(cases, runs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "bench_startup: " << e.what() << "\n";
        return 1;
    }
}
