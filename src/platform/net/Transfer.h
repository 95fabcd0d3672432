#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// HTTP and FTP downloads for the update client: into memory, or handed on
// piece by piece as they arrive (TransferSink) for files too large to hold.
//
// Implemented in posix/Transfer.cpp (libcurl) and win32/Transfer.cpp
// (WinINet). One client object serves one thread; it may be used for many
// requests one after another. No function throws: every failure is reported
// through the TransferResult, since the update client turns network errors
// into result codes and falls back to the next connection mode.

namespace velmora::platform {

// An interrupt request that another thread may raise at any moment. Every
// transfer of a client created with it (TransferSettings::cancel) ends
// promptly once it is raised, whatever it waits for (a connection, an
// answer, the next data), with TransferError::Aborted; a transfer started
// while it is raised ends at once. It stays raised until Reset.
class TransferCancel {
public:
    TransferCancel() = default;
    TransferCancel(const TransferCancel&) = delete;
    TransferCancel& operator=(const TransferCancel&) = delete;

    // Safe from any thread.
    void Cancel();
    bool Cancelled() const { return m_cancelled.load(); }
    // Clears the request; called by the owner between operations.
    void Reset() { m_cancelled = false; }

    // For implementations: while a Watch lives, Cancel calls its `wake` on
    // the cancelling thread (under a lock, so `wake` has ended before the
    // Watch's destructor returns). `cancel` may be null.
    class Watch {
    public:
        Watch(TransferCancel* cancel, std::function<void()> wake);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        TransferCancel* m_cancel;
        std::function<void()> m_wake;
    };

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_lock;
    std::vector<std::function<void()>*> m_wakes;
};

// Connection settings of one client, fixed at creation.
struct TransferSettings {
    // Longest wait for a connection to be established (for FTP, logged in);
    // 0 = the system's default.
    int connectTimeoutMs = 0;
    // Longest silence once connected: from the connection (or the request)
    // to the first bytes of the answer, and between any bytes the server
    // sends after that (headers, body, FTP replies, file data); 0 = no
    // limit. A transfer that stays silent this long fails with
    // TransferError::Timeout.
    int readTimeoutMs = 0;
    // HTTP only: follow redirects (3xx with a Location), at most
    // kMaxRedirects hops. Off: a 3xx answer is an error (Status).
    bool followRedirects = true;
    // The interrupt request the client's transfers watch; may be null. It
    // must outlive the client.
    TransferCancel* cancel = nullptr;
};

inline constexpr int kMaxRedirects = 15;

enum class TransferError {
    None,     // success
    Connect,  // name not resolved, connection refused or not established in time
    Timeout,  // connected, but no data within readTimeoutMs
    Status,   // the server answered with an error: HTTP status >= 300 after
              // redirects were followed, or an FTP reply 4xx/5xx (file
              // missing, login refused, passive or active mode refused)
    Aborted,  // a TransferProgress callback or the TransferSink refused,
              // or the TransferCancel was raised
    Protocol, // anything else: malformed answer, too many redirects, ...
};

struct TransferResult {
    TransferError error = TransferError::None;
    // The HTTP status or FTP reply code behind a Status error; otherwise 0
    // (or the last status seen, for information).
    int status = 0;
    // A short description for logs and tests (not shown as is to users).
    std::u16string message;

    bool Ok() const { return error == TransferError::None; }
};

// Notifications of one transfer, raised on the calling thread. Every method
// has a harmless default.
class TransferProgress {
public:
    virtual ~TransferProgress() = default;

    // HTTP: the server redirected to `location` (absolute URL, resolved
    // against the request's URL) and the client is about to follow it.
    // Raised once per hop, in order, also for the last hop.
    virtual void OnRedirect(std::u16string_view location) { (void)location; }

    // The body (HTTP, of the final answer) or the file data (FTP) begins.
    // `total` is the size announced by the server (Content-Length, FTP size
    // known to the client), 0 when unknown. Returning false aborts the
    // transfer (TransferError::Aborted).
    virtual bool OnBegin(std::uint64_t total) {
        (void)total;
        return true;
    }

    // Raised repeatedly while data arrive (at least once per received block,
    // possibly also without new data while waiting): `received` is the
    // number of body bytes so far. Returning false aborts the transfer
    // (TransferError::Aborted); the connection is closed.
    virtual bool OnProgress(std::uint64_t received, std::uint64_t total) {
        (void)received;
        (void)total;
        return true;
    }

    // The transfer that OnBegin announced has ended, successfully or not.
    // Raised exactly once after every OnBegin.
    virtual void OnEnd() {}
};

// Takes a body piece by piece as it arrives, in order.
class TransferSink {
public:
    virtual ~TransferSink() = default;

    // The next bytes of the body. Returning false aborts the transfer
    // (TransferError::Aborted); the sink keeps its own record of why.
    virtual bool Write(std::string_view bytes) = 0;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // GET of `url` (http:// only is required; the URL is sent as given, with
    // blanks, control characters and characters outside ASCII
    // encoded as UTF-8 and percent-escaped).
    // `body` is emptied first and then receives the body of the final answer
    // byte for byte (no content decoding is asked for). On failure `body`
    // holds whatever arrived; callers discard it. `progress` may be null.
    virtual TransferResult Get(std::u16string_view url, std::string& body, TransferProgress* progress) = 0;

    // Get with the body handed to `sink` as it arrives instead of being
    // collected. Only the final answer's body reaches the sink (never that of
    // a redirect or an error answer). On failure the sink has seen whatever
    // arrived; callers discard it.
    virtual TransferResult GetTo(std::u16string_view url, TransferSink& sink, TransferProgress* progress) = 0;
};

struct FtpEndpoint {
    std::u16string host; // host name or address, without scheme or port
    unsigned port = 21;
    std::u16string user;     // e.g. u"update"
    std::u16string password; // may be empty: PASS is then sent with an empty text
    bool passive = true;     // true: PASV/EPSV data connections; false: PORT/EPRT
};

// An FTP session: one control connection, logged in by Connect, used for
// any number of Size and Retrieve calls, closed by Disconnect (or the
// destructor). Transfers are binary (TYPE I): bytes arrive unchanged.
class FtpClient {
public:
    virtual ~FtpClient() = default;

    // Connects and logs in. A refused or failed login is an error. Data
    // connections of later calls use the endpoint's mode; a server that
    // refuses that mode makes those calls fail with Status (or Connect).
    virtual TransferResult Connect(const FtpEndpoint& endpoint) = 0;

    // Size in bytes of the file at `path` (relative to the login folder,
    // "/"-separated, e.g. u"01-063-00-Velmora/Velmora.exe.pack"). A missing
    // file is a Status error. On error `size` is set to 0.
    virtual TransferResult Size(std::u16string_view path, std::uint64_t& size) = 0;

    // Downloads the file at `path` into `body` (emptied first). A missing
    // file, a refused data connection or a broken transfer is an error.
    // `progress` may be null.
    virtual TransferResult Retrieve(std::u16string_view path, std::string& body, TransferProgress* progress) = 0;

    // Retrieve with the file's bytes handed to `sink` as they arrive. On
    // failure the sink has seen whatever arrived; callers discard it.
    virtual TransferResult RetrieveTo(std::u16string_view path, TransferSink& sink, TransferProgress* progress) = 0;

    // Closes the session; harmless when not connected.
    virtual void Disconnect() = 0;
};

std::unique_ptr<HttpClient> CreateHttpClient(const TransferSettings& settings);
std::unique_ptr<FtpClient> CreateFtpClient(const TransferSettings& settings);

} // namespace velmora::platform
