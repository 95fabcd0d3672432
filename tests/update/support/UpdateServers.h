#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Loopback HTTP and FTP servers (support/update_servers.py) for one test:
// started by the constructor on free ports of 127.0.0.1, stopped by the
// destructor. Root() is served over HTTP, Root()/update over FTP as user
// "update" without password.

namespace velmora::test {

class UpdateServers {
public:
    UpdateServers();
    ~UpdateServers();
    UpdateServers(const UpdateServers&) = delete;
    UpdateServers& operator=(const UpdateServers&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    unsigned HttpPort() const { return m_httpPort; }
    unsigned FtpPort() const { return m_ftpPort; }
    // "127.0.0.1:<http port>"
    std::u16string HttpHost() const;

    // Writes Root()/_rules.json (see update_servers.py).
    void SetRules(const std::string& json);
    // The requests so far, "HTTP <path>" or "FTP RETR <path>" / "FTP SIZE <path>".
    std::vector<std::string> Log() const;
    void ClearLog();

private:
    std::filesystem::path m_root;
    std::filesystem::path m_log;
    int m_pid = -1;
    int m_stdin = -1;
    unsigned m_httpPort = 0;
    unsigned m_ftpPort = 0;
};

// A fresh ECDSA key pair (P-256 unless another curve is named) as PEM texts.
struct KeyPair {
    std::string privatePem;
    std::string publicPem;
};
KeyPair MakeKeyPair(const char* curve = "P-256");

} // namespace velmora::test
