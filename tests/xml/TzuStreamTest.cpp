// The byte streams that documents read from and write to.

#include <gtest/gtest.h>

#include "XmlTestUtil.h"
#include "base/Error.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

TEST(XmlStream, MemoryStreamPositionsAndGaps) {
    TzuMemoryStream s;
    s.Write("abc");
    EXPECT_EQ(s.Position(), 3);
    s.SetPosition(1);
    s.Write("XYZW"); // overwrites and extends
    EXPECT_EQ(s.Data(), "aXYZW");
    s.SetPosition(7);
    EXPECT_EQ(s.Size(), 5); // moving past the end writes nothing yet
    // Writing at 7 with five bytes stored fills offsets 5 and 6 with zeros, which makes eight
    // bytes.
    s.Write("!");
    // The length is passed because the string would otherwise end at the first NUL of the literal.
    EXPECT_EQ(s.Data(), std::string("aXYZW\0\0!", 8));
    s.SetPosition(2);
    char buf[16];
    EXPECT_EQ(s.Read(buf, sizeof buf), 6u);
    EXPECT_EQ(s.Read(buf, sizeof buf), 0u);
    s.SetPosition(100);
    EXPECT_EQ(s.Read(buf, 1), 0u);
    s.SetPosition(1);
    EXPECT_EQ(s.ReadRest(), std::string("XYZW\0\0!", 7));
    // ReadRest left the position at 8, so cutting the stream to two bytes has to pull it back to
    // the new end.
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Release(), "aX");
    EXPECT_TRUE(s.Empty());
}

TEST(XmlStream, FileStreamReadsWritesAndReportsErrors) {
    test::TempDir dir;
    const std::u16string name = PathToU16(dir.Path()) + u"/zażółć.bin";
    {
        // The inner scope closes this stream before the file is opened for reading.
        TzuFileStream out(name, TzuFileStream::Mode::Create);
        out.Write("hello world");
        EXPECT_EQ(out.Size(), 11);
        // Writing inside the file replaces one byte and cuts nothing off: the reader below still
        // finds 11 bytes.
        out.SetPosition(6);
        out.Write("W");
        out.Flush();
    }
    TzuFileStream in(name, TzuFileStream::Mode::OpenRead);
    EXPECT_EQ(in.Size(), 11);
    in.SetPosition(6);
    EXPECT_EQ(in.ReadRest(), "World");
    EXPECT_EQ(in.Position(), 11);
    char c;
    EXPECT_EQ(in.Read(&c, 1), 0u);
    in.SetPosition(0);
    EXPECT_EQ(in.ReadRest(), "hello World");

    EXPECT_THROW(TzuFileStream(PathToU16(dir / "missing"), TzuFileStream::Mode::OpenRead), Error);
    // Create makes the file but not the folders above it.
    EXPECT_THROW(TzuFileStream(PathToU16(dir / "no" / "such" / "folder"), TzuFileStream::Mode::Create), Error);
}

} // namespace
} // namespace velmora
