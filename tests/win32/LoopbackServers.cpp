#include "LoopbackServers.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <stdexcept>

#include "base/Utf.h"

namespace velmora::test {

namespace {

struct WinsockInit {
    WinsockInit() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockInit() { WSACleanup(); }
};

// The function-local static starts Winsock on the first call, even if several threads arrive
// together, and keeps it up until the program exits.
void EnsureWinsock() { static WinsockInit init; }

SOCKET ListenLoopback(unsigned& port) {
    EnsureWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so servers can run side by side; getsockname below
    // reads back the number chosen.
    addr.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
        closesocket(s);
        throw std::runtime_error("bind/listen failed");
    }
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return s;
}

// send may take fewer bytes than offered, so the loop resumes from the count already sent. The
// 65536 cap keeps the length within int: 150000 bytes go out as 65536, 65536 and 18928 if each
// call takes its full share. Empty data succeeds without a call.
bool SendAll(SOCKET s, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const int n =
            send(s, data.data() + sent, static_cast<int>(std::min<std::size_t>(data.size() - sent, 65536)), 0);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// One line up to CR LF (without it); false when the peer closed.
bool ReadLine(SOCKET s, std::string& line) {
    line.clear();
    char c;
    // Reading a byte at a time takes nothing past the line end, so the next call finds its line
    // intact without a shared buffer. A bare LF also ends a line.
    while (recv(s, &c, 1, 0) == 1) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(c);
    }
    return false;
}

} // namespace

// Waits for the client's data connection, giving up when the server stops
// or nothing comes within 10 s.
std::uintptr_t FtpTestServer::AcceptUnlessStopping(std::uintptr_t listener) {
    // 100 rounds of 100 ms make up the 10 s. The short rounds matter because Stop does not close
    // this listener; the handler notices m_stopping only between waits.
    for (int i = 0; i < 100 && !m_stopping; ++i) {
        // select overwrites the set with its result, so it is rebuilt each round.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(static_cast<SOCKET>(listener), &set);
        timeval wait{0, 100000};
        if (select(0, &set, nullptr, nullptr, &wait) > 0)
            return accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    }
    return INVALID_SOCKET;
}

// Listening begins here, so the port is known before Start and early clients wait in the backlog.
LoopbackServer::LoopbackServer() { m_listener = ListenLoopback(m_port); }

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Start() {
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

// The order matters. Closing the listener makes the blocked accept fail, and joining the acceptor
// guarantees that no worker is added afterwards. Closing the connections then wakes workers
// blocked in recv.
void LoopbackServer::Stop() {
    // Only the first call does the work, so the base destructor can call Stop again after a
    // derived one has.
    if (m_stopping.exchange(true)) return;
    closesocket(static_cast<SOCKET>(m_listener));
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Connections stay open until this point even if their handler has returned. A handler
        // must not close its own, or the handle would be closed twice.
        for (auto s : m_sockets) closesocket(static_cast<SOCKET>(s));
        m_sockets.clear();
        workers.swap(m_workers);
    }
    // Joined after m_lock is released, because a worker may still need it in Record; waiting with
    // the lock held would deadlock.
    for (auto& t : workers) t.join();
}

void LoopbackServer::AcceptLoop() {
    for (;;) {
        SOCKET client = accept(static_cast<SOCKET>(m_listener), nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping) {
            closesocket(client);
            return;
        }
        m_sockets.push_back(client);
        m_workers.emplace_back([this, client] { Serve(client); });
    }
}

void LoopbackServer::Track(std::uintptr_t socket) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sockets.push_back(socket);
}

void LoopbackServer::Record(const std::string& line) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.push_back(line);
}

// Returns a copy made under the lock, so a test can look at the log while connections are still
// being served.
std::vector<std::string> LoopbackServer::Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

// ---- HTTP

HttpTestServer::HttpTestServer(std::map<std::string, HttpReply> routes) : m_routes(std::move(routes)) { Start(); }

void HttpTestServer::SetRoutes(std::map<std::string, HttpReply> routes) {
    std::lock_guard<std::mutex> guard(m_routesLock);
    m_routes = std::move(routes);
}

// Stop has to run here, while the routes and this class's Serve still exist; in the base
// destructor it would be too late.
HttpTestServer::~HttpTestServer() { Stop(); }

std::u16string HttpTestServer::Url(const std::string& path) const {
    return Utf8ToUtf16("http://127.0.0.1:" + std::to_string(Port()) + path);
}

// Answers one request per connection. The header lines are read up to the blank one and dropped,
// and a request body is not looked at.
void HttpTestServer::Serve(std::uintptr_t connection) {
    const SOCKET s = static_cast<SOCKET>(connection);
    std::string requestLine, header;
    if (!ReadLine(s, requestLine)) return;
    while (ReadLine(s, header) && !header.empty()) {}
    Record(requestLine);
    // "GET <target> HTTP/1.1"
    const std::size_t a = requestLine.find(' ');
    const std::size_t b = requestLine.rfind(' ');
    // For "GET /a.txt HTTP/1.1" the spaces are at 3 and 10, which gives the 6 characters "/a.txt".
    // With fewer than two spaces the target is empty.
    const std::string target = a != std::string::npos && b > a ? requestLine.substr(a + 1, b - a - 1) : "";
    HttpReply reply;
    {
        std::lock_guard<std::mutex> guard(m_routesLock);
        const auto it = m_routes.find(target);
        if (it == m_routes.end()) {
            reply.status = 404;
            reply.body = "not found";
        } else {
            // Copied under the lock, so SetRoutes can replace the table while this reply is still
            // being sent.
            reply = it->second;
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    // A non-negative announced value replaces the real size. Announcing 100 for a 10-byte body
    // makes the client see the connection end early.
    const std::int64_t length = reply.announced >= 0 ? reply.announced : static_cast<std::int64_t>(reply.body.size());
    head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    if (!SendAll(s, head)) return;
    // A stalled reply sends its headers and then no body, holding the connection until the server
    // stops.
    if (reply.stall) {
        while (!m_stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    SendAll(s, reply.body);
    shutdown(s, SD_SEND);
    // Let the client read everything before the socket goes away.
    char drain[256];
    while (recv(s, drain, sizeof drain, 0) > 0) {}
}

// ---- FTP

FtpTestServer::FtpTestServer(std::map<std::string, std::string> files, Options options)
    : m_files(std::move(files)), m_options(options) {
    Start();
}

FtpTestServer::~FtpTestServer() { Stop(); }

void FtpTestServer::Serve(std::uintptr_t control) {
    const SOCKET s = static_cast<SOCKET>(control);
    auto reply = [&](const std::string& text) { return SendAll(s, text + "\r\n"); };
    reply("220 Velmora test FTP");
    std::string user;
    bool loggedIn = false;
    // At most one way of opening the data connection is pending: PASV clears the active address,
    // and an accepted PORT has closed the passive listener.
    SOCKET passive = INVALID_SOCKET;
    sockaddr_in active{};
    bool haveActive = false;
    auto dropPassive = [&] {
        if (passive != INVALID_SOCKET) closesocket(passive);
        passive = INVALID_SOCKET;
    };

    std::string line;
    while (!m_stopping && ReadLine(s, line)) {
        const std::size_t space = line.find(' ');
        std::string verb = line.substr(0, space);
        for (auto& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        // The password is kept out of the recorded requests.
        Record(verb == "PASS" ? "PASS" : line);
        std::string path = arg;
        while (!path.empty() && path[0] == '/') path.erase(0, 1);

        if (verb == "USER") {
            user = arg;
            reply("331 Password required");
        } else if (verb == "PASS") {
            // Only the user name decides; any password is accepted.
            loggedIn = user == "update";
            reply(loggedIn ? "230 Logged in" : "530 Login incorrect");
        } else if (verb == "QUIT") {
            reply("221 Bye");
            break;
        } else if (!loggedIn) {
            // The commands handled below this branch need a login; USER, PASS and QUIT come before
            // it.
            reply("530 Not logged in");
        } else if (verb == "SYST") {
            reply("215 UNIX Type: L8");
        } else if (verb == "TYPE" || verb == "NOOP" || verb == "MODE" || verb == "STRU") {
            reply("200 OK");
        } else if (verb == "PWD") {
            reply("257 \"/\" is the current directory");
        } else if (verb == "CWD") {
            // The folder is not remembered, so paths in SIZE and RETR are always looked up from
            // the root.
            reply("250 OK");
        } else if (verb == "SIZE") {
            const auto it = m_files.find(path);
            reply(it == m_files.end() ? "550 No such file" : "213 " + std::to_string(it->second.size()));
        } else if (verb == "PASV" || verb == "EPSV") {
            if (m_options.refusePassive) {
                reply("500 Passive mode refused");
                continue;
            }
            dropPassive();
            haveActive = false;
            unsigned port = 0;
            passive = ListenLoopback(port);
            // PASV splits the port into high and low bytes: 50000 is sent as 195,80, since 195 *
            // 256 + 80 = 50000. EPSV sends it whole.
            if (verb == "PASV")
                reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," +
                      std::to_string(port & 0xFF) + ")");
            else
                reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
        } else if (verb == "PORT" || verb == "EPRT") {
            if (m_options.refuseActive) {
                reply("500 Active mode refused");
                continue;
            }
            dropPassive();
            unsigned port = 0;
            if (verb == "PORT") {
                unsigned p[6] = {};
                if (sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]) != 6) {
                    reply("501 Bad PORT");
                    continue;
                }
                port = p[4] * 256 + p[5];
            } else {
                // |1|127.0.0.1|port|
                const std::size_t last = arg.rfind('|', arg.size() - 2);
                port = static_cast<unsigned>(std::stoul(arg.substr(last + 1)));
            }
            // Data connections go back to the loopback address only.
            active = {};
            active.sin_family = AF_INET;
            active.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            active.sin_port = htons(static_cast<u_short>(port));
            haveActive = true;
            reply("200 PORT OK");
        } else if (verb == "RETR") {
            const auto it = m_files.find(path);
            if (it == m_files.end()) {
                dropPassive();
                reply("550 No such file");
                continue;
            }
            if (passive == INVALID_SOCKET && !haveActive) {
                reply("425 Use PORT or PASV first");
                continue;
            }
            reply("150 Opening BINARY mode data connection");
            SOCKET data = INVALID_SOCKET;
            if (passive != INVALID_SOCKET) {
                data = AcceptUnlessStopping(passive);
                // The listener serves one transfer, whether or not the client connected; the next
                // RETR needs a new PASV or PORT.
                dropPassive();
            } else {
                data = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                if (connect(data, reinterpret_cast<sockaddr*>(&active), sizeof active) != 0) {
                    closesocket(data);
                    data = INVALID_SOCKET;
                }
                haveActive = false;
            }
            if (data == INVALID_SOCKET) {
                reply("425 Cannot open data connection");
                continue;
            }
            const bool ok = SendAll(data, it->second);
            // Ending the data connection is what marks the end of the file for the client; the 226
            // on the control connection follows it.
            shutdown(data, SD_SEND);
            closesocket(data);
            reply(ok ? "226 Transfer complete" : "426 Transfer aborted");
        } else {
            reply("502 Not implemented");
        }
    }
    // Closes a listener opened by a PASV that no RETR followed.
    dropPassive();
}

} // namespace velmora::test
