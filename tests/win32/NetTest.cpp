// WinINet HTTP and FTP downloads against servers inside this process, and
// the CNG digest and signature checks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackServers.h"
#include "base/Utf.h"
#include "platform/net/Signature.h"
#include "platform/net/Transfer.h"
#include "support/TestSupport.h"

namespace velmora::platform {
namespace {

using velmora::test::FtpTestServer;
using velmora::test::HttpReply;
using velmora::test::HttpTestServer;

// Drives the HTTP and FTP clients and the hash and signature functions through their public calls
// and checks results, reported errors and notifications. The transfer tests start their own
// loopback servers from a table of files, build addresses from the port each server got, then
// download into a string or a sink. Recorder and PieceSink stand on the receiving side: they count
// what the client reports, and can answer false to make it stop. Pattern() supplies bodies large
// enough to come in several pieces. The signature tests need no server; they hash in-memory data
// and read keys and signatures from data files.
struct Recorder : TransferProgress {
    std::vector<std::u16string> redirects;
    int begins = 0, ends = 0, progress = 0;
    std::uint64_t total = 0, last = 0;
    int abortAfter = -1; // OnProgress calls before answering false

    void OnRedirect(std::u16string_view location) override { redirects.emplace_back(location); }
    bool OnBegin(std::uint64_t t) override {
        ++begins;
        total = t;
        return true;
    }
    bool OnProgress(std::uint64_t received, std::uint64_t) override {
        last = received;
        ++progress;
        // The count already includes this call: abortAfter 0 refuses the first notification, 2
        // accepts two and refuses the third. Any negative value never aborts.
        return abortAfter < 0 || progress <= abortAfter;
    }
    void OnEnd() override { ++ends; }
};

// Collects the pieces handed on; refuses the piece after `limit` bytes.
struct PieceSink : TransferSink {
    std::string data;
    int pieces = 0;
    std::size_t limit = std::string::npos;
    bool Write(std::string_view bytes) override {
        // Tested before appending, so a piece is taken whole even if it passes the limit. With
        // limit 1 the first piece is accepted whatever its size and the second is refused; a body
        // that came in a single piece would not be refused at all.
        if (data.size() >= limit) return false;
        data.append(bytes);
        ++pieces;
        return true;
    }
};

// Keeps a route to one table row. An `announced` larger than the body makes the server promise
// more bytes than it sends.
HttpReply R(int status, std::string body, std::string location = {}, std::int64_t announced = -1, bool stall = false) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    r.location = std::move(location);
    r.announced = announced;
    r.stall = stall;
    return r;
}

std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    // i * 7 alone repeats every 256 bytes; the i / 251 term breaks that up. Byte 0 is 0, byte 256
    // is 1 and byte 65536 is 5, so a block that is lost, doubled or out of place shows up in a
    // comparison.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST(Win32Http, FollowsRedirectsAnnouncingEachHopAndEscapesTheAddress) {
    const std::string big = Pattern(300 * 1024);
    HttpTestServer server({
        {"/a", R(302, "", "/b")},
        {"/b", R(301, "moved", "/dir/file%20name.bin")},
        {"/dir/file%20name.bin", R(200, big)},
        {"/%C5%BC%C3%B3%C5%82w", R(200, "turtle")},
        {"/empty", R(200, "")},
    });
    // The second hop is absolute; its address needs the port.
    HttpTestServer hop(
        {{"/b", R(301, "", "http://127.0.0.1:" + std::to_string(server.Port()) + "/dir/file%20name.bin")}});
    // The chain is built back to front, because a Location can name a port only once that server
    // exists: first sends /a to hop's /b, and hop sends that on to the file on server.
    HttpTestServer first({{"/a", R(302, "", "http://127.0.0.1:" + std::to_string(hop.Port()) + "/b")}});

    auto http = CreateHttpClient({});
    // Old content, to show that Get replaces the string and does not append to it.
    std::string body = "stale";
    Recorder r;
    const TransferResult res = http->Get(first.Url("/a"), body, &r);
    ASSERT_TRUE(res.Ok()) << Utf16ToUtf8(res.message);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(body, big);
    // Only the targets of the hops are announced, in order; the address first asked for is not
    // among them.
    EXPECT_EQ(r.redirects, (std::vector<std::u16string>{hop.Url("/b"), server.Url("/dir/file%20name.bin")}));
    // One begin and one end for three answers: the redirects on the way do not count as transfers.
    EXPECT_EQ(r.begins, 1);
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.total, big.size());
    EXPECT_EQ(r.last, big.size());

    // A relative Location resolves against the address it came from.
    Recorder relative;
    ASSERT_TRUE(http->Get(server.Url("/a"), body, &relative).Ok());
    EXPECT_EQ(relative.redirects.front(), server.Url("/b"));

    // The route is stored as %20, so the blank has to be escaped before it is sent. The Location
    // above already held %20 and had to stay as it was, not become %2520.
    ASSERT_TRUE(http->Get(server.Url("/dir/file name.bin"), body, nullptr).Ok());
    EXPECT_EQ(body.size(), big.size());
    // Letters outside ASCII go out as percent-escaped UTF-8: ż is C5 BC, ó is C3 B3 and ł is C5
    // 82, which gives the route's key.
    ASSERT_TRUE(http->Get(server.Url("/żółw"), body, nullptr).Ok());
    EXPECT_EQ(body, "turtle");
    Recorder empty;
    ASSERT_TRUE(http->Get(server.Url("/empty"), body, &empty).Ok());
    EXPECT_EQ(body, "");
    // An empty body still gets its begin and end, so a listener can rely on the pair.
    EXPECT_EQ(empty.begins, 1);
    EXPECT_EQ(empty.ends, 1);
}

TEST(Win32Http, FailuresAreReportedByKind) {
    HttpTestServer server({
        {"/missing", R(404, "nope")},
        {"/broken", R(500, "oops")},
        {"/moved", R(302, "", "/elsewhere")},
        {"/loop", R(302, "", "/loop")},
        {"/short", R(200, "0123456789", "", 100)},
        {"/stall", R(200, "", "", 1000, true)},
        {"/big", R(200, Pattern(256 * 1024))},
    });
    TransferSettings noRedirects;
    noRedirects.followRedirects = false;
    // /stall announces 1000 bytes and sends none; the short read timeout lets that case end after
    // about a second.
    TransferSettings quick;
    quick.readTimeoutMs = 1000;
    // A status of -1 leaves the HTTP status unchecked. /short announces 100 bytes and sends 10,
    // which must be an error and not a success with a shorter body.
    struct Case {
        const char* name;
        TransferSettings settings;
        std::u16string url;
        TransferError error;
        int status;
    } cases[] = {
        {"404", {}, server.Url("/missing"), TransferError::Status, 404},
        {"500", {}, server.Url("/broken"), TransferError::Status, 500},
        {"redirect refused", noRedirects, server.Url("/moved"), TransferError::Status, 302},
        {"redirect loop", {}, server.Url("/loop"), TransferError::Protocol, 302},
        {"body cut short", {}, server.Url("/short"), TransferError::Protocol, -1},
        {"stalled body", quick, server.Url("/stall"), TransferError::Timeout, -1},
        {"not http", {}, u"ftp://127.0.0.1/x", TransferError::Protocol, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are given at creation, so each case needs a client of its own.
        auto http = CreateHttpClient(c.settings);
        std::string body;
        const TransferResult r = http->Get(c.url, body, nullptr);
        EXPECT_EQ(r.error, c.error) << Utf16ToUtf8(r.message);
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status);
        }
    }

    // Aborting from the progress notification closes the transfer, which
    // still ends exactly once.
    Recorder abort;
    abort.abortAfter = 0;
    std::string body;
    EXPECT_EQ(CreateHttpClient({})->Get(server.Url("/big"), body, &abort).error, TransferError::Aborted);
    EXPECT_EQ(abort.begins, 1);
    EXPECT_EQ(abort.ends, 1);

    // Nobody listens on a port whose server is gone.
    std::u16string deadUrl;
    {
        // Lives just long enough to get a port; the address is copied out before the destructor
        // stops the server.
        HttpTestServer gone({});
        deadUrl = gone.Url("/x");
    }
    EXPECT_EQ(CreateHttpClient({})->Get(deadUrl, body, nullptr).error, TransferError::Connect);
}

// Streaming downloads hand on only the final answer's body, piece by piece,
// and a sink that refuses aborts the transfer.
TEST(Win32Http, StreamsTheFinalBodyToASink) {
    const std::string big = Pattern(400 * 1024);
    HttpTestServer server(
        {{"/moved", R(302, "redirect body", "/file")}, {"/file", R(200, big)}, {"/missing", R(404, "error body")}});
    auto http = CreateHttpClient({});
    PieceSink sink;
    Recorder r;
    ASSERT_TRUE(http->GetTo(server.Url("/moved"), sink, &r).Ok());
    // Equality also shows that the text "redirect body" of the 302 never reached the sink.
    EXPECT_EQ(sink.data, big);
    // A client that collected the whole body and handed it on at once would fail here.
    EXPECT_GT(sink.pieces, 1);
    EXPECT_EQ(r.ends, 1);

    PieceSink errorSink;
    EXPECT_EQ(http->GetTo(server.Url("/missing"), errorSink, nullptr).status, 404);
    // The text of an error page is withheld, so a sink writing to a file would not store it as the
    // download.
    EXPECT_EQ(errorSink.data, "");

    PieceSink refusing;
    refusing.limit = 1;
    Recorder aborted;
    EXPECT_EQ(http->GetTo(server.Url("/file"), refusing, &aborted).error, TransferError::Aborted);
    EXPECT_EQ(aborted.ends, 1);
}

TEST(Win32Ftp, PassiveAndActiveDownloadsWithSize) {
    // 204803 bytes: the odd three keep the size from being a multiple of a round buffer size, so
    // the last block is a partial one.
    const std::string data = Pattern(200 * 1024 + 3);
    FtpTestServer server({{"p/f.bin", data}, {"p/empty", ""}}, {});
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        auto ftp = CreateFtpClient({});
        const TransferResult connected = ftp->Connect({u"127.0.0.1", server.Port(), u"update", u"", passive});
        ASSERT_TRUE(connected.Ok()) << Utf16ToUtf8(connected.message);
        std::uint64_t size = 0;
        const TransferResult sized = ftp->Size(u"p/f.bin", size);
        ASSERT_TRUE(sized.Ok()) << Utf16ToUtf8(sized.message);
        EXPECT_EQ(size, data.size());

        std::string body;
        Recorder r;
        const TransferResult got = ftp->Retrieve(u"p/f.bin", body, &r);
        ASSERT_TRUE(got.Ok()) << Utf16ToUtf8(got.message);
        EXPECT_EQ(body, data);
        EXPECT_EQ(r.begins, 1);
        EXPECT_EQ(r.ends, 1);
        EXPECT_EQ(r.total, data.size());

        // A value that is neither the answer nor zero, to show that a failed Size resets it to 0.
        size = 99;
        const TransferResult miss = ftp->Size(u"p/none", size);
        EXPECT_EQ(miss.error, TransferError::Status);
        EXPECT_EQ(miss.status, 550);
        EXPECT_EQ(size, 0u);
        const TransferResult missing = ftp->Retrieve(u"p/none", body, nullptr);
        EXPECT_EQ(missing.error, TransferError::Status) << Utf16ToUtf8(missing.message);
        EXPECT_EQ(missing.status, 550);
        // The session goes on after a failure.
        EXPECT_TRUE(ftp->Retrieve(u"p/f.bin", body, nullptr).Ok());
        EXPECT_EQ(body, data);
        // The body still holds the previous file here, so an empty download has to clear it.
        EXPECT_TRUE(ftp->Retrieve(u"p/empty", body, nullptr).Ok());
        EXPECT_EQ(body, "");
        PieceSink sink;
        EXPECT_TRUE(ftp->RetrieveTo(u"p/f.bin", sink, nullptr).Ok());
        EXPECT_EQ(sink.data, data);
        PieceSink refusing;
        refusing.limit = 1;
        EXPECT_EQ(ftp->RetrieveTo(u"p/f.bin", refusing, nullptr).error, TransferError::Aborted);
        ftp->Disconnect();
        // After Disconnect a download fails; the client does not quietly log in again.
        EXPECT_FALSE(ftp->Retrieve(u"p/f.bin", body, nullptr).Ok());
    }
    // WinINet's own file size query is not used: the server must have been
    // asked with SIZE.
    bool askedSize = false;
    // rfind with position 0 matches only at the start of the line, so a file name containing SIZE
    // would not count.
    for (const auto& line : server.Requests()) askedSize = askedSize || line.rfind("SIZE", 0) == 0;
    EXPECT_TRUE(askedSize);
}

TEST(Win32Ftp, RefusedModesAndLogins) {
    // The options are refusePassive, then refuseActive.
    FtpTestServer noPassive({{"f", "data"}}, {true, false});
    FtpTestServer noActive({{"f", "data"}}, {false, true});
    std::string body;
    auto ftp = CreateFtpClient({});
    ASSERT_TRUE(ftp->Connect({u"127.0.0.1", noPassive.Port(), u"update", u"", true}).Ok());
    // Login succeeds, as the mode matters only once data is to flow. The download must then fail:
    // this server would accept active mode, so a silent change of mode would show as a success.
    EXPECT_FALSE(ftp->Retrieve(u"f", body, nullptr).Ok());
    // Connecting again on the same client starts a new session with the new mode or server.
    ASSERT_TRUE(ftp->Connect({u"127.0.0.1", noPassive.Port(), u"update", u"", false}).Ok());
    EXPECT_TRUE(ftp->Retrieve(u"f", body, nullptr).Ok());
    ASSERT_TRUE(ftp->Connect({u"127.0.0.1", noActive.Port(), u"update", u"", false}).Ok());
    EXPECT_FALSE(ftp->Retrieve(u"f", body, nullptr).Ok());

    // The server was reached, so a refused login is a Status error with the FTP code, not a
    // Connect error.
    const TransferResult refused = ftp->Connect({u"127.0.0.1", noActive.Port(), u"nobody", u"", true});
    EXPECT_EQ(refused.error, TransferError::Status) << Utf16ToUtf8(refused.message);
    EXPECT_EQ(refused.status, 530);
}

TEST(Win32Signatures, Sha256KnownAnswers) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 1000000 is 15625 blocks of 64 bytes exactly, so the padding falls into a block of its own.
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    // Piece by piece, uneven pieces, the same digest; the digest is taken once.
    const std::string data = Pattern(100000);
    Sha256Stream stream;
    // `at` moves by the old step before the step grows: pieces of 1, 4, 13, 40 and so on, starting
    // at 0, 1, 5, 18. The eleventh starts at 44281 with step 88573, and substr cuts it to the
    // 55719 bytes left.
    for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1)
        stream.Update(std::string_view(data).substr(at, step));
    const auto digest = stream.Final();
    ASSERT_TRUE(digest);
    EXPECT_EQ(Sha256DigestHex(*digest), Sha256Hex(data));
    EXPECT_FALSE(stream.Final());
}

// Key and signatures made with `openssl ecparam -genkey`, `openssl ec
// -pubout` and `openssl dgst -sha256 -sign`.
TEST(Win32Signatures, EcdsaP256Verification) {
    using velmora::test::DataFile;
    using velmora::test::ReadFileBytes;
    const std::string key = ReadFileBytes(DataFile("win32/p256.pub.pem"));
    const std::string key384 = ReadFileBytes(DataFile("win32/p384.pub.pem"));
    const std::string message = ReadFileBytes(DataFile("win32/message.txt"));
    const std::string sig = ReadFileBytes(DataFile("win32/message.sig"));
    const std::string sig384 = ReadFileBytes(DataFile("win32/message.p384.sig"));

    EXPECT_TRUE(VerifyEcdsaP256Sha256(key, message, sig));
    // The same key with Windows line ends, and below with blanks around it, must still be read.
    std::string crlf;
    for (char c : key) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_TRUE(VerifyEcdsaP256Sha256("\n  " + crlf + "\r\n", message, sig));

    std::string tamperedMessage = message;
    tamperedMessage[0] ^= 1;
    std::string tamperedSig = sig;
    // The last byte belongs to the number s, so the DER structure stays valid and only the
    // signature check itself can refuse it.
    tamperedSig.back() ^= 1;
    std::string tamperedKey = key;
    // The BEGIN line takes 27 characters with its line end, so index 77 is within the first Base64
    // line, in the point's x coordinate. The text still decodes; the choice of 'A' or 'B'
    // guarantees a real change.
    tamperedKey[77] = tamperedKey[77] == 'A' ? 'B' : 'A'; // a point off the curve
    // Each row departs from the accepted call above, and the name tells which one failed.
    struct Case {
        const char* name;
        std::string key, message, sig;
    } refused[] = {
        {"other message", key, tamperedMessage, sig},
        {"changed signature", key, message, tamperedSig},
        {"signature with trailing byte", key, message, sig + '\0'},
        {"empty signature", key, message, ""},
        {"raw r||s instead of DER", key, message, std::string(64, '\x11')},
        {"P-384 key", key384, message, sig384},
        {"damaged key", tamperedKey, message, sig},
        {"no PEM", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE", message, sig},
        {"empty key", "", message, sig},
    };
    for (const Case& c : refused) EXPECT_FALSE(VerifyEcdsaP256Sha256(c.key, c.message, c.sig)) << c.name;
}

} // namespace
} // namespace velmora::platform
