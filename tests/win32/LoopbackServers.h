#pragma once

// Small HTTP and FTP servers for the WinINet tests, inside the test process
// (Windows sockets, 127.0.0.1 only, a free port each). Each serves a fixed
// table of files and records the requests it saw.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

class LoopbackServer {
public:
    virtual ~LoopbackServer();
    unsigned Port() const { return m_port; }
    // Request lines (HTTP) or commands (FTP) in arrival order.
    std::vector<std::string> Requests();

protected:
    LoopbackServer();
    void Start();
    void Stop();
    virtual void Serve(std::uintptr_t client) = 0;
    void Record(const std::string& line);
    // Registers a socket that Stop() closes to wake a blocked call.
    void Track(std::uintptr_t socket);

    std::atomic<bool> m_stopping{false};

private:
    void AcceptLoop();

    std::uintptr_t m_listener = 0;
    unsigned m_port = 0;
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<std::thread> m_workers;
    std::vector<std::uintptr_t> m_sockets;
    std::vector<std::string> m_requests;
};

// HTTP/1.1, one request per connection ("Connection: close").
struct HttpReply {
    int status = 200;
    std::string body;
    std::string location;        // Location header when not empty
    std::int64_t announced = -1; // Content-Length when >= 0 (default: body size)
    bool stall = false;          // send the headers, then nothing until stopped
};

class HttpTestServer : public LoopbackServer {
public:
    explicit HttpTestServer(std::map<std::string, HttpReply> routes);
    ~HttpTestServer() override;
    std::u16string Url(const std::string& path) const;
    // Replaces the table; a request already being answered keeps its reply.
    void SetRoutes(std::map<std::string, HttpReply> routes);

private:
    void Serve(std::uintptr_t client) override;
    std::mutex m_routesLock;
    std::map<std::string, HttpReply> m_routes;
};

// FTP with USER/PASS (only the user "update"), TYPE, SIZE, PASV, EPSV, PORT,
// EPRT, RETR, CWD, PWD, SYST, NOOP, QUIT. Files are named relative to "/".
class FtpTestServer : public LoopbackServer {
public:
    struct Options {
        bool refusePassive = false;
        bool refuseActive = false;
    };
    FtpTestServer(std::map<std::string, std::string> files, Options options);
    ~FtpTestServer() override;

private:
    void Serve(std::uintptr_t client) override;
    std::uintptr_t AcceptUnlessStopping(std::uintptr_t listener);
    std::map<std::string, std::string> m_files;
    Options m_options;
};

} // namespace velmora::test
