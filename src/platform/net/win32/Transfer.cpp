#include "platform/net/Transfer.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Utf.h"

namespace velmora::platform {

namespace {

constexpr DWORD kBufferSize = 64 * 1024;
constexpr std::uint64_t kMaxReserve = 64ull * 1024 * 1024;

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

TransferResult Fail(TransferError error, int status, std::u16string message) {
    TransferResult r;
    r.error = error;
    r.status = status;
    r.message = std::move(message);
    return r;
}

// Closes a WinINet handle on every path.
class Handle {
public:
    Handle() = default;
    explicit Handle(HINTERNET h) : m_h(h) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(HINTERNET h) {
        Reset();
        m_h = h;
        return *this;
    }
    void Reset() {
        if (m_h) InternetCloseHandle(m_h);
        m_h = nullptr;
    }
    HINTERNET get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }
    // Forgets a handle that a closed parent has already taken with it.
    void Release() { m_h = nullptr; }

private:
    HINTERNET m_h = nullptr;
};

// The server's last reply text on this thread (FTP), e.g. "550 No such file".
std::u16string LastResponse() {
    DWORD error = 0;
    DWORD length = 0;
    InternetGetLastResponseInfoW(&error, nullptr, &length);
    if (length == 0) return {};
    std::vector<wchar_t> buffer(length + 1);
    DWORD got = static_cast<DWORD>(buffer.size());
    if (!InternetGetLastResponseInfoW(&error, buffer.data(), &got)) return {};
    std::u16string text(buffer.data(), buffer.data() + std::min<DWORD>(got, static_cast<DWORD>(buffer.size())));
    while (!text.empty() && (text.back() == u'\0' || text.back() == u'\r' || text.back() == u'\n')) text.pop_back();
    return text;
}

// The reply code of the last line of a reply text ("550-..." lines of a
// multi-line reply end with "550 ..."); 0 when there is none.
int ReplyCode(std::u16string_view reply) {
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < reply.size(); ++pos) {
        if (reply[pos] == u'\n' && pos + 1 < reply.size()) start = pos + 1;
    }
    std::u16string_view line = reply.substr(start);
    if (line.size() < 3) return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < u'0' || line[i] > u'9') return 0;
        code = code * 10 + (line[i] - u'0');
    }
    return code;
}

// Windows Sockets error numbers (WSAETIMEDOUT, WSAECONNREFUSED,
// WSAEHOSTUNREACH), without pulling in winsock2.h.
constexpr DWORD kSocketTimedOut = 10060;
constexpr DWORD kSocketRefused = 10061;
constexpr DWORD kSocketHostUnreachable = 10065;

std::u16string ErrorText(const char* what, DWORD error) {
    return AsciiToU16(what) + u": WinINet error " + AsciiToU16(std::to_string(error));
}

// Maps a failed WinINet call. FTP errors of the server come as an extended
// error carrying the reply text.
TransferResult FromError(const char* what, DWORD error, const std::u16string& lastReply) {
    switch (error) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_INVALID_URL:
        return Fail(error == ERROR_INTERNET_INVALID_URL ? TransferError::Protocol : TransferError::Connect, 0,
                    ErrorText(what, error));
    case ERROR_INTERNET_TIMEOUT:
    case ERROR_TIMEOUT:
    case kSocketTimedOut: // Wine passes the socket's own error on
        return Fail(TransferError::Timeout, 0, ErrorText(what, error));
    case kSocketRefused:
    case kSocketHostUnreachable:
        return Fail(TransferError::Connect, 0, ErrorText(what, error));
    case ERROR_INTERNET_OPERATION_CANCELLED:
        return Fail(TransferError::Aborted, 0, ErrorText(what, error));
    case ERROR_INTERNET_LOGIN_FAILURE:
    case ERROR_INTERNET_EXTENDED_ERROR:
    case ERROR_FTP_DROPPED: {
        const std::u16string& reply = lastReply;
        const int code = ReplyCode(reply);
        if (code >= 400) return Fail(TransferError::Status, code, reply);
        if (error == ERROR_INTERNET_LOGIN_FAILURE) return Fail(TransferError::Status, code, ErrorText(what, error));
        return Fail(TransferError::Protocol, code, reply.empty() ? ErrorText(what, error) : reply);
    }
    default:
        return Fail(TransferError::Protocol, 0, ErrorText(what, error));
    }
}

TransferResult FromLastError(const char* what) {
    const DWORD error = GetLastError();
    return FromError(what, error, LastResponse());
}

void ApplyTimeouts(HINTERNET h, const TransferSettings& settings) {
    if (settings.connectTimeoutMs > 0) {
        DWORD ms = static_cast<DWORD>(settings.connectTimeoutMs);
        InternetSetOptionW(h, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
    }
    // WinINet knows no "unlimited" other than a very large value.
    DWORD ms = settings.readTimeoutMs > 0 ? static_cast<DWORD>(settings.readTimeoutMs) : 0x7FFFFFFF;
    InternetSetOptionW(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionW(h, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionW(h, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionW(h, INTERNET_OPTION_DATA_SEND_TIMEOUT, &ms, sizeof ms);
}

HINTERNET OpenSession(const TransferSettings& settings) {
    // Direct connections only, like the other platforms: the update server
    // is addressed as configured, never through a proxy picked up on the way.
    HINTERNET session = InternetOpenW(L"Velmora", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (session) ApplyTimeouts(session, settings);
    return session;
}

// What a blocking WinINet call gave, taken on the thread that made it (the
// error code and the server's last reply are kept per thread).
struct Outcome {
    bool ok = false;
    HINTERNET handle = nullptr;
    DWORD got = 0;
    DWORD error = 0;
    std::u16string reply;

    TransferResult Result(const char* what) const { return ok ? TransferResult{} : FromError(what, error, reply); }
};

// The root handle of a client's transfers, and the thread that makes its
// blocking calls. The calling thread only waits for that thread, so it stops
// waiting at once on an interrupt request, or when a call outlives its
// limit: not every WinINet honours its own time-outs or lets a closed handle
// end a call (Wine does neither while connecting), and a limit that holds
// only on some systems is none. The session is then closed and left behind;
// its thread ends whenever the abandoned call does, touching nothing of the
// caller's.
class Session {
public:
    explicit Session(const TransferSettings& settings) : m_settings(settings), m_state(std::make_shared<State>()) {
        m_state->h = OpenSession(settings);
        m_state->thread = std::thread([state = m_state] { Serve(*state); });
        m_watch = std::make_unique<TransferCancel::Watch>(settings.cancel, [state = m_state] {
            std::lock_guard<std::mutex> g(state->lock);
            state->cancelled = true;
            state->wake.notify_all();
        });
    }
    ~Session() {
        m_watch.reset();
        std::unique_lock<std::mutex> l(m_state->lock);
        m_state->quit = true;
        m_state->wake.notify_all();
        if (m_state->abandoned) {
            l.unlock();
            m_state->thread.detach();
            return;
        }
        l.unlock();
        m_state->thread.join();
        if (m_state->h) InternetCloseHandle(m_state->h);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Null when it could not be opened or was given up.
    HINTERNET get() {
        std::lock_guard<std::mutex> g(m_state->lock);
        return m_state->abandoned ? nullptr : m_state->h;
    }
    bool Closed() {
        std::lock_guard<std::mutex> g(m_state->lock);
        return m_state->abandoned;
    }
    bool Interrupted() const { return m_settings.cancel && m_settings.cancel->Cancelled(); }

    // A failure caused by the interrupt or a limit is reported as such.
    TransferResult Check(TransferResult r) {
        if (r.Ok()) return r;
        if (Interrupted()) return Fail(TransferError::Aborted, r.status, u"interrupted");
        std::lock_guard<std::mutex> g(m_state->lock);
        if (m_state->timedOut) return Fail(TransferError::Timeout, r.status, u"no answer in time");
        return r;
    }

    // Runs `call` on the session's thread and waits at most `ms` (0: no
    // limit) for it. Nothing when the wait was given up; `call` must then
    // own everything it uses.
    std::optional<Outcome> Call(int ms, std::function<Outcome()> call) {
        std::unique_lock<std::mutex> l(m_state->lock);
        if (m_state->abandoned || !m_state->h || Interrupted()) return std::nullopt;
        m_state->call = std::move(call);
        m_state->done = false;
        m_state->wake.notify_all();
        const auto deadline = ms > 0 ? Clock::now() + std::chrono::milliseconds(ms) : Clock::time_point::max();
        for (;;) {
            if (m_state->done) return std::move(m_state->outcome);
            if (m_state->cancelled || Interrupted()) break;
            if (Clock::now() >= deadline) {
                m_state->timedOut = true;
                break;
            }
            if (deadline == Clock::time_point::max())
                m_state->wake.wait(l);
            else
                m_state->wake.wait_until(l, deadline);
        }
        // Closing the root ends the call where WinINet allows it.
        m_state->abandoned = true;
        if (m_state->h) InternetCloseHandle(m_state->h);
        m_state->h = nullptr;
        return std::nullopt;
    }

    // Connecting (for FTP also logging in) and the first answer.
    int ConnectAndAnswerMs() const {
        if (m_settings.connectTimeoutMs <= 0 || m_settings.readTimeoutMs <= 0) return 0;
        return m_settings.connectTimeoutMs + m_settings.readTimeoutMs;
    }
    int SilenceMs() const { return std::max(m_settings.readTimeoutMs, 0); }

private:
    using Clock = std::chrono::steady_clock;

    struct State {
        std::mutex lock;
        std::condition_variable wake;
        HINTERNET h = nullptr;
        std::thread thread;
        std::function<Outcome()> call;
        std::optional<Outcome> outcome;
        bool done = true;
        bool quit = false;
        bool cancelled = false;
        bool timedOut = false;
        bool abandoned = false;
    };

    static void Serve(State& st) {
        std::unique_lock<std::mutex> l(st.lock);
        for (;;) {
            st.wake.wait(l, [&] { return st.quit || st.call; });
            if (!st.call) return;
            std::function<Outcome()> call = std::move(st.call);
            st.call = nullptr;
            l.unlock();
            Outcome o = call();
            l.lock();
            st.outcome = std::move(o);
            st.done = true;
            st.wake.notify_all();
            if (st.abandoned) return;
        }
    }

    TransferSettings m_settings;
    std::shared_ptr<State> m_state;
    std::unique_ptr<TransferCancel::Watch> m_watch;
};

// Gives the outcome's result, or the session's reason for giving up.
TransferResult CallResult(Session& session, const std::optional<Outcome>& o, const char* what) {
    if (!o) return session.Check(Fail(TransferError::Aborted, 0, u"given up"));
    return o->Result(what);
}

// Handles below a session that was closed went with it: they are
// forgotten, never closed a second time.
struct Orphans {
    Session& session;
    std::vector<Handle*> handles;
    ~Orphans() {
        if (!session.Closed()) return;
        for (Handle* h : handles) h->Release();
    }
};

// Blanks, control characters and everything outside ASCII become UTF-8 and
// percent escapes; the rest of the URL is sent as given.
std::wstring EscapeUrl(std::u16string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::wstring out;
    const std::string utf8 = Utf16ToUtf8(url);
    for (unsigned char c : utf8) {
        if (c <= 0x20 || c >= 0x7F) {
            out += L'%';
            out += static_cast<wchar_t>(kHex[c >> 4]);
            out += static_cast<wchar_t>(kHex[c & 0x0F]);
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        wchar_t a = text[i];
        if (a >= L'A' && a <= L'Z') a = static_cast<wchar_t>(a - L'A' + L'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD info) {
    DWORD length = 0;
    HttpQueryInfoW(request, info, nullptr, &length, nullptr);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0) return std::nullopt;
    std::vector<wchar_t> buffer(length / sizeof(wchar_t) + 1);
    length = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(request, info, buffer.data(), &length, nullptr)) return std::nullopt;
    return std::wstring(buffer.data(), length / sizeof(wchar_t));
}

std::uint64_t ParseSize(std::u16string_view digits) {
    std::uint64_t value = 0;
    bool any = false;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') break;
        any = true;
        if (value > (UINT64_MAX - 9) / 10) return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    return any ? value : 0;
}

// Reads a body to its end with the begin/progress/end notifications, handing
// each piece to `sink`. `total` 0 means unknown.
TransferResult ReadBody(Session& session, HINTERNET h, std::uint64_t total, TransferSink& sink,
                        TransferProgress* progress) {
    if (progress && !progress->OnBegin(total)) {
        progress->OnEnd();
        return Fail(TransferError::Aborted, 0, u"transfer aborted");
    }
    TransferResult result;
    std::uint64_t received = 0;
    // Owned by the reads too: an abandoned read may still write into it.
    auto buffer = std::make_shared<std::vector<char>>(kBufferSize);
    for (;;) {
        const std::optional<Outcome> o = session.Call(session.SilenceMs(), [h, buffer] {
            Outcome r;
            r.ok = InternetReadFile(h, buffer->data(), kBufferSize, &r.got) != FALSE;
            if (!r.ok) r.error = GetLastError();
            return r;
        });
        if (!o || !o->ok) {
            result = CallResult(session, o, "InternetReadFile");
            break;
        }
        const DWORD got = o->got;
        if (got == 0) break;
        if (!sink.Write(std::string_view(buffer->data(), got))) {
            result = Fail(TransferError::Aborted, 0, u"transfer aborted");
            break;
        }
        received += got;
        if (progress && !progress->OnProgress(received, total)) {
            result = Fail(TransferError::Aborted, 0, u"transfer aborted");
            break;
        }
    }
    // A connection that closes early ends the read like a complete body.
    if (result.Ok() && total > 0 && received != total)
        result = Fail(TransferError::Protocol, 0,
                      u"received " + AsciiToU16(std::to_string(received)) + u" of " +
                          AsciiToU16(std::to_string(total)) + u" bytes");
    if (progress) progress->OnEnd();
    return result;
}

// Collects a body in memory.
class StringSink final : public TransferSink {
public:
    explicit StringSink(std::string& body) : m_body(body) {}
    bool Write(std::string_view bytes) override {
        m_body.append(bytes);
        return true;
    }

private:
    std::string& m_body;
};

TransferResult ReadBody(Session& session, HINTERNET h, std::uint64_t total, std::string& body,
                        TransferProgress* progress) {
    if (total > 0) body.reserve(static_cast<std::size_t>(std::min(total, kMaxReserve)));
    StringSink sink(body);
    return ReadBody(session, h, total, sink, progress);
}

class WinInetHttpClient final : public HttpClient {
public:
    explicit WinInetHttpClient(const TransferSettings& settings) : m_settings(settings) {}

    TransferResult Get(std::u16string_view url, std::string& body, TransferProgress* progress) override {
        body.clear();
        Session session(m_settings);
        return session.Check(Fetch(session, url, body, progress));
    }

    TransferResult GetTo(std::u16string_view url, TransferSink& sink, TransferProgress* progress) override {
        Session session(m_settings);
        return session.Check(Fetch(session, url, sink, progress));
    }

private:
    // `Body`: std::string (collected) or TransferSink (handed on).
    template <typename Body>
    TransferResult Fetch(Session& session, std::u16string_view url, Body& body, TransferProgress* progress) {
        if (session.Interrupted()) return Fail(TransferError::Aborted, 0, u"interrupted");
        if (!session.get()) return FromLastError("InternetOpen");
        std::wstring current = EscapeUrl(url);
        // Redirects are followed here, one hop at a time, so that each one
        // is announced before it is followed.
        const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                            INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH |
                            INTERNET_FLAG_NO_AUTO_REDIRECT;
        for (int hop = 0;; ++hop) {
            // Only web addresses, also where a redirect leads: no ftp: or
            // file: addresses.
            if (!StartsWithNoCase(current, L"http://") && !StartsWithNoCase(current, L"https://"))
                return Fail(TransferError::Protocol, 0, u"not an http:// address");
            Handle connection, request;
            const Orphans orphans{session, {&connection, &request}};
            HINTERNET root = session.get();
            if (!root) return Fail(TransferError::Aborted, 0, u"interrupted");
            const TransferResult sent = Send(session, root, current, flags, connection, request);
            if (!sent.Ok()) return sent;
            DWORD status = 0;
            DWORD length = sizeof status;
            if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                                nullptr))
                return Fail(TransferError::Protocol, 0, u"no HTTP status");
            if (status >= 300 && status < 400) {
                const auto location = QueryHeader(request.get(), HTTP_QUERY_LOCATION);
                if (!m_settings.followRedirects || !location)
                    return Fail(TransferError::Status, static_cast<int>(status), u"redirect not followed");
                if (hop >= kMaxRedirects)
                    return Fail(TransferError::Protocol, static_cast<int>(status), u"too many redirects");
                current = Resolve(current, *location);
                if (current.empty())
                    return Fail(TransferError::Protocol, static_cast<int>(status), u"bad redirect address");
                if (progress) progress->OnRedirect(std::u16string(current.begin(), current.end()));
                continue;
            }
            if (status < 200 || status >= 400)
                return Fail(TransferError::Status, static_cast<int>(status),
                            u"HTTP status " + AsciiToU16(std::to_string(status)));
            std::uint64_t total = 0;
            if (const auto announced = QueryHeader(request.get(), HTTP_QUERY_CONTENT_LENGTH))
                total = ParseSize(std::u16string(announced->begin(), announced->end()));
            TransferResult r = ReadBody(session, request.get(), total, body, progress);
            if (r.Ok() || r.status == 0) r.status = static_cast<int>(status);
            return r;
        }
    }

    // Connects and sends the GET request of `url`. The time-outs are set on
    // the connection and request handles themselves: not every WinINet
    // passes those of the session on.
    TransferResult Send(Session& owner, HINTERNET session, const std::wstring& url, DWORD flags, Handle& connection,
                        Handle& request) {
        URL_COMPONENTSW parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = 1;
        parts.dwHostNameLength = 1;
        parts.dwUrlPathLength = 1;
        parts.dwExtraInfoLength = 1;
        if (!InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) || !parts.lpszHostName ||
            parts.dwHostNameLength == 0)
            return Fail(TransferError::Protocol, 0, u"malformed address");
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
            return Fail(TransferError::Protocol, 0, u"not an http:// address");
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring object;
        if (parts.lpszUrlPath) object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
        if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (object.empty() || object[0] != L'/') object.insert(object.begin(), L'/');
        if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;

        connection =
            InternetConnectW(session, host.c_str(), parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        if (!connection) return FromLastError("InternetConnect");
        ApplyTimeouts(connection.get(), m_settings);
        request = HttpOpenRequestW(connection.get(), L"GET", object.c_str(), nullptr, nullptr, nullptr, flags, 0);
        if (!request) return FromLastError("HttpOpenRequest");
        ApplyTimeouts(request.get(), m_settings);
        HINTERNET req = request.get();
        const std::optional<Outcome> sent = owner.Call(owner.ConnectAndAnswerMs(), [req] {
            Outcome r;
            r.ok = HttpSendRequestW(req, nullptr, 0, nullptr, 0) != FALSE;
            if (!r.ok) r.error = GetLastError();
            return r;
        });
        if (!sent || !sent->ok) return CallResult(owner, sent, "HttpSendRequest");
        return {};
    }

    // The Location header resolved against the address it came from.
    static std::wstring Resolve(const std::wstring& base, const std::wstring& location) {
        const std::wstring escaped = EscapeUrl(std::u16string(location.begin(), location.end()));
        DWORD length = 0;
        InternetCombineUrlW(base.c_str(), escaped.c_str(), nullptr, &length, ICU_NO_ENCODE);
        if (length == 0) return {};
        std::vector<wchar_t> buffer(length + 1);
        length = static_cast<DWORD>(buffer.size());
        if (!InternetCombineUrlW(base.c_str(), escaped.c_str(), buffer.data(), &length, ICU_NO_ENCODE)) return {};
        return std::wstring(buffer.data(), length);
    }

    TransferSettings m_settings;
};

class WinInetFtpClient final : public FtpClient {
public:
    explicit WinInetFtpClient(const TransferSettings& settings) : m_settings(settings) {}
    ~WinInetFtpClient() override { Disconnect(); }

    TransferResult Connect(const FtpEndpoint& endpoint) override {
        Disconnect();
        if (m_settings.cancel && m_settings.cancel->Cancelled()) return Fail(TransferError::Aborted, 0, u"interrupted");
        m_session = std::make_unique<Session>(m_settings);
        if (!m_session->get()) return m_session->Check(FromLastError("InternetOpen"));
        const std::wstring host = Wide(endpoint.host), user = Wide(endpoint.user), password = Wide(endpoint.password);
        // Connecting an FTP session also logs in.
        HINTERNET root = m_session->get();
        const INTERNET_PORT port = static_cast<INTERNET_PORT>(endpoint.port);
        const DWORD flags = endpoint.passive ? INTERNET_FLAG_PASSIVE : 0;
        const std::optional<Outcome> o = m_session->Call(m_session->ConnectAndAnswerMs(), [=] {
            Outcome r;
            r.handle = InternetConnectW(root, host.c_str(), port, user.empty() ? nullptr : user.c_str(),
                                        password.c_str(), INTERNET_SERVICE_FTP, flags, 0);
            r.ok = r.handle != nullptr;
            if (!r.ok) {
                r.error = GetLastError();
                r.reply = LastResponse();
            }
            return r;
        });
        if (!o || !o->ok) {
            TransferResult r = CallResult(*m_session, o, "InternetConnect");
            Disconnect();
            return r;
        }
        m_connection = o->handle;
        // Also on the connection itself: not every WinINet passes the
        // session's time-outs on to it.
        ApplyTimeouts(m_connection.get(), m_settings);
        return {};
    }

    TransferResult Size(std::u16string_view path, std::uint64_t& size) override {
        size = 0;
        if (!m_connection) return Fail(TransferError::Connect, 0, u"not connected");
        // FtpGetFileSize needs an open file and is not implemented everywhere
        // (Wine answers 0); the SIZE command asks the server directly. Some
        // servers answer SIZE only in binary mode.
        Command(L"TYPE I");
        const std::u16string reply = Command(L"SIZE " + Wide(path));
        const int code = ReplyCode(reply);
        if (code != 213) {
            if (code >= 400) return Fail(TransferError::Status, code, reply);
            return Fail(TransferError::Protocol, code, reply.empty() ? u"no answer to SIZE" : reply);
        }
        // "213 <size>"
        std::size_t pos = reply.rfind(u'\n');
        pos = pos == std::u16string::npos ? 4 : pos + 5;
        if (pos > reply.size()) return Fail(TransferError::Protocol, code, reply);
        size = ParseSize(std::u16string_view(reply).substr(pos));
        return {};
    }

    TransferResult Retrieve(std::u16string_view path, std::string& body, TransferProgress* progress) override {
        body.clear();
        return Checked(Fetch(path, body, progress));
    }

    TransferResult RetrieveTo(std::u16string_view path, TransferSink& sink, TransferProgress* progress) override {
        return Checked(Fetch(path, sink, progress));
    }

    void Disconnect() override {
        // After an interrupt the session has already closed the connection.
        if (m_session && m_session->Closed())
            m_connection.Release();
        else
            m_connection.Reset();
        m_session.reset();
    }

private:
    template <typename Body>
    TransferResult Fetch(std::u16string_view path, Body& body, TransferProgress* progress) {
        if (!m_connection) return Fail(TransferError::Connect, 0, u"not connected");
        // The size first: no command can be sent while the file is open.
        std::uint64_t total = 0;
        if (!Size(path, total).Ok()) total = 0;
        const std::wstring wpath = Wide(path);
        // Opening makes the data connection and waits for the first reply.
        HINTERNET connection = m_connection.get();
        const std::optional<Outcome> o = m_session->Call(m_session->ConnectAndAnswerMs(), [connection, wpath] {
            Outcome r;
            r.handle = FtpOpenFileW(connection, wpath.c_str(), GENERIC_READ,
                                    FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0);
            r.ok = r.handle != nullptr;
            if (!r.ok) {
                r.error = GetLastError();
                r.reply = LastResponse();
            }
            return r;
        });
        Handle file(o ? o->handle : nullptr);
        const Orphans orphans{*m_session, {&file}};
        if (!o || !o->ok) return CallResult(*m_session, o, "FtpOpenFile");
        return ReadBody(*m_session, file.get(), total, body, progress);
    }

    // Sends one command and returns the server's reply text (empty when the
    // command could not be sent).
    std::u16string Command(const std::wstring& command) {
        HINTERNET connection = m_connection.get();
        const std::optional<Outcome> o = m_session->Call(m_session->SilenceMs(), [connection, command] {
            Outcome r;
            HINTERNET data = nullptr;
            r.ok = FtpCommandW(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, command.c_str(), 0, &data) != FALSE;
            if (data) InternetCloseHandle(data);
            r.reply = LastResponse();
            return r;
        });
        return o ? o->reply : std::u16string();
    }

    TransferResult Checked(TransferResult r) const { return m_session ? m_session->Check(std::move(r)) : r; }

    TransferSettings m_settings;
    std::unique_ptr<Session> m_session;
    Handle m_connection;
};

} // namespace

std::unique_ptr<HttpClient> CreateHttpClient(const TransferSettings& settings) {
    return std::make_unique<WinInetHttpClient>(settings);
}

std::unique_ptr<FtpClient> CreateFtpClient(const TransferSettings& settings) {
    return std::make_unique<WinInetFtpClient>(settings);
}

} // namespace velmora::platform
