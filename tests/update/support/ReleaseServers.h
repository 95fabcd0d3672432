#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

// The update servers of one test on either system, for the tests that run a
// whole update: on Linux the loopback HTTP and FTP servers (UpdateServers),
// on Windows an HTTP server inside the test process that serves what Root()
// held at the last Serve() (no FTP there: the client falls back to HTTP).
// Publish into Root(), then call Serve().

namespace velmora::test {

class ReleaseServers {
public:
    ReleaseServers();
    ~ReleaseServers();
    ReleaseServers(const ReleaseServers&) = delete;
    ReleaseServers& operator=(const ReleaseServers&) = delete;

    const std::filesystem::path& Root() const;
    // Windows: serves Root()'s files as they are now. Linux: nothing to do.
    void Serve();
    // "127.0.0.1:<http port>"
    std::u16string Host() const;
    unsigned FtpPort() const;
    // The requests since the last ClearLog, each "HTTP <path>" (Linux also
    // "FTP <command> <path>").
    std::vector<std::string> Log() const;
    void ClearLog();
    // While on, every HTTP answer stops after its headers and FTP takes no
    // data connection, so every download hangs until the client gives up.
    void Stall(bool on);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// The update signing key pair of the test: a fresh one on Linux, on Windows
// the pair the test stage made for the run (VELMORA_TEST_KEY_DIR; empty when
// unset, and the test skips).
struct KeyPems {
    std::string privatePem;
    std::string publicPem;
};
KeyPems TestKeys();

// The process and the programs it starts use `folder` as their temp folder
// while this lives.
class TempFolder {
public:
    explicit TempFolder(const std::filesystem::path& folder);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

private:
    struct Saved {
        std::filesystem::path name; // the variable, in the system's own characters
        bool had = false;
        std::filesystem::path value;
    };
    std::vector<Saved> m_old;
};

} // namespace velmora::test
