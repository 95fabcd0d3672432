// HTTP and FTP transfers and signature checks against loopback servers.

#include <gtest/gtest.h>

#include <fstream>

#include "Publish.h"
#include "UpdateServers.h"
#include "base/Utf.h"
#include "platform/net/Signature.h"
#include "platform/net/Transfer.h"
#include "platform/net/posix/CurlLibrary.h"
#include "support/TestSupport.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using test::UpdateServers;

// Bounds connecting and reading to three seconds, so a transfer that stalls against a loopback
// server ends in an error rather than holding up the run.
TransferSettings Quick() {
    TransferSettings s;
    s.connectTimeoutMs = 3000;
    s.readTimeoutMs = 3000;
    return s;
}

// Counts the callbacks of a transfer so that tests can check begin and end against each other. The
// counters are not reset, so a test takes a new Recorder for each transfer it measures.
struct Recorder : TransferProgress {
    std::vector<std::u16string> redirects;
    int begins = 0, ends = 0, progress = 0;
    std::uint64_t total = 0;
    bool abortOnProgress = false;
    void OnRedirect(std::u16string_view l) override { redirects.emplace_back(l); }
    bool OnBegin(std::uint64_t t) override {
        ++begins;
        total = t;
        return true;
    }
    // The call that refuses is counted too, since the counter rises before the answer is given.
    bool OnProgress(std::uint64_t, std::uint64_t) override {
        ++progress;
        return !abortOnProgress;
    }
    void OnEnd() override { ++ends; }
};

// gtest builds a new fixture for each test, so rules set on `servers` in one test do not carry
// over to the next.
class Transfers : public ::testing::Test {
protected:
    // The path is appended without escaping, which lets a test pass a raw blank and leave the
    // escaping to the client.
    std::u16string Url(const std::string& path) const { return u"http://" + servers.HttpHost() + Utf8ToUtf16(path); }
    UpdateServers servers;
};

TEST_F(Transfers, HttpGetFollowsRedirectsAndReportsEachHop) {
    std::string big(300000, 'x');
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats (i = 256 gives
    // 1792, again 0). NUL, CR, LF and bytes above 127 therefore all occur in the body.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    test::PutFile(servers.Root() / "dir" / "file name.bin", big);
    const std::string base = "http://127.0.0.1:" + std::to_string(servers.HttpPort());
    // The first hop names a bare path, the second a full URL, so both kinds of redirect target are
    // followed in one transfer.
    servers.SetRules(R"({"redirect": {"/a": "/b", "/b": ")" + base + R"(/dir/file%20name.bin"}})");

    auto http = CreateHttpClient(Quick());
    // The old text shows that Get replaces the body instead of appending to it.
    std::string body = "stale";
    Recorder r;
    const TransferResult res = http->Get(Url("/a"), body, &r);
    ASSERT_TRUE(res.Ok()) << Utf16ToUtf8(res.message);
    EXPECT_EQ(body, big);
    // Hops are reported as full URLs even where the rule gave only a path, and an existing %20 is
    // not escaped a second time.
    EXPECT_EQ(r.redirects, (std::vector<std::u16string>{Url("/b"), Url("/dir/file%20name.bin")}));
    // Three requests are made but only one begin is reported: the redirect answers do not count,
    // and `total` is the size of the final file.
    EXPECT_EQ(r.begins, 1);
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.total, big.size());
    EXPECT_GT(r.progress, 0);

    // Blanks are escaped; an empty file is a success with an empty body.
    test::PutFile(servers.Root() / "empty", "");
    body = "stale";
    ASSERT_TRUE(http->Get(Url("/dir/file name.bin"), body, nullptr).Ok());
    EXPECT_EQ(body.size(), big.size());
    // `body` still holds the 300000 bytes of the previous request here, so the check below also
    // shows that an empty answer clears it.
    ASSERT_TRUE(http->Get(Url("/empty"), body, nullptr).Ok());
    EXPECT_EQ(body, "");
}

TEST_F(Transfers, HttpFailuresAreReported) {
    test::PutFile(servers.Root() / "f", std::string(200000, 'a'));
    servers.SetRules(R"({"status": {"/err": 500}, "redirect": {"/loop": "/loop"}})");
    auto http = CreateHttpClient(Quick());
    std::string body;

    TransferResult r = http->Get(Url("/missing"), body, nullptr);
    EXPECT_EQ(r.error, TransferError::Status);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body, "");
    r = http->Get(Url("/err"), body, nullptr);
    EXPECT_EQ(r.status, 500);
    // The path redirects to itself, so the client has to give up by itself; that counts as a
    // protocol error, not as a bad status.
    r = http->Get(Url("/loop"), body, nullptr);
    EXPECT_EQ(r.error, TransferError::Protocol);

    Recorder abort;
    abort.abortOnProgress = true;
    r = http->Get(Url("/f"), body, &abort);
    // Refusing in OnProgress ends the transfer with its own error, and OnEnd still arrives exactly
    // once, so a receiver can rely on it for closing up.
    EXPECT_EQ(r.error, TransferError::Aborted);
    EXPECT_EQ(abort.ends, 1);

    // Port 1 is privileged and unused: the connection is refused.
    auto other = CreateHttpClient(Quick());
    r = other->Get(u"http://127.0.0.1:1/x", body, nullptr);
    EXPECT_EQ(r.error, TransferError::Connect);
}

TEST_F(Transfers, FtpPassiveAndActiveWithSizeAndRefusals) {
    std::string data(123457, '\0');
    // A period of 251 does not line up with the usual buffer sizes: 4096 is 16 * 251 + 80, so a
    // lost or doubled block of that size would shift the pattern by 80 and fail the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    data[10] = '\r';
    data[11] = '\n'; // binary transfer: line ends arrive unchanged
    // The FTP paths below start at p/, so the session's top directory is `update` under the server
    // root.
    test::PutFile(servers.Root() / "update" / "p" / "f.bin", data);

    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive);
        auto ftp = CreateFtpClient(Quick());
        FtpEndpoint e{u"127.0.0.1", servers.FtpPort(), u"update", u"", passive};
        ASSERT_TRUE(ftp->Connect(e).Ok());
        std::uint64_t size = 0;
        ASSERT_TRUE(ftp->Size(u"p/f.bin", size).Ok());
        EXPECT_EQ(size, data.size());
        std::string body;
        Recorder r;
        ASSERT_TRUE(ftp->Retrieve(u"p/f.bin", body, &r).Ok());
        EXPECT_EQ(body, data);
        EXPECT_EQ(r.begins, 1);
        EXPECT_EQ(r.ends, 1);
        // `size` still holds 123457 from the successful call, so the zero expected below shows
        // that a failed Size resets it.
        TransferResult miss = ftp->Size(u"p/none", size);
        EXPECT_FALSE(miss.Ok());
        EXPECT_EQ(size, 0u);
        EXPECT_FALSE(ftp->Retrieve(u"p/none", body, nullptr).Ok());
        // The session survives a failed request.
        EXPECT_TRUE(ftp->Retrieve(u"p/f.bin", body, nullptr).Ok());
    }

    // Set only after the loop, whose passive round needs PASV to work.
    servers.SetRules(R"({"ftp_refuse": ["PASV"]})");
    auto ftp = CreateFtpClient(Quick());
    ASSERT_TRUE(ftp->Connect({u"127.0.0.1", servers.FtpPort(), u"update", u"", true}).Ok());
    std::string body;
    // Connecting succeeds because PASV matters only once data is to flow. The retrieval then fails
    // rather than switching to active mode unasked.
    EXPECT_FALSE(ftp->Retrieve(u"p/f.bin", body, nullptr).Ok());
    // The same client connects anew with other settings; no new object is needed for that.
    ASSERT_TRUE(ftp->Connect({u"127.0.0.1", servers.FtpPort(), u"update", u"", false}).Ok());
    EXPECT_TRUE(ftp->Retrieve(u"p/f.bin", body, nullptr).Ok());

    EXPECT_FALSE(ftp->Connect({u"127.0.0.1", servers.FtpPort(), u"nobody", u"", true}).Ok());
}

// Collects what a streamed transfer hands on; refuses after `limit` pieces.
struct PieceSink : TransferSink {
    std::string data;
    int pieces = 0;
    // `pieces` counts up from 0 and never equals -1, so by default nothing is refused.
    int limit = -1;
    bool Write(std::string_view bytes) override {
        // Tested before anything is stored, so a refused piece leaves `data` unchanged. With limit
        // 1 the first piece is taken and the second refused.
        if (pieces == limit) return false;
        ++pieces;
        data.append(bytes);
        return true;
    }
};

// Streamed downloads hand on the final answer's body only (neither a
// redirect's nor an error's), piece by piece; a refusing sink aborts.
TEST_F(Transfers, BodiesStreamToASink) {
    std::string big(1500000, '\0');
    // The shifted term changes every 512 bytes, so neighbouring blocks differ and swapped pieces
    // are noticed: i = 0 gives 0, while i = 512 gives 15872 ^ 1, whose low byte is 1.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) ^ (i >> 9));
    test::PutFile(servers.Root() / "update" / "p" / "big.bin", big);
    servers.SetRules(R"({"redirect": {"/moved": "/update/p/big.bin"}, "status": {"/err": 500}})");

    auto http = CreateHttpClient(Quick());
    PieceSink sink;
    Recorder r;
    const TransferResult res = http->GetTo(Url("/moved"), sink, &r);
    ASSERT_TRUE(res.Ok()) << Utf16ToUtf8(res.message);
    EXPECT_EQ(sink.data, big);
    // More than one piece shows that the body is handed on as it arrives and not gathered first.
    EXPECT_GT(sink.pieces, 1);
    EXPECT_EQ(r.redirects.size(), 1u);
    EXPECT_EQ(r.ends, 1);

    for (const char* path : {"/err", "/missing"}) {
        PieceSink error;
        EXPECT_EQ(http->GetTo(Url(path), error, nullptr).error, TransferError::Status) << path;
        EXPECT_EQ(error.data, "") << path;
    }

    PieceSink refusing;
    // One piece is accepted before the refusal, so the abort falls in the middle of the body. This
    // needs a file large enough to arrive in at least two pieces.
    refusing.limit = 1;
    Recorder aborted;
    EXPECT_EQ(http->GetTo(Url("/update/p/big.bin"), refusing, &aborted).error, TransferError::Aborted);
    EXPECT_EQ(aborted.ends, 1);
    // The client serves the next request after an abort.
    PieceSink again;
    EXPECT_TRUE(http->GetTo(Url("/update/p/big.bin"), again, nullptr).Ok());
    EXPECT_EQ(again.data, big);

    auto ftp = CreateFtpClient(Quick());
    ASSERT_TRUE(ftp->Connect({u"127.0.0.1", servers.FtpPort(), u"update", u"", true}).Ok());
    PieceSink fromFtp;
    Recorder fr;
    ASSERT_TRUE(ftp->RetrieveTo(u"p/big.bin", fromFtp, &fr).Ok());
    EXPECT_EQ(fromFtp.data, big);
    EXPECT_EQ(fr.begins, 1);
    EXPECT_EQ(fr.ends, 1);
    PieceSink ftpRefusing;
    // The refusal comes at the third piece, so the file must arrive in three or more.
    ftpRefusing.limit = 2;
    EXPECT_EQ(ftp->RetrieveTo(u"p/big.bin", ftpRefusing, nullptr).error, TransferError::Aborted);
    PieceSink missing;
    EXPECT_FALSE(ftp->RetrieveTo(u"p/none", missing, nullptr).Ok());
    EXPECT_EQ(missing.data, "");
}

// Looks through the list of files mapped into this process, which Linux keeps under /proc. The
// slash ties the match to the start of a file name. If the list cannot be opened, the loop does
// not run and the result is false.
bool CurlMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl") != std::string::npos) return true;
    return false;
}

// A program that links the transfers starts without libcurl and the
// libraries it brings; the first transfer opens it (every test here runs
// transfers through it). The check runs in a fresh copy of this program, as
// earlier tests of this process may have opened it.
TEST(CurlLibraryTest, NotOpenedAtStart) {
    // This style runs the program again for the death test; the default one only forks, and the
    // child would inherit a libcurl that is already mapped.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so the finding can only come back as its exit code: 1 if
    // libcurl is mapped, 0 if not.
    EXPECT_EXIT(std::exit(CurlMapped() ? 1 : 0), ::testing::ExitedWithCode(0), "");
}

// A libcurl that cannot be opened, or lacks a function the transfers call,
// is refused as a whole, with the reason.
TEST(CurlLibraryTest, MissingOrIncompleteLibrariesAreRefused) {
    // The first name cannot be opened at all. The second is zlib, which opens but has no curl
    // functions, so the error must name the missing function instead of the file.
    const struct {
        const char* soname;
        const char* reason;
    } cases[] = {
        {"libvelmora-no-such-curl.so.4", "libvelmora-no-such-curl.so.4"},
        {"libz.so.1", "curl_global_init is missing"},
    };
    for (const auto& c : cases) {
        const CurlLibrary library(c.soname);
        EXPECT_FALSE(library.Loaded()) << c.soname;
        EXPECT_NE(library.Error().find(c.reason), std::string::npos) << library.Error();
    }
    // The real library goes through the same constructor, which shows that the refusals above are
    // due to the libraries given.
    const CurlLibrary real(CurlLibrary::kSoname);
    EXPECT_TRUE(real.Loaded()) << real.Error();
}

TEST(Signatures, Sha256KnownAnswers) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A million bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The same digests piece by piece, in uneven pieces (empty ones too); the
// digest can be taken once.
TEST(Signatures, Sha256InPieces) {
    const std::string million(1000000, 'a');
    Sha256Stream stream;
    // `at` advances by the old step before the step grows: the pieces are 0, 1, 4, 13, 40 bytes
    // and so on, starting at 0, 0, 1, 5, 18. substr cuts the last one at the end of the text.
    for (std::size_t at = 0, step = 0; at < million.size(); at += step, step = step * 3 + 1)
        stream.Update(std::string_view(million).substr(at, step));
    const auto digest = stream.Final();
    ASSERT_TRUE(digest);
    EXPECT_EQ(Sha256DigestHex(*digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_FALSE(stream.Final());

    Sha256Stream nothing;
    const auto empty = nothing.Final();
    ASSERT_TRUE(empty);
    EXPECT_EQ(Sha256DigestHex(*empty), Sha256Hex(""));
}

TEST(Signatures, EcdsaVerification) {
    const test::KeyPair k = test::MakeKeyPair();
    const std::string message = "<DaneUpdate>manifest</DaneUpdate>";
    const std::string sig = publish::Sign(k.privatePem, message);
    EXPECT_TRUE(VerifyEcdsaP256Sha256(k.publicPem, message, sig));

    // The same key with CRLF line ends, as a text file from Windows has them, must still be
    // accepted.
    std::string crlf;
    for (char c : k.publicPem) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_TRUE(VerifyEcdsaP256Sha256(crlf, message, sig));

    std::string flipped = sig;
    // Changes a single bit and keeps the length, so the refusal cannot come from a size check.
    flipped[flipped.size() / 2] ^= 0x01;
    struct Case {
        const char* name;
        std::string key, message, sig;
    };
    // Each row alters one input of the combination accepted above, so a wrong acceptance points
    // straight to that input.
    const Case refused[] = {
        {"changed message", k.publicPem, message + " ", sig},
        {"other key", test::MakeKeyPair().publicPem, message, sig},
        {"other curve", test::MakeKeyPair("P-384").publicPem, message, sig},
        {"flipped bit", k.publicPem, message, flipped},
        {"truncated", k.publicPem, message, sig.substr(0, sig.size() - 1)},
        {"empty signature", k.publicPem, message, ""},
        {"garbage key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", message, sig},
        {"private key as key", k.privatePem, message, sig},
        {"no key", "", message, sig},
    };
    for (const Case& c : refused) EXPECT_FALSE(VerifyEcdsaP256Sha256(c.key, c.message, c.sig)) << c.name;
}

} // namespace
} // namespace velmora::platform
