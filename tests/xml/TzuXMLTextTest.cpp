// Escaping, typed values, name comparison and the 8-bit code page.

#include <gtest/gtest.h>

#include "XmlTestUtil.h"
#include "xml/TzuXMLText.h"

namespace velmora {
namespace {

using test::DecimalSeparatorScope;

TEST(XmlEscape, EscapesMarkupQuotesAndControlCodes) {
    struct Case {
        std::u16string text;
        std::u16string escaped;
    };
    const Case cases[] = {
        {u"<&\"", u"&lt;&amp;&quot;"},
        {u"a>b'c", u"a&gt;b&apos;c"},
        {u"&apos;", u"&amp;apos;"}, // an entity in the text is text
        {u"x\r\ny", u"x&#13;&#10;y"},
        {u"\t", u"&#9;"},
        {u"\x1F\x01", u"&#31;&#1;"},
        {u" \x7F\u017C", u" \x7F\u017C"}, // blank, DEL and ż stay
        {u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XMLEscape(c.text), c.escaped) << Utf16ToUtf8(c.text);
        EXPECT_EQ(XMLUnescape(c.escaped), c.text) << Utf16ToUtf8(c.escaped);
    }
}

TEST(XmlEscape, UnescapesEntitiesAndCharacterReferencesAmpLast) {
    struct Case {
        std::u16string raw;
        std::u16string text;
    };
    const Case cases[] = {
        {u"&QUOT;&Lt;&gT;&APOS;&AMP;", u"\"<>'&"}, // letter case does not matter
        {u"&amp;lt;", u"&lt;"},                    // "&amp;" last: no double unescape
        {u"&nbsp;&;&", u"&nbsp;&;&"},
        {u"&#10;&#31;", u"\n\x1F"},
        // Every character reference, as other writers put them in values.
        {u"&#39;&#x27;&#X27;&#0039;&#x0027;", u"'''''"},
        {u"&#233;&#x41;&#09;&#32;&#xe9;&#XE9;", u"\u00E9A\t \u00E9\u00E9"},
        {u"&#128512;&#x10FFFF;&#xFFFD;", u"\U0001F600\U0010FFFF\uFFFD"},
        {u"&amp;#39;&#38;#39;", u"&#39;&#39;"}, // a decoded "&" starts nothing
        // References to no character, and broken ones, stay text.
        {u"&#0;&#x0;&#xD800;&#57343;&#x110000;&#1114112;", u"&#0;&#x0;&#xD800;&#57343;&#x110000;&#1114112;"},
        {u"&#;&#x;&#12a;&#x1g;&# 1;&#1", u"&#;&#x;&#12a;&#x1g;&# 1;&#1"},
        {u"&#99999999999999999999;", u"&#99999999999999999999;"},
    };
    for (const auto& c : cases) EXPECT_EQ(XMLUnescape(c.raw), c.text) << Utf16ToUtf8(c.raw);
}

TEST(XmlTypedValues, BooleanForms) {
    struct Case {
        std::u16string raw;
        bool df;
        bool expected;
    };
    const Case cases[] = {
        {u"true", false, true},  {u"T", false, true},   {u"t", false, true}, {u"1", false, true},
        {u"FALSE", true, false}, {u"f", true, false},   {u"0", true, false}, {u"Yes", false, false},
        {u"Yes", true, true},    {u" T", false, false}, {u"", true, true},   {u"2", true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(TextToBool(c.raw, c.df), c.expected) << Utf16ToUtf8(c.raw);
    EXPECT_EQ(BoolToText(true), u"T");
    EXPECT_EQ(BoolToText(false), u"F");
}

TEST(XmlTypedValues, IntegersReadOnlyIn32BitRange) {
    struct Case {
        std::u16string raw;
        std::int64_t df;
        std::int64_t expected;
    };
    const Case cases[] = {
        {u"-2147483648", 7, -2147483648LL},
        {u"2147483647", 7, 2147483647LL},
        {u"+12", 7, 12},
        {u"2147483648", 7, 7},
        {u"12a", 7, 7},
        {u"", 7, 7},
        {u"-", 7, 7},
        {u" 1", 7, 7},
        {u"99999999999999999999", 7, 7},
        // The default itself is cut to 32 bits.
        {u"x", 0x100000005LL, 5},
        {u"x", 0xFFFFFFFFLL, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(TextToInt(c.raw, c.df), c.expected) << Utf16ToUtf8(c.raw);
    EXPECT_EQ(IntToText(-42), u"-42");
    EXPECT_EQ(IntToText(5000000000LL), u"5000000000"); // written, but does not read back
    EXPECT_EQ(TextToInt(IntToText(5000000000LL), 0), 0);
}

TEST(XmlTypedValues, FloatsFollowTheDecimalSeparator) {
    for (char16_t sep : {u',', u'.'}) {
        DecimalSeparatorScope scope(sep);
        SCOPED_TRACE(static_cast<char>(sep));
        EXPECT_EQ(DecimalSeparator(), sep);
        EXPECT_DOUBLE_EQ(TextToExt(u"3.5", 0), 3.5);
        EXPECT_DOUBLE_EQ(TextToExt(u"3,5", 0), 3.5);
        EXPECT_DOUBLE_EQ(TextToExt(u"-1e3", 0), -1000);
        EXPECT_DOUBLE_EQ(TextToExt(u"abc", 9.25), 9.25);
        EXPECT_DOUBLE_EQ(TextToExt(u"", 9.25), 9.25);
        EXPECT_DOUBLE_EQ(TextToExt(u"1.2.3", 9.25), 9.25);
        EXPECT_DOUBLE_EQ(TextToExt(u"inf", 9.25), 9.25);
        std::u16string three5 = sep == u',' ? u"3,5" : u"3.5";
        EXPECT_EQ(ExtToText(3.5), three5);
        EXPECT_EQ(ExtToText(2), u"2");
        // 15 significant digits: 0.1 + 0.2 prints as 0.3.
        EXPECT_EQ(ExtToText(0.1 + 0.2), sep == u',' ? u"0,3" : u"0.3");
        EXPECT_DOUBLE_EQ(TextToExt(ExtToText(1234.5678), 0), 1234.5678);
    }
}

TEST(XmlNames, CompareWithUnicodeUpperCase) {
    struct Case {
        std::u16string a;
        std::u16string b;
        bool same;
    };
    const Case cases[] = {
        {u"profile", u"PROFILE", true},
        {u"\u017C\u00F3\u0142w", u"\u017B\u00D3\u0141W", true}, // żółw / ŻÓŁW
        {u"\u0105\u0119\u015B\u0107\u017A\u0144", u"\u0104\u0118\u015A\u0106\u0179\u0143", true},
        {u"\u0430\u0431", u"\u0410\u0411", true}, // Cyrillic
        {u"a", u"a ", false},                     // nothing is trimmed
        {u"a", u"b", false},
        {u"", u"", true},
        {u"[", u"{", false}, // not an ASCII case pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameName(c.a, c.b), c.same) << Utf16ToUtf8(c.a) << " / " << Utf16ToUtf8(c.b);
        EXPECT_EQ(SameName(c.b, c.a), c.same);
    }
    EXPECT_EQ(UpperName(u"za\u017C\u00F3\u0142\u0107"), u"ZA\u017B\u00D3\u0141\u0106");
}

TEST(XmlByteBlocks, FoundWhereTheMarkerBeginsFromAnyPlace) {
    // Markers at the edges of the eight- and sixteen-character steps, a "&" without "<"
    // before it, and "<" and "&" split by the starting place.
    std::u16string longer(40, u'x');
    longer.replace(7, 2, u"<&");
    longer.replace(15, 1, u"&");
    longer.replace(23, 2, u"<&");
    longer.replace(38, 2, u"<&");
    const std::u16string texts[] = {u"", u"<", u"&", u"<&", u"&<&", u"a<b&c", u"<<&&", longer};
    for (const std::u16string& text : texts) {
        const std::string narrow = Utf16ToCp1250(text);
        for (std::size_t from = 0; from <= text.size() + 1; ++from) {
            EXPECT_EQ(FindByteBlock(text, from), std::u16string_view(text).find(u"<&", from))
                << Utf16ToUtf8(text) << " from " << from;
            EXPECT_EQ(FindByteBlock(narrow, from), std::string_view(narrow).find("<&", from))
                << narrow << " from " << from;
        }
    }
}

TEST(XmlCodePage, Windows1250BothWays) {
    const std::string bytes = "Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9 ja\x9F\xF1 \x80";
    const std::u16string text = u"Zażółć gęślą jaźń €";
    EXPECT_EQ(Cp1250ToUtf16(bytes), text);
    EXPECT_EQ(Utf16ToCp1250(text), bytes);
    // What the code page cannot hold becomes "?".
    EXPECT_EQ(Utf16ToCp1250(u"\u00E0\u4E2D\u00E4"), "??\xE4");

    // Long texts go through the block-wise path: special characters at block
    // edges and in the tail must come out the same.
    for (std::size_t at : {0u, 7u, 8u, 15u, 16u, 31u, 32u, 47u, 98u, 99u}) {
        std::string bytes8(100, 'a');
        std::u16string text16(100, u'a');
        bytes8[at] = '\xBF'; // ż
        text16[at] = u'\u017C';
        EXPECT_EQ(Cp1250ToUtf16(bytes8), text16) << at;
        EXPECT_EQ(Utf16ToCp1250(text16), bytes8) << at;
        text16[at] = u'\u4E2D'; // not in the code page
        bytes8[at] = '?';
        EXPECT_EQ(Utf16ToCp1250(text16), bytes8) << at;
        text16[at] = u'\u0100'; // Ā: not in the code page, low byte 0
        EXPECT_EQ(Utf16ToCp1250(text16), bytes8) << at;
    }
    EXPECT_EQ(Utf16ToCp1250(std::u16string(64, u'z')), std::string(64, 'z'));
}

// The exact narrowing of UTF-16 LE units: every character of the code page
// at every place of texts long and short gives its byte; one it cannot hold
// (also one whose low byte is a byte of the code page) gives false.
TEST(XmlCodePage, ExactNarrowingTakesOnlyTheCodePage) {
    auto le = [](std::u16string_view text) {
        std::string bytes;
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return bytes;
    };
    auto narrow = [&](std::u16string_view text, std::string& out) {
        const std::string bytes = le(text);
        out.assign(text.size(), '\0');
        return Utf16LeToCp1250Exact(reinterpret_cast<const unsigned char*>(bytes.data()), text.size(), out.data());
    };
    const auto& units = Cp1250Units();
    std::string out;
    for (std::size_t length : {1u, 15u, 16u, 17u, 40u}) {
        for (std::size_t at = 0; at < length; ++at) {
            for (std::size_t b = 0; b < 256; ++b) {
                std::u16string text(length, u'a');
                text[at] = units[b];
                std::string expected(length, 'a');
                expected[at] = static_cast<char>(b);
                ASSERT_TRUE(narrow(text, out)) << length << " " << at << " " << b;
                EXPECT_EQ(out, expected) << length << " " << at << " " << b;
            }
            for (char16_t outside : {u'\u0100', u'\u01B3', u'\u00FF', u'\u0080', u'\u4E2D', u'\uFFFF'}) {
                std::u16string text(length, u'\u0142');
                text[at] = outside;
                EXPECT_FALSE(narrow(text, out)) << length << " " << at << " " << static_cast<int>(outside);
            }
        }
    }
    EXPECT_TRUE(narrow(u"", out));
}

} // namespace
} // namespace velmora
