// The download sink on its own: bytes as a transfer hands them over, plain or
// packed, to a temporary file that is kept only when asked.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/net/Signature.h"
#include "support/TestSupport.h"
#include "update/DownloadSink.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Packs data as one complete zlib stream at level 9. compressBound gives the worst-case length, so
// the buffer cannot be too small. The size variable works both ways: it goes in as the capacity
// and comes back as the length written, which the final resize cuts the string to.
std::string Deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// Hands `bytes` over in pieces of `piece` bytes, as a transfer does.
bool Feed(DownloadSink& sink, const std::string& bytes, std::size_t piece) {
    // substr clamps at the end, so the last piece may be shorter: 2500 bytes in pieces of 1000 go
    // over as 1000, 1000 and 500. The first refused Write ends the loop, and empty input makes no
    // Write call and counts as success.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (!sink.Write(std::string_view(bytes).substr(at, piece))) return false;
    }
    return true;
}

// The sink's files go to the temp folder; the tests give it one of its own.
class DownloadSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // The value is copied because the setenv below may invalidate the pointer getenv returned.
        // The separate flag tells an unset variable from one set to an empty string, so TearDown
        // can put back either state.
        m_oldTmp = old ? old : "";
        m_hadTmp = old != nullptr;
        ::setenv("TMPDIR", m_dir.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_hadTmp)
            ::setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    std::vector<fs::path> Files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(m_dir.Path())) out.push_back(e.path());
        return out;
    }

    // Constructed before SetUp and destroyed after TearDown, so TMPDIR does not point at this
    // folder any more when the object goes away.
    test::TempDir m_dir;
    std::string m_oldTmp;
    bool m_hadTmp = false;
};

TEST_F(DownloadSinkTest, PlainAndPackedContentArriveWithTheirDigest) {
    std::string content;
    for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 23);
    struct Case {
        const char* what;
        bool pack;
        std::string sent;
        std::size_t piece;
    };
    // The 1 << 20 piece is larger than the packed data, so that case is a single Write. The
    // byte-by-byte case makes the sink carry its inflate state across calls.
    const std::vector<Case> cases = {
        {"plain, one piece", false, content, content.size()},
        {"plain, small pieces", false, content, 1000},
        {"packed, one piece", true, Deflate(content), 1 << 20},
        {"packed, byte by byte", true, Deflate(content), 1},
        {"packed, trailing bytes ignored", true, Deflate(content) + "junk", 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadSink sink(c.pack);
        ASSERT_TRUE(Feed(sink, c.sent, c.piece));
        // Received counts bytes as they were sent, so it is the packed length, with the four bytes
        // of "junk" included in the last case. The digest below covers the unpacked content
        // instead.
        EXPECT_EQ(sink.Received(), c.sent.size());
        EXPECT_EQ(sink.Finish(), platform::Sha256Hex(content));
        // Keep returns the path of the file it kept, and the content is read from there. The test
        // deletes that file itself, so the empty folder after the loop shows that no other file
        // was left behind.
        const std::u16string kept = sink.Keep(PathToU16(m_dir / "absent-target"));
        EXPECT_EQ(test::ReadFileBytes(PathFromU16(kept)), content);
        fs::remove(PathFromU16(kept));
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(DownloadSinkTest, WhatIsNotKeptIsRemoved) {
    {
        DownloadSink sink(false);
        ASSERT_TRUE(sink.Write("part of a file"));
        // The temporary file already exists after the first Write. This sink then goes out of
        // scope without Finish, as an interrupted transfer would leave it.
        EXPECT_EQ(Files().size(), 1u);
    }
    {
        DownloadSink sink(false);
        ASSERT_TRUE(sink.Write("a whole file"));
        // Finish completes the content but does not keep it: without a call to Keep the file still
        // goes when the sink is destroyed.
        sink.Finish();
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(DownloadSinkTest, DamagedOrShortPacksFail) {
    const std::string pack = Deflate(std::string(5000, 'x'));
    {
        DownloadSink sink(true);
        std::string damaged = pack;
        // The low four bits of a zlib stream's first byte must be 8, the deflate method. Zero is
        // refused as soon as the header is read, so the error already shows in Write.
        damaged[0] = '\x00'; // no zlib header
        EXPECT_FALSE(sink.Write(damaged));
        EXPECT_FALSE(sink.Failure().empty());
        EXPECT_FALSE(sink.Write("more")); // the transfer stays stopped
        EXPECT_THROW(sink.Finish(), Error);
    }
    {
        DownloadSink sink(true);
        // Half a stream is valid as far as it goes, so Write succeeds and no failure is recorded.
        // The missing end can be noticed only in Finish.
        ASSERT_TRUE(sink.Write(pack.substr(0, pack.size() / 2)));
        EXPECT_TRUE(sink.Failure().empty());
        EXPECT_THROW(sink.Finish(), Error); // the stream never ended
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(DownloadSinkTest, KeptFilesGetThePermissionsOfTheirPlace) {
    // Joined from two parts because a hex escape takes every hex digit that follows: in one
    // literal, the E of ELF would become part of the escape.
    const std::string kElf = std::string(1, '\x7f') + "ELF";
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms usual = rw | fs::perms::group_read | fs::perms::others_read;
    const fs::perms run = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    test::WriteFileBytes(m_dir / "existing", "old");
    // Owner read and write plus group write (0620) differs from the 0644 and 0755 expected of new
    // files, so the last case can tell kept permissions from fresh ones. Its content is an ELF
    // header, yet no execute bits are expected: an existing target outweighs the content.
    fs::permissions(m_dir / "existing", rw | fs::perms::group_write, fs::perm_options::replace);
    struct Case {
        const char* what;
        std::string content;
        std::string target;
        fs::perms perms;
    };
    const std::vector<Case> cases = {
        {"a new file", "data", "new.txt", usual},
        {"a new program", kElf + " and more", "new-program", usual | run},
        {"a new script", "#!/bin/sh\n", "new-script", usual | run},
        {"a replaced file keeps its permissions", kElf, "existing", rw | fs::perms::group_write},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadSink sink(false);
        ASSERT_TRUE(sink.Write(c.content));
        sink.Finish();
        const std::u16string kept = sink.Keep(PathToU16(m_dir / c.target));
        EXPECT_EQ(fs::status(PathFromU16(kept)).permissions(), c.perms);
        fs::remove(PathFromU16(kept));
    }
}

} // namespace
} // namespace velmora
