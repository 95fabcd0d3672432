#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback HTTP server that misbehaves on purpose, for the update client's
// tests on both systems (POSIX sockets or Winsock). It listens on a free
// port of 127.0.0.1 from construction to destruction; every path answers as
// its route says, any other path with 404.

namespace velmora::test {

enum class Zachowanie {
    Plik,             // 200 with Content-Length and the body
    Cisza,            // accepts, reads the request, says nothing
    TylkoNaglowki,    // 200 with a Content-Length, then nothing
    BezKonca,         // 200 without a length, an endless body
    DluzszyNizPodano, // announces half the body, sends all of it, then closes
    PrzekierujWKolo,  // 302 to itself, forever
    NaglowkiBezKonca, // 200, then header lines without end
    BladBezKonca,     // 500 without a length, an endless body
};

struct Trasa {
    Zachowanie zachowanie = Zachowanie::Plik;
    std::string body;
};

class HostileServer {
public:
    explicit HostileServer(std::map<std::string, Trasa> trasy);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    unsigned Port() const { return m_port; }
    // "127.0.0.1:<port>"
    std::u16string Host() const;
    // Whether a request for `path` has arrived; waits up to `wait` for it.
    bool Zapytano(const std::string& path, std::chrono::milliseconds wait);

private:
    void Przyjmuj();
    void Obsluz(std::uintptr_t klient);

    std::map<std::string, Trasa> m_trasy;
    std::uintptr_t m_nasluch = 0;
    unsigned m_port = 0;
    std::atomic<bool> m_koniec{false};
    std::thread m_przyjmujacy;
    std::mutex m_lock;
    std::vector<std::thread> m_watki;
    std::vector<std::uintptr_t> m_gniazda;
    std::vector<std::string> m_zapytania;
};

// A port of 127.0.0.1 whose listener never accepts and whose queue is full:
// a connection to it waits in connect until the client gives up.
class ZatkanyPort {
public:
    ZatkanyPort();
    ~ZatkanyPort();
    ZatkanyPort(const ZatkanyPort&) = delete;
    ZatkanyPort& operator=(const ZatkanyPort&) = delete;
    std::u16string Host() const;

private:
    std::uintptr_t m_nasluch = 0;
    std::vector<std::uintptr_t> m_zatyczki;
    unsigned m_port = 0;
};

} // namespace velmora::test
