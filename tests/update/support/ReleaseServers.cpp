/*
 * Gives the update tests one server interface with two implementations, chosen by _WIN32. On
 * Windows the files under Root() are read into a route table, and a change to the table or to the
 * stall flag pushes a complete new set of routes to an HTTP server in this process; the log is a
 * view into that server's growing request list. Elsewhere the calls forward to UpdateServers,
 * which works on the folder itself. A test that runs on both systems therefore writes its files
 * first and calls Serve() afterwards. The signing keys and the temp folder override are split by
 * platform in the same way.
 */
#include "ReleaseServers.h"

#include <cstdlib>
#include <map>

#include "base/Utf.h"

#ifdef _WIN32
#include <stdlib.h>

#include "win32/LoopbackServers.h"
#else
#include "UpdateServers.h"
#endif

namespace velmora::test {

namespace fs = std::filesystem;

#ifdef _WIN32

struct ReleaseServers::Impl {
    TempDir dir;
    fs::path root = dir.Path() / "server";
    HttpTestServer http{{}};
    std::map<std::string, HttpReply> routes;
    std::size_t logStart = 0;
    bool stall = false;

    // Works on a copy of the routes, so the stored table never carries the stall flag and
    // Stall(false) can publish the same snapshot again without reading the disk.
    void Publish() {
        std::map<std::string, HttpReply> r = routes;
        for (auto& [path, reply] : r) reply.stall = stall;
        http.SetRoutes(std::move(r));
    }
};

ReleaseServers::ReleaseServers() : m(std::make_unique<Impl>()) { fs::create_directories(m->root); }
ReleaseServers::~ReleaseServers() = default;

const fs::path& ReleaseServers::Root() const { return m->root; }

void ReleaseServers::Serve() {
    m->routes.clear();
    // The bare root path gets a default reply, so it has a route even when the folder holds no
    // files.
    m->routes["/"] = HttpReply{};
    for (const auto& e : fs::recursive_directory_iterator(m->root)) {
        if (!e.is_regular_file()) continue;
        HttpReply reply;
        reply.body = ReadFileBytes(e.path());
        // With root/update/a.txt the key is "/update/a.txt"; generic_string() supplies the forward
        // slashes a URL needs.
        m->routes["/" + fs::relative(e.path(), m->root).generic_string()] = reply;
    }
    m->Publish();
}

std::u16string ReleaseServers::Host() const { return u"127.0.0.1:" + AsciiToU16(std::to_string(m->http.Port())); }
unsigned ReleaseServers::FtpPort() const { return 1; }

std::vector<std::string> ReleaseServers::Log() const {
    std::vector<std::string> out;
    const std::vector<std::string> all = m->http.Requests();
    for (std::size_t i = m->logStart; i < all.size(); ++i) {
        // "GET <path> HTTP/1.1"
        const std::string& l = all[i];
        // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so substr(4, 2) yields "/x". A line
        // with fewer than two spaces is kept whole.
        const std::size_t a = l.find(' '), b = l.rfind(' ');
        out.push_back("HTTP " + (a != std::string::npos && b > a ? l.substr(a + 1, b - a - 1) : l));
    }
    return out;
}

// Moves the start mark to the end of the server's list, which itself keeps growing.
void ReleaseServers::ClearLog() { m->logStart = m->http.Requests().size(); }

void ReleaseServers::Stall(bool on) {
    m->stall = on;
    m->Publish();
}

KeyPems TestKeys() {
    const char* folder = std::getenv("VELMORA_TEST_KEY_DIR");
    if (!folder || !*folder) return {};
    return {ReadFileBytes(fs::path(folder) / "private.pem"), ReadFileBytes(fs::path(folder) / "public.pem")};
}

TempFolder::TempFolder(const fs::path& folder) {
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
        const wchar_t* old = _wgetenv(name);
        // `had` tells an unset variable from an empty one, and the old value is copied before the
        // next line overwrites it.
        m_old.push_back({name, old != nullptr, old ? fs::path(old) : fs::path()});
        _wputenv_s(name, folder.c_str());
    }
}

TempFolder::~TempFolder() {
    // For _wputenv_s an empty value removes the variable, which is how one that was unset before
    // is restored.
    for (const Saved& s : m_old) _wputenv_s(s.name.c_str(), s.had ? s.value.c_str() : L"");
}

#else

struct ReleaseServers::Impl {
    UpdateServers servers;
};

ReleaseServers::ReleaseServers() : m(std::make_unique<Impl>()) {}
ReleaseServers::~ReleaseServers() = default;

const fs::path& ReleaseServers::Root() const { return m->servers.Root(); }
void ReleaseServers::Serve() {}
std::u16string ReleaseServers::Host() const { return m->servers.HttpHost(); }
unsigned ReleaseServers::FtpPort() const { return m->servers.FtpPort(); }
std::vector<std::string> ReleaseServers::Log() const { return m->servers.Log(); }
void ReleaseServers::ClearLog() { m->servers.ClearLog(); }

void ReleaseServers::Stall(bool on) {
    // The rule file is rewritten as a whole, so "{}" drops both stall rules.
    m->servers.SetRules(on ? R"({"stall": ["/"], "ftp_refuse": ["PASV", "PORT"]})" : "{}");
}

KeyPems TestKeys() {
    const KeyPair k = MakeKeyPair();
    return {k.privatePem, k.publicPem};
}

TempFolder::TempFolder(const fs::path& folder) {
    const char* old = std::getenv("TMPDIR");
    // Copies the old value before setenv, which may invalidate the pointer that getenv returned.
    m_old.push_back({"TMPDIR", old != nullptr, old ? fs::path(old) : fs::path()});
    ::setenv("TMPDIR", folder.c_str(), 1);
}

TempFolder::~TempFolder() {
    for (const Saved& s : m_old) {
        if (s.had)
            ::setenv(s.name.c_str(), s.value.c_str(), 1);
        else
            ::unsetenv(s.name.c_str());
    }
}

#endif

} // namespace velmora::test
