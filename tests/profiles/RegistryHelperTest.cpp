// Multi-string values read and written through the registry helper.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Error.h"
#include "platform/RegFileStore.h"
#include "profiles/TRegistryHelper.h"
#include "support/TestSupport.h"
#include "xml/TzuXMLText.h"

namespace velmora {
namespace {

using platform::RegFileStore;
using Bytes = std::vector<std::uint8_t>;

Bytes Units(std::u16string_view text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// One key holding any bytes under any type, as the Windows registry does:
// the file store refuses multi-strings it could not read back whole, and
// the helper's reading of such values is what is tested here.
struct AnyBytesKey : platform::IRegistryKey {
    std::uint32_t type = 0;
    std::optional<Bytes> data;
    std::optional<std::uint32_t> reported; // a size other than the data's
    std::optional<platform::RegValueInfo> QueryValue(std::u16string_view) override {
        if (!data) return std::nullopt;
        return platform::RegValueInfo{type, reported.value_or(static_cast<std::uint32_t>(data->size()))};
    }
    std::optional<Bytes> ReadValue(std::u16string_view) override { return data; }
    // Pieces of this many bytes (the last one shorter); 0: all in one.
    std::size_t piece = 0;
    bool UseValueInPieces(std::u16string_view name,
                          const std::function<void(std::span<const std::uint8_t>)>& use) override {
        if (piece == 0 || !data) return IRegistryKey::UseValueInPieces(name, use);
        for (std::size_t at = 0; at < data->size(); at += piece)
            use(std::span<const std::uint8_t>(*data).subspan(at, std::min(piece, data->size() - at)));
        return true;
    }
    bool WriteValue(std::u16string_view, std::uint32_t t, const std::uint8_t* d, std::size_t size) override {
        type = t;
        data = Bytes(d, d + size);
        return true;
    }
};

TEST(TRegistryHelper, ReadMultiStringScansEveryUnit) {
    struct Case {
        const char* what;
        Bytes data;
        std::uint32_t type;
        bool result;
        std::vector<std::u16string> list;
        bool narrow = true; // the joined text kept in the code page
    };
    auto u = [](std::u16string_view s) { return Units(s); };
    const std::vector<Case> cases = {
        {"two strings", u(std::u16string(u"ab\0c\0\0", 6)), platform::RegMultiString, true, {u"ab", u"c"}},
        {"empty strings skipped",
         u(std::u16string(u"\0a\0\0\0b\0\0", 8)),
         platform::RegMultiString,
         true,
         {u"a", u"b"}},
        {"strings after a double NUL", u(std::u16string(u"a\0\0b\0", 5)), platform::RegMultiString, true, {u"a", u"b"}},
        {"last string without NUL dropped", u(std::u16string(u"a\0bc", 4)), platform::RegMultiString, true, {u"a"}},
        {"odd byte count",
         [&] {
             Bytes b = u(std::u16string(u"a\0", 2));
             b.push_back(0x42);
             return b;
         }(),
         platform::RegMultiString,
         true,
         {u"a"}},
        {"empty list", {0, 0}, platform::RegMultiString, true, {}},
        {"binary value", u(std::u16string(u"x\0", 2)), platform::RegBinary, true, {u"x"}},
        {"unmapped type", u(std::u16string(u"y\0", 2)), 0x20, true, {u"y"}},
        {"value of size 0", {}, platform::RegMultiString, false, {}},
        // Units with one zero byte are no NUL, wherever they stand in a word
        // the scan passes over at once.
        {"zero bytes that are no NUL",
         u(std::u16string(u"\u0100\u0001xyz\u0100\0\u0001\0\0", 10)),
         platform::RegMultiString,
         true,
         {u"\u0100\u0001xyz\u0100", u"\u0001"},
         false},
        {"letters of the code page",
         u(std::u16string(u"za\u017c\u00f3\u0142\u0107\0\u20ac\u0081\u00a0\0\0", 11)),
         platform::RegMultiString,
         true,
         {u"za\u017c\u00f3\u0142\u0107", u"\u20ac\u0081\u00a0"}},
        {"a character beyond the code page after some that are in it",
         u(std::u16string(u"ab\0c\u0142\u4e2dd\0e\0\0", 10)),
         platform::RegMultiString,
         true,
         {u"ab", u"c\u0142\u4e2dd", u"e"},
         false},
        {"NULs at every place of a word",
         u(std::u16string(u"abcdefg\0h\0ij\0klm\0nopq\0\0", 23)),
         platform::RegMultiString,
         true,
         {u"abcdefg", u"h", u"ij", u"klm", u"nopq"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AnyBytesKey key;
        ASSERT_TRUE(key.WriteValue(u"v", c.type, c.data.data(), c.data.size()));
        std::vector<std::u16string> list{u"before"};
        EXPECT_EQ(TRegistryHelper(key).ReadMultiString(u"v", list), c.result);
        std::vector<std::u16string> expected{u"before"};
        expected.insert(expected.end(), c.list.begin(), c.list.end());
        EXPECT_EQ(list, expected);

        // The joined reading holds the same strings at the places it gives,
        // however the store cuts the data into pieces (within units too).
        for (std::size_t piece : {0, 1, 2, 3, 5}) {
            SCOPED_TRACE(piece);
            key.piece = piece;
            TTekstZlaczony joined(u">");
            std::vector<TRegistryHelper::Miejsce> places;
            EXPECT_EQ(TRegistryHelper(key).ReadMultiStringJoined(u"v", u"\r\n", joined, places), c.result);
            std::u16string rebuilt = u">";
            std::vector<std::u16string> strings;
            for (const auto& p : places) {
                strings.push_back(joined.Szeroki(p.od, p.dlugosc));
                rebuilt += strings.back() + u"\r\n";
            }
            EXPECT_EQ(strings, c.list);
            EXPECT_EQ(joined.Szeroki(), rebuilt);
            EXPECT_EQ(joined.Waski(), c.narrow);
        }
    }
}

// A value that grew between the question for its size and its reading is
// read as far as the size it reported.
TEST(TRegistryHelper, TheReportedSizeBoundsWhatIsRead) {
    AnyBytesKey key;
    const Bytes data = Units(std::u16string(u"ab\0cd\0\0", 7));
    ASSERT_TRUE(key.WriteValue(u"v", platform::RegMultiString, data.data(), data.size()));
    key.reported = 7; // "ab", its NUL and half of "c"
    std::vector<std::u16string> list;
    EXPECT_TRUE(TRegistryHelper(key).ReadMultiString(u"v", list));
    EXPECT_EQ(list, std::vector<std::u16string>{u"ab"});
    for (std::size_t piece : {0, 1, 3}) {
        key.piece = piece;
        TTekstZlaczony joined;
        std::vector<TRegistryHelper::Miejsce> places;
        EXPECT_TRUE(TRegistryHelper(key).ReadMultiStringJoined(u"v", u"\r\n", joined, places));
        EXPECT_EQ(joined.Szeroki(), u"ab\r\n") << piece;
        EXPECT_EQ(places.size(), 1u);
    }
}

TEST(TRegistryHelper, ReadMultiStringErrors) {
    test::TempDir dir;
    RegFileStore store(dir / "r.reg");
    auto key = store.CreateKey(u"K");
    const Bytes text = Units(std::u16string(u"a\0", 2));
    for (std::uint32_t type : {platform::RegString, platform::RegExpandString, platform::RegDword}) {
        ASSERT_TRUE(key->WriteValue(u"v", type, text.data(), text.size()));
        std::vector<std::u16string> list;
        try {
            TRegistryHelper(*key).ReadMultiString(u"v", list);
            ADD_FAILURE() << "no error for type " << type;
        } catch (const Error& e) {
            EXPECT_EQ(e.Message(), u"Invalid data type for 'v'");
        }
        EXPECT_TRUE(list.empty());
    }
    std::vector<std::u16string> list;
    EXPECT_FALSE(TRegistryHelper(*key).ReadMultiString(u"missing", list));
}

// Joined while the store reads its file, the strings are those the key
// gives; a wrong type or a damaged file raises the error after pieces came,
// and the text is as it was.
TEST(TRegistryHelper, JoinedAsTheFileIsReadOrLeftAsItWas) {
    test::TempDir dir;
    const auto file = dir / "r.reg";
    std::vector<std::u16string> strings;
    for (int i = 0; i < 200; ++i) strings.push_back(std::u16string(400 + i, static_cast<char16_t>(u'a' + i % 26)));
    Bytes data;
    for (const auto& t : strings) {
        const Bytes b = Units(t);
        data.insert(data.end(), b.begin(), b.end());
        data.push_back(0);
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(0);
    {
        RegFileStore store(file);
        ASSERT_TRUE(store.CreateKey(u"K")->WriteValue(u"v", platform::RegMultiString, data.data(), data.size()));
    }
    TTekstZlaczony joined(u">");
    std::vector<TRegistryHelper::Miejsce> places;
    RegFileStore fresh(file);
    ASSERT_TRUE(TRegistryHelper::OpenKeyJoined(fresh, u"K", u"v", u"\r\n", joined, places));
    std::u16string expected = u">";
    for (const auto& t : strings) expected += t + u"\r\n";
    EXPECT_EQ(joined.Szeroki(), expected);
    EXPECT_EQ(places.size(), strings.size());
    EXPECT_FALSE(TRegistryHelper::OpenKeyJoined(fresh, u"Missing", u"v", u"\r\n", joined, places));

    const std::string bytes = test::ReadFileBytes(file);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        if (damaged) {
            test::WriteFileBytes(file, bytes + std::string("b\0r\0o\0k\0e\0n\0\r\0\n\0", 16));
        } else {
            RegFileStore store(file);
            ASSERT_TRUE(store.CreateKey(u"K")->WriteValue(u"v", platform::RegString, data.data(), data.size()));
        }
        joined = TTekstZlaczony(u">");
        places.clear();
        RegFileStore store(file);
        try {
            TRegistryHelper::OpenKeyJoined(store, u"K", u"v", u"\r\n", joined, places);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            if (!damaged) {
                EXPECT_EQ(e.Message(), u"Invalid data type for 'v'");
            }
        }
        EXPECT_EQ(joined.Szeroki(), u">");
        EXPECT_TRUE(places.empty());
    }
}

// What the joining makes final as the file is read is what the finished
// text begins with: it stays so until the text is cut or moved (the reader
// is held off then), also when strings too short for the room reserved make
// the text move, or when a later line of the file replaces the value.
TEST(TRegistryHelper, TheTextMadeFinalAsItGrowsBeginsTheFinishedText) {
    struct Czytelnik : TRegistryHelper::ICzytelnikZlaczenia {
        std::mutex mutex;
        std::vector<std::u16string> gotowe; // since the last cut or move
        int wstrzymania = 0;
        void Gotowe(std::string_view bajty) override { gotowe.push_back(Cp1250ToUtf16(bajty)); }
        void Gotowe(std::u16string_view znaki) override { gotowe.emplace_back(znaki); }
        std::unique_lock<std::mutex> Wstrzymaj() override {
            ++wstrzymania;
            gotowe.clear();
            return std::unique_lock<std::mutex>(mutex);
        }
    };
    // `beyond`: the string of that number holds a character the code page
    // cannot.
    auto multiString = [](int count, int length, int beyond = -1) {
        Bytes data;
        for (int i = 0; i < count; ++i) {
            std::u16string text(static_cast<std::size_t>(length), static_cast<char16_t>(u'a' + i % 26));
            if (i == beyond) text[text.size() / 2] = u'\u4e2d';
            const Bytes b = Units(text);
            data.insert(data.end(), b.begin(), b.end());
            data.push_back(0);
            data.push_back(0);
        }
        data.push_back(0);
        data.push_back(0);
        return data;
    };
    test::TempDir dir;
    const auto file = dir / "r.reg";
    auto write = [&](const Bytes& data) {
        RegFileStore store(file);
        ASSERT_TRUE(store.CreateKey(u"K")->WriteValue(u"v", platform::RegMultiString, data.data(), data.size()));
    };
    const struct {
        const char* what;
        Bytes data;
        std::optional<Bytes> replacedBy;
        bool moves;
    } cases[] = {
        {"long strings", multiString(300, 500), std::nullopt, false},
        {"strings too short for the room", multiString(40000, 2), std::nullopt, true},
        {"a later line replaces the value", multiString(100, 900), multiString(150, 700), false},
        {"a character beyond the code page", multiString(300, 500, 200), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.data);
        std::u16string expected;
        for (const Bytes* data : {&c.data, c.replacedBy ? &*c.replacedBy : nullptr}) {
            if (!data) continue;
            if (data != &c.data) {
                // The second value's line goes after the first one's.
                const std::string first = test::ReadFileBytes(file);
                write(*data);
                const std::string second = test::ReadFileBytes(file);
                const std::size_t value = second.find(std::string("\"\0v\0\"\0", 6));
                ASSERT_NE(value, std::string::npos);
                test::WriteFileBytes(file, first + second.substr(value));
            }
            expected.clear();
            for (std::size_t i = 0; i + 1 < data->size(); i += 2) {
                const char16_t u = static_cast<char16_t>((*data)[i] | ((*data)[i + 1] << 8));
                if (u == 0 && !expected.empty() && expected.back() != u'\n') expected += u"\r\n";
                if (u != 0) expected += u;
            }
        }
        Czytelnik czytelnik;
        TTekstZlaczony joined;
        std::vector<TRegistryHelper::Miejsce> places;
        RegFileStore fresh(file);
        ASSERT_TRUE(TRegistryHelper::OpenKeyJoined(fresh, u"K", u"v", u"\r\n", joined, places, &czytelnik));
        const std::u16string whole = joined.Szeroki();
        EXPECT_EQ(whole, expected);
        ASSERT_FALSE(czytelnik.gotowe.empty());
        EXPECT_EQ(czytelnik.gotowe.back(), whole);
        for (const auto& g : czytelnik.gotowe) EXPECT_EQ(whole.compare(0, g.size(), g), 0);
        EXPECT_EQ(czytelnik.wstrzymania == (c.replacedBy ? 2 : 1), !c.moves) << czytelnik.wstrzymania;
    }
}

TEST(TRegistryHelper, WriteMultiStringLayout) {
    test::TempDir dir;
    RegFileStore store(dir / "r.reg");
    auto key = store.CreateKey(u"K");
    TRegistryHelper helper(*key);

    ASSERT_TRUE(helper.WriteMultiString(u"empty", {}));
    EXPECT_EQ(key->QueryValue(u"empty")->type, platform::RegMultiString);
    EXPECT_EQ(*key->ReadValue(u"empty"), (Bytes{0, 0}));

    ASSERT_TRUE(helper.WriteMultiString(u"items", {u"a", u"", u"\u0105"}));
    EXPECT_EQ(*key->ReadValue(u"items"), Units(std::u16string(u"a\0\0\u0105\0\0", 6)));
}

} // namespace
} // namespace velmora
