/*
 * Checks enciphering of whole streams and of XML settings files built on it. A stream is
 * transformed in place and keeps its length, and a saved file must decipher to exactly the bytes
 * that the XML writer produces. The loading tests read into a fresh document and compare its
 * serialized bytes with those of the source, so a change to structure or values would show up.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Error.h"
#include "base/Utf.h"
#include "support/TestSupport.h"
#include "xml/TzuStream.h"
#include "xml/TzuXML.h"
#include "xml/cipher/TDiamond.h"
#include "xml/cipher/XMLEnciphered.h"

namespace velmora {
namespace {

TEST(DiamondStream, RoundTripWithTheSameKeyOnly) {
    const std::string plain = "\xFF\xFE<\0a\0>\0 some settings \x01\x02\x03";
    TzuMemoryStream s(plain);
    s.SetPosition(5); // the routines always start at the beginning
    DiamondEncryptStream(s, "klucz");
    ASSERT_EQ(s.Data().size(), plain.size());
    EXPECT_NE(s.Data(), plain);

    // Fixed start block: enciphering again gives the same bytes.
    TzuMemoryStream again(plain);
    DiamondEncryptStream(again, "klucz");
    EXPECT_EQ(again.Data(), s.Data());

    // A wrong key raises no error here: the result has the right size but other bytes, so a caller
    // cannot rely on an exception to notice it.
    TzuMemoryStream wrong(s.Data());
    DiamondDecryptStream(wrong, "inny");
    EXPECT_EQ(wrong.Data().size(), plain.size());
    EXPECT_NE(wrong.Data(), plain);

    // Deciphers s in place, so it has to come after the checks above that still use its enciphered
    // bytes.
    DiamondDecryptStream(s, "klucz");
    EXPECT_EQ(s.Data(), plain);
}

TEST(DiamondStream, EmptyStreamStaysEmpty) {
    TzuMemoryStream s;
    DiamondEncryptStream(s, "klucz");
    EXPECT_TRUE(s.Empty());
}

TEST(XMLEnciphered, FileHoldsTheWritersBytesEnciphered) {
    test::TempDir dir;
    const std::u16string file = PathToU16(dir / "ustawienia.xml");
    TzuXML xml;
    xml.ByName(u"MainForm").ByName(u"FormPos").ByName(u"Width").SetValue(u"640");
    const std::string plain = xml.SaveToBytes();

    SaveXMLEnciphered(xml, file, "klucz");
    const std::string onDisk = test::ReadFileBytes(dir / "ustawienia.xml");
    // Equal sizes show that nothing, such as a header or padding, is added to the file.
    ASSERT_EQ(onDisk.size(), plain.size());
    TzuMemoryStream check(onDisk);
    DiamondDecryptStream(check, "klucz");
    EXPECT_EQ(check.Data(), plain);

    TzuXML back;
    LoadXMLEnciphered(back, file, "klucz");
    const TzuXMLNode* width = back.MainNode().NodeByPath(u"MainForm\\FormPos\\Width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->Value(), u"640");
    EXPECT_EQ(back.SaveToBytes(), plain);
}

TEST(XMLEnciphered, MissingFileChangesNothingAndAMissingFolderThrows) {
    test::TempDir dir;
    TzuXML xml;
    xml.ByName(u"keep");
    LoadXMLEnciphered(xml, PathToU16(dir / "none.xml"), "klucz");
    // The node added before the load is still there, so a missing file does not clear the
    // document.
    EXPECT_EQ(xml.Count(), 1);
    EXPECT_THROW(SaveXMLEnciphered(xml, PathToU16(dir / "no" / "such.xml"), "klucz"), Error);
}

TEST(XMLEnciphered, RealProfilesSurviveTheRoundTrip) {
    const auto profiles = test::CorpusProfiles();
    if (profiles.empty()) {
        // Without the corpus the test is reported as skipped, not failed.
        GTEST_SKIP() << "corpus of real profiles not available";
    }
    test::TempDir dir;
    const std::u16string file = PathToU16(dir / "profil.bin");
    // Every fifth profile: each one keys the cipher twice, which is slow
    // under the sanitizers, and a handful covers the shapes the corpus has.
    for (std::size_t i = 0; i < profiles.size(); i += 5) {
        const auto& path = profiles[i];
        TzuXML plain;
        plain.LoadFromFile(PathToU16(path));
        // The reference is the writer's own output, not the profile's raw bytes, so layout
        // differences in the source file do not count as errors.
        const std::string expected = plain.SaveToBytes();

        SaveXMLEnciphered(plain, file, "klucz");
        // The same file is written on every pass, so the size check would also catch bytes left
        // over from a longer profile before it.
        EXPECT_EQ(test::ReadFileBytes(dir / "profil.bin").size(), expected.size()) << path;
        TzuXML back;
        LoadXMLEnciphered(back, file, "klucz");
        EXPECT_EQ(back.SaveToBytes(), expected) << path;
    }
}

} // namespace
} // namespace velmora
