/*
 * Answers HTTP requests on a loopback port as a table of routes says, with stalls, endless answers
 * and wrong lengths among the replies. One thread accepts connections and gives each its own
 * thread, which reads requests and plays out the route for the path. These threads share the log
 * of requested paths and the thread list under m_lock, and their waits for input keep checking the
 * stop flag, so the destructor can join them. A second class works without threads: it fills the
 * queue of a listener that never accepts, so that further connection attempts hang.
 */
#include "HostileServer.h"

#include <algorithm>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Gniazdo = SOCKET;
using socklen_t = int;
constexpr int kFlagiWysylania = 0;
void Zamknij(Gniazdo s) { closesocket(s); }
struct WinsockStart {
    WinsockStart() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};
// Winsock must be started before the first socket call. The static object does this once per
// process, however many servers are built.
void StartSieci() { static WinsockStart start; }
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using Gniazdo = int;
// Clients here often hang up in the middle of an answer. Without this flag, sending to a closed
// connection raises SIGPIPE, which ends the test process; with it, send just returns an error.
constexpr int kFlagiWysylania = MSG_NOSIGNAL;
void Zamknij(Gniazdo s) { ::close(s); }
void StartSieci() {}
#endif

#include "base/Utf.h"

namespace velmora::test {
namespace {

Gniazdo G(std::uintptr_t s) { return static_cast<Gniazdo>(s); }

// Readable (or closed) within `ms`.
bool Gotowe(Gniazdo s, int ms) {
    // select overwrites the set, so it is built anew for each call.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Seconds stay 0, so `ms` must be below 1000; the callers' 20 becomes 20000 microseconds.
    timeval wait{0, ms * 1000};
    return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &wait) > 0;
}

// send may take only part of the data, so the loop goes on from where it stopped. False means that
// the connection can no longer be written to.
bool Wyslij(Gniazdo s, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const int n = send(s, data.data() + sent, static_cast<int>(std::min<std::size_t>(data.size() - sent, 65536)),
                           kFlagiWysylania);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

HostileServer::HostileServer(std::map<std::string, Trasa> trasy) : m_trasy(std::move(trasy)) {
    StartSieci();
    const Gniazdo s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
        Zamknij(s);
        throw std::runtime_error("loopback server: bind/listen failed");
    }
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_nasluch = static_cast<std::uintptr_t>(s);
    // Started last, because the new thread uses m_nasluch at once and the connection threads read
    // m_port.
    m_przyjmujacy = std::thread([this] { Przyjmuj(); });
}

HostileServer::~HostileServer() {
    // The order matters: the flag ends the loops, joining the acceptor makes sure that no thread
    // is added any more, and the listener is closed only when nobody waits on it.
    m_koniec = true;
    m_przyjmujacy.join();
    std::vector<std::thread> watki;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The threads are moved out and joined without the lock, since a connection thread takes
        // m_lock to log its path and could otherwise never finish.
        watki.swap(m_watki);
    }
    for (std::thread& t : watki) t.join();
    Zamknij(G(m_nasluch));
}

std::u16string HostileServer::Host() const { return AsciiToU16("127.0.0.1:" + std::to_string(m_port)); }

// Looks before it checks the time, so a wait of 0 still makes one check. Logged paths are kept, so
// earlier requests count as well.
bool HostileServer::Zapytano(const std::string& path, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (std::find(m_zapytania.begin(), m_zapytania.end(), path) != m_zapytania.end()) return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void HostileServer::Przyjmuj() {
    while (!m_koniec) {
        if (!Gotowe(G(m_nasluch), 20)) continue;
        const Gniazdo k = accept(G(m_nasluch), nullptr, nullptr);
        // Winsock's invalid socket is the highest unsigned value, which the cast turns into -1, so
        // one test serves both systems.
        if (static_cast<long long>(k) < 0) continue;
        std::lock_guard<std::mutex> g(m_lock);
        // The socket is closed here after Obsluz returns, whichever way it leaves, so Obsluz must
        // not close it itself.
        m_watki.emplace_back([this, k] {
            Obsluz(static_cast<std::uintptr_t>(k));
            Zamknij(k);
        });
    }
}

void HostileServer::Obsluz(std::uintptr_t klient) {
    const Gniazdo k = G(klient);
    // Until the client goes away or the server stops.
    auto czekaj = [&] {
        char c[512];
        // Whatever the client still sends is read and dropped; recv gives 0 or less once it has
        // closed or the connection has failed.
        while (!m_koniec) {
            if (Gotowe(k, 20) && recv(k, c, sizeof c, 0) <= 0) return;
        }
    };
    std::string dane;
    // `continue` keeps the connection for the next request, `return` ends it. `dane` may hold part
    // of a request or several, and what follows the blank line stays for the next round.
    while (!m_koniec) {
        const std::size_t end = dane.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (!Gotowe(k, 20)) continue;
            char buf[4096];
            const int n = recv(k, buf, sizeof buf, 0);
            if (n <= 0) return;
            dane.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        const std::string request = dane.substr(0, end);
        dane.erase(0, end + 4);
        const std::size_t a = request.find(' ');
        const std::size_t b = request.find(' ', a + 1);
        // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so this takes 2 characters from 4 on:
        // "/a".
        const std::string path = request.substr(a + 1, b - a - 1);
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Logged before the answer, so Zapytano also sees unknown paths and routes that stay
            // silent.
            m_zapytania.push_back(path);
        }
        const auto it = m_trasy.find(path);
        if (it == m_trasy.end()) {
            if (!Wyslij(k, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")) return;
            continue;
        }
        const Trasa& t = it->second;
        switch (t.zachowanie) {
        case Zachowanie::Plik:
            if (!Wyslij(k, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(t.body.size()) + "\r\n\r\n" + t.body))
                return;
            continue;
        case Zachowanie::PrzekierujWKolo:
            if (!Wyslij(k, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(m_port) + path +
                               "\r\nContent-Length: 0\r\n\r\n"))
                return;
            continue;
        case Zachowanie::Cisza:
            czekaj();
            return;
        case Zachowanie::TylkoNaglowki:
            // The connection stays open after the headers, so the client meets a stall and not an
            // early close.
            Wyslij(k, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
            czekaj();
            return;
        case Zachowanie::BezKonca:
        case Zachowanie::BladBezKonca: {
            const bool blad = t.zachowanie == Zachowanie::BladBezKonca;
            // Without a length the body lasts until the connection closes, so the client cannot
            // tell beforehand that it has no end.
            if (!Wyslij(k, blad ? "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n"
                                : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
                return;
            const std::string kawalek(64 * 1024, 'x');
            while (!m_koniec && Wyslij(k, kawalek)) {}
            return;
        }
        case Zachowanie::NaglowkiBezKonca: {
            if (!Wyslij(k, "HTTP/1.1 200 OK\r\n")) return;
            std::string linie;
            // One batch is 1000 lines of 61 bytes. The blank line that would end the headers is
            // never sent.
            for (int i = 0; i < 1000; ++i) linie += "X-Pusty: " + std::string(50, 'a') + "\r\n";
            while (!m_koniec && Wyslij(k, linie)) {}
            return;
        }
        case Zachowanie::DluzszyNizPodano:
            // A body of 10 bytes is announced as 5 and sent whole.
            Wyslij(k, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(t.body.size() / 2) +
                          "\r\n\r\n" + t.body);
            return;
        }
    }
}

ZatkanyPort::ZatkanyPort() {
    StartSieci();
    const Gniazdo s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A backlog of 0 asks for the shortest queue the system offers, so a few connections fill it.
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 0) != 0) {
        Zamknij(s);
        throw std::runtime_error("loopback port: bind/listen failed");
    }
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_nasluch = static_cast<std::uintptr_t>(s);
    // A few connections that nobody accepts fill the queue; the system
    // drops the handshakes of any further ones.
    for (int i = 0; i < 4; ++i) {
        const Gniazdo c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#ifdef _WIN32
        u_long on = 1;
        ioctlsocket(c, FIONBIO, &on);
#else
        // A blocking connect would hang this constructor as soon as the queue is full.
        fcntl(c, F_SETFL, O_NONBLOCK);
#endif
        // The result is ignored, as a non-blocking connect normally reports that it is still in
        // progress.
        connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Kept open until destruction, so that the places in the queue stay taken.
        m_zatyczki.push_back(static_cast<std::uintptr_t>(c));
    }
    // Gives the handshakes time to settle, so the queue is full before a test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

ZatkanyPort::~ZatkanyPort() {
    for (std::uintptr_t c : m_zatyczki) Zamknij(G(c));
    Zamknij(G(m_nasluch));
}

std::u16string ZatkanyPort::Host() const { return AsciiToU16("127.0.0.1:" + std::to_string(m_port)); }

} // namespace velmora::test
