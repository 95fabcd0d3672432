// Real slicer profiles and a profile of our own: every one loads, and saving
// and loading again gives the same tree, in both encodings.

#include <gtest/gtest.h>

#include "XmlTestUtil.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using test::Dump;

// The tree without its info node, which every save rewrites, and without
// the end-tag flags: "<a></a>" read from outside comes back as "<a/>".
std::string TreeWithoutInfo(TzuXML& doc) {
    doc.MainNode().Delete(doc.MainNode().FindIndex(u"xml", 0, nSpec, true));
    return Dump(doc.MainNode(), false);
}

void CheckProfile(const std::filesystem::path& path) {
    SCOPED_TRACE(path.filename().string());
    TzuXML doc;
    ASSERT_TRUE(doc.LoadFromFile(PathToU16(path)));
    EXPECT_FALSE(doc.Unicode()); // the slicer writes 8-bit text without a mark
    const TzuXMLNode* profile = doc.MainNode().FindChild(u"profile");
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(profile->HasEndTag());
    EXPECT_GT(profile->Count(), 10);
    // Profiles hold empty elements that must survive.
    doc.SetSaveEmptyNode(true);
    doc.SetSaveEmptyAttr(true);

    for (bool unicode : {true, false}) {
        SCOPED_TRACE(unicode ? "UTF-16" : "8-bit");
        doc.SetUnicode(unicode);
        const std::string bytes = doc.SaveToBytes();
        TzuXML back;
        ASSERT_TRUE(back.LoadFromBytes(bytes));
        EXPECT_EQ(back.Unicode(), unicode);
        back.SetSaveEmptyNode(true);
        back.SetSaveEmptyAttr(true);
        EXPECT_EQ(back.SaveToBytes(), bytes);

        TzuXML original;
        original.LoadFromFile(PathToU16(path));
        EXPECT_EQ(TreeWithoutInfo(back), TreeWithoutInfo(original));
    }
}

TEST(XmlCorpus, OwnProfileFixture) { CheckProfile(test::DataFile("xml/profile.fff")); }

TEST(XmlCorpus, EveryRealProfileLoadsAndRoundTrips) {
    const auto files = test::CorpusProfiles();
    if (files.empty()) GTEST_SKIP() << "profile corpus absent";
    for (const auto& file : files) CheckProfile(file);
}

} // namespace
} // namespace velmora
