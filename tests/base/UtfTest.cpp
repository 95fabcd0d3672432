#include <gtest/gtest.h>

#include <vector>

#include "base/Utf.h"

using namespace velmora;

TEST(Utf, RoundTripsPolishAndAstralText) {
    const std::u16string text = u"Zażółć gęślą jaźń \U0001F600";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
}

TEST(Utf, BrokenInputBecomesReplacementCharacter) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\xC3", u"\uFFFD"},                     // truncated sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
        bool whole = true;
        Utf8ToUtf16(c.in, whole);
        EXPECT_FALSE(whole) << c.in;
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // A U+FFFD written out in the text is text, not damage.
    bool whole = false;
    EXPECT_EQ(Utf8ToUtf16("a\xEF\xBF\xBD", whole), u"a\uFFFD");
    EXPECT_TRUE(whole);
}

TEST(Utf, ByteOrderMarks) {
    struct Case {
        std::string bytes;
        Bom bom;
        std::size_t size;
    } cases[] = {
        {"\xEF\xBB\xBF<a/>", Bom::Utf8, 3},
        {"\xFF\xFE<\0", Bom::Utf16Le, 2},
        {"\xFE\xFF\0<", Bom::Utf16Be, 2},
        {"\xEF\xBB", Bom::None, 0}, // a mark cut short is none
        {"\xFF", Bom::None, 0},
        {"", Bom::None, 0},
        {"<a/>", Bom::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(DetectBom(c.bytes), c.bom);
        EXPECT_EQ(BomSize(c.bom), c.size);
    }
}

TEST(Utf, Utf16BytesInBothOrdersIgnoreAnOddLastByte) {
    const std::string le("a\0\x05\x01=\xD8\x00\xDE!", 9); // a, U+0105, a surrogate pair, an odd byte
    EXPECT_EQ(Utf16LeToU16(le), u"a\u0105\U0001F600");
    const std::string be("\0a\x01\x05\xD8=\xDE\x00!", 9);
    EXPECT_EQ(Utf16BeToU16(be), u"a\u0105\U0001F600");
    EXPECT_EQ(Utf16LeToU16(""), u"");
    EXPECT_EQ(Utf16BeToU16("x"), u"");
}

TEST(Utf, AsciiUpperLeavesEverythingButAToZ) {
    EXPECT_EQ(AsciiUpper(u"azAZ09`{\u0105\u00E9\u017C ß"), u"AZAZ09`{\u0105\u00E9\u017C ß");
    EXPECT_EQ(AsciiUpper(u'q'), u'Q');
    EXPECT_EQ(AsciiUpper(u'@'), u'@');
}

// The first NUL unit at every place of texts longer and shorter than the
// search's steps, searched from every start; zero bytes that straddle two
// units, or fill only one half of a unit, are no NUL.
TEST(Utf, FindNulUnitFindsTheFirstWholeNulUnit) {
    for (std::size_t units : {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 50u}) {
        // Every unit 0x0100 or 0x0001: half of it zero, the other half not,
        // and one unit's high zero byte next to the following unit's low one.
        std::vector<unsigned char> text(2 * units + 1);
        for (std::size_t i = 0; i < units; ++i) {
            text[2 * i] = i % 2 == 0 ? 0x00 : 0x01;
            text[2 * i + 1] = i % 2 == 0 ? 0x01 : 0x00;
        }
        for (std::size_t from = 0; from <= units; ++from)
            EXPECT_EQ(FindNulUnit(text.data(), from, units), units) << units << " " << from;
        for (std::size_t nul = 0; nul < units; ++nul) {
            std::vector<unsigned char> withNul = text;
            withNul[2 * nul] = withNul[2 * nul + 1] = 0;
            for (std::size_t from = 0; from <= units; ++from)
                EXPECT_EQ(FindNulUnit(withNul.data(), from, units), from <= nul ? nul : units)
                    << units << " " << nul << " " << from;
        }
    }
}
