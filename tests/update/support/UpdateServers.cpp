/*
 * Runs a Python server process for the lifetime of one object and gives tests its ports, its rule
 * file and its request log; it also generates EC key pairs. The constructor creates the folders,
 * forks with two pipes and reads the child's first output line to learn the ports. The write end
 * of the child's input stays open as a lifeline, and closing it in the destructor tells the child
 * to exit. Rules and log entries travel through files that are opened afresh on each call.
 */
#include "UpdateServers.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/Utf.h"

namespace velmora::test {
namespace fs = std::filesystem;

UpdateServers::UpdateServers() {
    std::random_device rd;
    // The process id and a random number keep test processes that run side by side out of each
    // other's folders.
    m_root = fs::temp_directory_path() / ("velmora-srv-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(m_root / "update");
    m_log = m_root.string() + ".log";

    int in[2], out[2];
    // O_CLOEXEC closes the original descriptors at exec, while the dup2 copies on 0 and 1 survive.
    // Without it the child would hold the write end of its own input and never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork");
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const std::string root = m_root.string(), log = m_log.string();
        ::execl("/usr/bin/python3", "python3", VELMORA_UPDATE_SERVERS_PY, root.c_str(), log.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_stdin = in[1];

    // The first line names the ports; python's start-up is slow on a loaded
    // machine, so wait generously.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    // The 30 second limit applies to each byte. A timeout or an early exit of the child leaves the
    // line incomplete, and the sscanf below then turns that into an exception.
    while (line.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 30000) <= 0 || ::read(out[0], &c, 1) != 1) break;
        line.push_back(c);
    }
    ::close(out[0]);
    if (std::sscanf(line.c_str(), "http=%u ftp=%u", &m_httpPort, &m_ftpPort) != 2) {
        throw std::runtime_error("update test servers did not start (python3-pyftpdlib missing?)");
    }
}

UpdateServers::~UpdateServers() {
    if (m_stdin >= 0) ::close(m_stdin); // the server exits when its input ends
    if (m_pid > 0) {
        int status = 0;
        // Up to 100 tries with 20 ms between them give the child about two seconds to leave by
        // itself. Setting m_pid to -1 marks it as reaped, so the kill below is skipped.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            ::usleep(20000);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    // Failures go into `ec` because an exception must not leave the destructor.
    std::error_code ec;
    fs::remove_all(m_root, ec);
    fs::remove(m_log, ec);
}

std::u16string UpdateServers::HttpHost() const { return AsciiToU16("127.0.0.1:" + std::to_string(m_httpPort)); }

void UpdateServers::SetRules(const std::string& json) {
    std::ofstream(m_root / "_rules.json", std::ios::trunc) << json;
}

std::vector<std::string> UpdateServers::Log() const {
    std::vector<std::string> lines;
    std::ifstream in(m_log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

void UpdateServers::ClearLog() {
    std::error_code ec;
    fs::remove(m_log, ec);
}

KeyPair MakeKeyPair(const char* curve) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen(curve), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("EC key generation failed");
    auto pem = [&](bool priv) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        if (priv)
            PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        else
            PEM_write_bio_PUBKEY(bio.get(), key.get());
        char* data = nullptr;
        // `data` points into the BIO's own buffer, so the text is copied into a string before the
        // BIO is freed on return.
        const long len = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(len));
    };
    return {pem(true), pem(false)};
}

} // namespace velmora::test
