#include "platform/net/Transfer.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <curl/curl.h>

#include "base/Utf.h"
#include "platform/net/posix/CurlLibrary.h"

namespace velmora::platform {
namespace {

// Larger than curl's default so that loopback and LAN downloads are not
// limited by callback overhead.
constexpr long kBufferSize = 256 * 1024;
// A server may announce any length; memory is reserved up to this much in
// advance, beyond it the buffer grows as data really arrive.
constexpr std::uint64_t kMaxReserve = 256ull * 1024 * 1024;

// What a server may send that nobody keeps: header lines and the bodies of
// redirects and error answers. Past these the request fails instead of listening forever.
constexpr std::uint64_t kMaxHeaderBytes = 256 * 1024;
constexpr std::uint64_t kMaxDiscarded = 1024 * 1024;

const CurlLibrary& Curl() { return CurlLibrary::Process(); }

// UTF-8 with everything that curl's URL parser would refuse percent-escaped.
// `keepReserved` keeps ":/?#[]@!$&'()*+,;=%" as they are (whole URLs); without
// it only "/" is kept (an FTP path).
std::string EscapeUrl(std::u16string_view text, bool keepReserved) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string utf8 = Utf16ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        const bool reserved =
            c == '/' || (keepReserved && c > 0x20 && c < 0x7F &&
                         std::string_view(":?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos);
        if (unreserved || reserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

TransferResult Fail(TransferError error, int status, const std::string& message) {
    TransferResult r;
    r.error = error;
    r.status = status;
    r.message = Utf8ToUtf16(message);
    return r;
}

// A request that could not even begin: libcurl is missing or made no handle.
TransferResult NoHandle() {
    return Fail(TransferError::Protocol, 0, Curl().Loaded() ? "curl_easy_init failed" : Curl().Error());
}

using Clock = std::chrono::steady_clock;

// State of one request: where the body goes (collected in `body`, or handed
// on to `out`), the progress callbacks, the abort flag and what the silence
// limit is measured from.
struct Sink {
    CURL* curl = nullptr;
    std::string* body = nullptr;
    TransferSink* out = nullptr;
    std::uint64_t received = 0;
    TransferProgress* progress = nullptr;
    bool begun = false;
    bool aborted = false;
    bool discard = false; // HTTP: the answer is a redirect or an error
    bool followRedirects = true;
    bool isHttp = true;
    // Connected (or reusing a connection): from here on silence counts.
    bool connected = false;
    std::uint64_t headerBytes = 0; // of this hop's answers
    std::uint64_t discarded = 0;
    Clock::time_point lastActivity = Clock::now();

    void Touch() { lastActivity = Clock::now(); }

    bool Begin() {
        if (begun) return true;
        begun = true;
        curl_off_t length = -1;
        Curl().easyGetinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const std::uint64_t total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        if (total > 0 && body) body->reserve(static_cast<std::size_t>(std::min(total, kMaxReserve)));
        if (progress && !progress->OnBegin(total)) aborted = true;
        return !aborted;
    }

    std::uint64_t Total() const {
        curl_off_t length = -1;
        Curl().easyGetinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return length > 0 ? static_cast<std::uint64_t>(length) : 0;
    }

    void End() {
        if (begun && progress) progress->OnEnd();
    }
};

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    sink->Touch();
    if (sink->isHttp && !sink->begun && !sink->discard) {
        long code = 0;
        Curl().easyGetinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
        // Bodies of redirects and error answers are not the resource.
        if (code >= 300) sink->discard = true;
    }
    if (sink->discard) {
        sink->discarded += bytes;
        return sink->discarded > kMaxDiscarded ? 0 : bytes;
    }
    if (!sink->Begin()) return 0;
    if (sink->out) {
        if (!sink->out->Write(std::string_view(data, bytes))) {
            sink->aborted = true;
            return 0;
        }
    } else if (sink->body) {
        sink->body->append(data, bytes);
    }
    sink->received += bytes;
    if (sink->progress && !sink->progress->OnProgress(sink->received, sink->Total())) {
        sink->aborted = true;
        return 0;
    }
    return bytes;
}

int XferInfoCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Sink* sink = static_cast<Sink*>(user);
    if (sink->aborted) return 1;
    // Also while waiting for data, so that an abort request is noticed on a
    // stalled connection.
    if (sink->begun && sink->progress && !sink->progress->OnProgress(sink->received, sink->Total())) {
        sink->aborted = true;
        return 1;
    }
    return 0;
}

// Header lines of HTTP answers and the replies of an FTP server: the server
// is there and not silent (an FTP session counts as connected from its
// greeting on, whether or not curl announces the request).
size_t HeaderCallback(char*, size_t size, size_t count, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    sink->connected = true;
    sink->Touch();
    sink->headerBytes += size * count;
    return sink->headerBytes > kMaxHeaderBytes ? 0 : size * count;
}

// The connection is established (or an idle one reused) and the request is
// about to be sent.
int PrereqCallback(void* user, char*, char*, int, int) {
    Sink* sink = static_cast<Sink*>(user);
    sink->connected = true;
    sink->Touch();
    return CURL_PREREQFUNC_OK;
}

void ApplyCommon(CURL* curl, const TransferSettings& settings) {
    Curl().easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only what the program is configured with: no proxy from the environment.
    Curl().easySetopt(curl, CURLOPT_PROXY, "");
    Curl().easySetopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
    Curl().easySetopt(curl, CURLOPT_USERAGENT, "Velmora");
    if (settings.connectTimeoutMs > 0) {
        Curl().easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
        Curl().easySetopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
    }
    // The silence limit itself is watched by Run, to the millisecond; this
    // one also bounds the FTP replies that curl waits for on its own (the
    // answer to QUIT when a session closes).
    if (settings.readTimeoutMs > 0) {
        const long seconds = std::max(1L, static_cast<long>((settings.readTimeoutMs + 999) / 1000));
        Curl().easySetopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
    }
    Curl().easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    Curl().easySetopt(curl, CURLOPT_WRITEFUNCTION, &WriteCallback);
    Curl().easySetopt(curl, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    Curl().easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &XferInfoCallback);
    Curl().easySetopt(curl, CURLOPT_PREREQFUNCTION, &PrereqCallback);
}

void Bind(CURL* curl, Sink& sink) {
    Curl().easySetopt(curl, CURLOPT_WRITEDATA, &sink);
    Curl().easySetopt(curl, CURLOPT_HEADERDATA, &sink);
    Curl().easySetopt(curl, CURLOPT_XFERINFODATA, &sink);
    Curl().easySetopt(curl, CURLOPT_PREREQDATA, &sink);
}

TransferResult FromCurlCode(CURL* curl, CURLcode code, const Sink& sink, const char* errbuf) {
    if (sink.aborted) return Fail(TransferError::Aborted, 0, "transfer aborted");
    long status = 0;
    Curl().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    std::string text = errbuf[0] ? errbuf : Curl().easyStrerror(code);
    switch (code) {
    case CURLE_OK:
        return {};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return Fail(TransferError::Connect, 0, text);
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connectTime = 0;
        Curl().easyGetinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
        return Fail(connectTime == 0 ? TransferError::Connect : TransferError::Timeout, 0, text);
    }
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_HTTP_RETURNED_ERROR:
        return Fail(TransferError::Status, static_cast<int>(status), text);
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return Fail(TransferError::Connect, static_cast<int>(status), text);
    default:
        return Fail(TransferError::Protocol, static_cast<int>(status), text);
    }
}

struct CurlFree {
    void operator()(CURL* c) const { Curl().easyCleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;

struct MultiFree {
    void operator()(CURLM* m) const { Curl().multiCleanup(m); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiFree>;

// Runs one request of `curl` to its end on `multi`, which keeps the
// connections between requests. Unlike curl_easy_perform, the wait is in
// our hands: an interrupt request wakes it at once, and the silence limit is
// measured from the connection and the last bytes of the server.
TransferResult Run(CURLM* multi, CURL* curl, Sink& sink, const TransferSettings& settings, const char* errbuf) {
    if (settings.cancel && settings.cancel->Cancelled()) return Fail(TransferError::Aborted, 0, "interrupted");
    sink.Touch();
    if (Curl().multiAddHandle(multi, curl) != CURLM_OK)
        return Fail(TransferError::Protocol, 0, "curl_multi_add_handle");
    TransferCancel::Watch watch(settings.cancel, [multi] { Curl().multiWakeup(multi); });
    std::optional<CURLcode> done;
    TransferResult stopped;
    for (;;) {
        int running = 0;
        const CURLMcode mc = Curl().multiPerform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = Curl().multiInfoRead(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) done = msg->data.result;
        }
        if (done) break;
        if (mc != CURLM_OK || running == 0) {
            stopped = Fail(TransferError::Protocol, 0, Curl().multiStrerror(mc));
            break;
        }
        if (settings.cancel && settings.cancel->Cancelled()) {
            stopped = Fail(TransferError::Aborted, 0, "interrupted");
            break;
        }
        long wait = 1000;
        if (settings.readTimeoutMs > 0 && sink.connected) {
            const auto silent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sink.lastActivity).count();
            if (silent >= settings.readTimeoutMs) {
                stopped =
                    Fail(TransferError::Timeout, 0, "no data for " + std::to_string(settings.readTimeoutMs) + " ms");
                break;
            }
            wait = std::min<long>(wait, static_cast<long>(settings.readTimeoutMs - silent));
        }
        // Returns early for data, for curl's own timers (the connect
        // time-out among them) and for curl_multi_wakeup.
        Curl().multiPoll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    // A request removed before its end leaves its connection closed.
    Curl().multiRemoveHandle(multi, curl);
    if (done) return FromCurlCode(curl, *done, sink, errbuf);
    return stopped;
}

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(const TransferSettings& settings) : m_settings(settings) {
        if (!Curl().Loaded()) return;
        m_multi.reset(Curl().multiInit());
        m_curl.reset(Curl().easyInit());
        if (m_curl) ApplyCommon(m_curl.get(), m_settings);
    }
    // The request's handle goes before the connections it may still use.
    ~CurlHttpClient() override {
        m_curl.reset();
        m_multi.reset();
    }

    TransferResult Get(std::u16string_view url, std::string& body, TransferProgress* progress) override {
        body.clear();
        return Fetch(url, &body, nullptr, progress);
    }

    TransferResult GetTo(std::u16string_view url, TransferSink& sink, TransferProgress* progress) override {
        return Fetch(url, nullptr, &sink, progress);
    }

private:
    TransferResult Fetch(std::u16string_view url, std::string* body, TransferSink* out, TransferProgress* progress) {
        CURL* curl = m_curl.get();
        if (!curl || !m_multi) return NoHandle();
        std::string current = EscapeUrl(url, true);
        for (int hop = 0;; ++hop) {
            Sink sink;
            sink.curl = curl;
            sink.body = body;
            sink.out = out;
            sink.progress = progress;
            sink.followRedirects = m_settings.followRedirects;
            char errbuf[CURL_ERROR_SIZE] = {};
            Curl().easySetopt(curl, CURLOPT_ERRORBUFFER, errbuf);
            Curl().easySetopt(curl, CURLOPT_URL, current.c_str());
            Curl().easySetopt(curl, CURLOPT_HTTPGET, 1L);
            Curl().easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
            Curl().easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            Bind(curl, sink);
            const TransferResult r = Run(m_multi.get(), curl, sink, m_settings, errbuf);
            Curl().easySetopt(curl, CURLOPT_ERRORBUFFER, nullptr);
            if (!r.Ok()) {
                sink.End();
                return r;
            }
            long status = 0;
            Curl().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 300 && status < 400) {
                char* location = nullptr;
                Curl().easyGetinfo(curl, CURLINFO_REDIRECT_URL, &location);
                if (!m_settings.followRedirects || !location) {
                    return Fail(TransferError::Status, static_cast<int>(status), "redirect not followed");
                }
                if (hop >= kMaxRedirects) {
                    return Fail(TransferError::Protocol, static_cast<int>(status), "too many redirects");
                }
                current = location;
                if (progress) progress->OnRedirect(Utf8ToUtf16(current));
                if (body) body->clear();
                continue;
            }
            if (status >= 400 || status < 200) {
                if (body) body->clear();
                return Fail(TransferError::Status, static_cast<int>(status), "HTTP status " + std::to_string(status));
            }
            // An empty body raises no write callback; the transfer still
            // has a beginning and an end for the observer.
            if (!sink.Begin()) {
                sink.End();
                return Fail(TransferError::Aborted, 0, "transfer aborted");
            }
            sink.End();
            TransferResult ok;
            ok.status = static_cast<int>(status);
            return ok;
        }
    }

    TransferSettings m_settings;
    MultiHandle m_multi;
    CurlHandle m_curl;
};

class CurlFtpClient final : public FtpClient {
public:
    explicit CurlFtpClient(const TransferSettings& settings) : m_settings(settings) {}
    ~CurlFtpClient() override { Disconnect(); }

    TransferResult Connect(const FtpEndpoint& endpoint) override {
        Disconnect();
        if (!Curl().Loaded()) return NoHandle();
        m_multi.reset(Curl().multiInit());
        m_curl.reset(Curl().easyInit());
        if (!m_curl || !m_multi) return NoHandle();
        CURL* curl = m_curl.get();
        ApplyCommon(curl, m_settings);
        std::string host = Utf16ToUtf8(endpoint.host);
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        m_base = "ftp://" + host + ":" + std::to_string(endpoint.port) + "/";
        const std::string user = Utf16ToUtf8(endpoint.user);
        const std::string password = Utf16ToUtf8(endpoint.password);
        Curl().easySetopt(curl, CURLOPT_USERNAME, user.c_str());
        Curl().easySetopt(curl, CURLOPT_PASSWORD, password.c_str());
        Curl().easySetopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        Curl().easySetopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        Curl().easySetopt(curl, CURLOPT_TRANSFERTEXT, 0L);
        // Active mode: the server connects back to the address of our end of
        // the control connection.
        Curl().easySetopt(curl, CURLOPT_FTPPORT, endpoint.passive ? nullptr : "-");
        // Logging in is a request for the login folder without data.
        Sink sink;
        std::string ignored;
        sink.curl = curl;
        sink.body = &ignored;
        sink.isHttp = false;
        TransferResult r = Perform(m_base, true, sink);
        if (!r.Ok()) Disconnect();
        return r;
    }

    TransferResult Size(std::u16string_view path, std::uint64_t& size) override {
        size = 0;
        if (!m_curl) return Fail(TransferError::Connect, 0, "not connected");
        Sink sink;
        std::string ignored;
        sink.curl = m_curl.get();
        sink.body = &ignored;
        sink.isHttp = false;
        TransferResult r = Perform(m_base + EscapeUrl(path, false), true, sink);
        if (!r.Ok()) return r;
        curl_off_t length = -1;
        Curl().easyGetinfo(m_curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length < 0) return Fail(TransferError::Status, 550, "size not known");
        size = static_cast<std::uint64_t>(length);
        return r;
    }

    TransferResult Retrieve(std::u16string_view path, std::string& body, TransferProgress* progress) override {
        body.clear();
        return Fetch(path, &body, nullptr, progress);
    }

    TransferResult RetrieveTo(std::u16string_view path, TransferSink& out, TransferProgress* progress) override {
        return Fetch(path, nullptr, &out, progress);
    }

    void Disconnect() override {
        m_curl.reset();
        m_multi.reset();
    }

private:
    TransferResult Fetch(std::u16string_view path, std::string* body, TransferSink* out, TransferProgress* progress) {
        if (!m_curl) return Fail(TransferError::Connect, 0, "not connected");
        Sink sink;
        sink.curl = m_curl.get();
        sink.body = body;
        sink.out = out;
        sink.progress = progress;
        sink.isHttp = false;
        TransferResult r = Perform(m_base + EscapeUrl(path, false), false, sink);
        if (r.Ok() && !sink.Begin()) r = Fail(TransferError::Aborted, 0, "transfer aborted");
        sink.End();
        return r;
    }

    TransferResult Perform(const std::string& url, bool noBody, Sink& sink) {
        CURL* curl = m_curl.get();
        char errbuf[CURL_ERROR_SIZE] = {};
        Curl().easySetopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        Curl().easySetopt(curl, CURLOPT_URL, url.c_str());
        Curl().easySetopt(curl, CURLOPT_NOBODY, noBody ? 1L : 0L);
        Bind(curl, sink);
        const TransferResult r = Run(m_multi.get(), curl, sink, m_settings, errbuf);
        Curl().easySetopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        return r;
    }

    TransferSettings m_settings;
    MultiHandle m_multi;
    CurlHandle m_curl;
    std::string m_base;
};

} // namespace

std::unique_ptr<HttpClient> CreateHttpClient(const TransferSettings& settings) {
    return std::make_unique<CurlHttpClient>(settings);
}

std::unique_ptr<FtpClient> CreateFtpClient(const TransferSettings& settings) {
    return std::make_unique<CurlFtpClient>(settings);
}

} // namespace velmora::platform
