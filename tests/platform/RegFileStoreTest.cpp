// The registry file store: regedit's export format, read and written.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/FileSystem.h"
#include "platform/RegFileStore.h"
#include "platform/StoreLock.h"
#include "support/TestSupport.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::RegDocument;
using platform::RegFileStore;
using Bytes = std::vector<std::uint8_t>;

// Given without its root: the store itself puts HKEY_CURRENT_USER in front, as the section lines
// it writes show. RegDocument's own methods want the full path.
constexpr std::u16string_view kS3DKey = u"Software\\Simplify3D\\S3D-Software\\FFFWindow";

// Builds a file as regedit saves it: the byte-order mark FF FE, then each unit with its low byte
// first, so U+0105 becomes 05 01. A character beyond U+FFFF simply passes as its two units.
std::string Utf16File(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// The same byte order as Utf16File but without the mark, as string data lies in a value. No NUL is
// added: a caller who wants a terminated string appends it.
Bytes Units(std::u16string_view text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// A multi-string value's bytes: each text with its NUL, then one more NUL.
Bytes MultiString(const std::vector<std::u16string>& texts) {
    // {"A"} becomes 41 00 00 00 00 00: the letter, its NUL and the NUL that ends the list. An
    // empty list is that last NUL alone.
    std::u16string joined;
    for (const auto& t : texts) joined += t + u'\0';
    return Units(joined + u'\0');
}

// Tests write to the store, so they work on a copy and leave the shared data file as it is for the
// others.
fs::path CopyOfExport(const test::TempDir& dir) {
    fs::path file = dir / "store.reg";
    test::WriteFileBytes(file, test::ReadFileBytes(test::DataFile("profiles/regedit_export.reg")));
    return file;
}

// The names come in no particular order. That is enough where one entry is expected; a test that
// expects several must sort them first.
std::vector<std::string> FolderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// ---------------------------------------------------------------------------
// Reading what regedit writes

TEST(RegFileStore, ReadsEveryValueKindOfARegeditExport) {
    test::TempDir dir;
    RegFileStore store(CopyOfExport(dir));
    auto key = store.OpenKeyReadOnly(kS3DKey);
    ASSERT_TRUE(key);

    struct Case {
        std::u16string name;
        std::uint32_t type;
        Bytes data;
    };
    // The empty name stands for the key's default value. String data is expected with its
    // terminating NUL and with quotes and backslashes unescaped, and the numbers with their low
    // byte first, so a windowState of 3 is 03 00 00 00.
    const std::vector<Case> cases = {
        {u"", platform::RegString, Units(std::u16string(u"default text") + u'\0')},
        {u"geometry", platform::RegBinary, {0x01, 0xd9, 0xd0, 0xcb, 0x00, 0x02, 0x00, 0x00}},
        {u"LASTPATH", platform::RegString, Units(std::u16string(u"C:\\Users\\jan\\Documents\\3D \"modele\"") + u'\0')},
        {u"windowState", platform::RegDword, {3, 0, 0, 0}},
        {u"expandPath", platform::RegExpandString, Units(std::u16string(u"%USERPROFILE%\\S3D") + u'\0')},
        {u"bigCounter", platform::RegQword, {1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.name));
        auto info = key->QueryValue(c.name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->type, c.type);
        EXPECT_EQ(info->size, c.data.size());
        // QueryValue gives type and size, ReadValue a copy, UseValue a view passed to a callback.
        // All three have to agree on the same bytes.
        EXPECT_EQ(*key->ReadValue(c.name), c.data);
        Bytes used;
        EXPECT_TRUE(key->UseValue(c.name, [&](std::span<const std::uint8_t> d) { used.assign(d.begin(), d.end()); }));
        EXPECT_EQ(used, c.data);
    }
    EXPECT_FALSE(key->QueryValue(u"missing"));
    EXPECT_FALSE(key->ReadValue(u"missing"));
    // For a missing value the callback must not run at all, not even with an empty span.
    EXPECT_FALSE(key->UseValue(u"missing", [](std::span<const std::uint8_t>) { ADD_FAILURE(); }));

    // A continued hex(7) value across many lines.
    EXPECT_EQ(*key->ReadValue(u"profileDatabaseNames"), MultiString({u"Alpha", u"Beta & \u0104\u0119"}));

    // Keys compare without regard to case; parents of keys exist; other
    // roots are not ours.
    EXPECT_TRUE(store.OpenKeyReadOnly(u"SOFTWARE\\simplify3d\\s3d-software\\fffwindow"));
    EXPECT_TRUE(store.OpenKeyReadOnly(u"Software"));
    // The start of a key's name is not a match for the key.
    EXPECT_FALSE(store.OpenKeyReadOnly(u"Software\\Simplify3D\\S3D-Software\\FFFWin"));
    auto other = store.OpenKeyReadOnly(u"Software\\Other Program");
    ASSERT_TRUE(other);
    // A value without data is present with size 0, which callers must be able to tell from a
    // missing one.
    EXPECT_EQ(other->QueryValue(u"empty")->size, 0u);
}

TEST(RegFileStore, WritesWhatRegeditExports) {
    // regedit_values.reg is regedit's export of a key holding these values
    // (in its order); a store given the same values writes the same bytes.
    test::TempDir dir;
    RegFileStore store(dir / "r.reg");
    {
        auto key = store.CreateKey(u"Software\\Velmora Test\\FFFWindow");
        ASSERT_TRUE(key);
        // ASSERT_TRUE leaves only this lambda, so after a failed write the remaining values are
        // still written and the file comparison at the end runs as well.
        auto put = [&](std::u16string_view name, std::uint32_t type, const Bytes& data) {
            ASSERT_TRUE(key->WriteValue(name, type, data.data(), data.size()));
        };
        put(u"", platform::RegString, Units(std::u16string(u"domy\u015Blna") + u'\0'));
        put(u"expandPath", platform::RegExpandString, Units(std::u16string(u"%USERPROFILE%\\S3D") + u'\0'));
        // 42 bytes take about 126 characters in hex, so this value has to go on over continuation
        // lines. The last two bytes are not zero, so that a mistake at the end of the last line
        // shows.
        Bytes geometry(42, 0);
        geometry[0] = 0x01, geometry[1] = 0xd9, geometry[2] = 0xd0, geometry[3] = 0xcb, geometry[5] = 0x02;
        geometry[40] = 0xff, geometry[41] = 0xee;
        put(u"geometry", platform::RegBinary, geometry);
        put(u"lastPath", platform::RegString, Units(std::u16string(u"C:\\Profile\\\"nowe\"") + u'\0'));
        put(u"profileDatabaseNames", platform::RegMultiString,
            MultiString({u"Zielony PLA 0.4 mm", u"Czarny PETG \u2013 szybki", u"\u017B\u00F3\u0142ty ABS (wie\u017Ca)",
                         u"Ostatni profil z do\u015B\u0107 d\u0142ug\u0105 nazw\u0105, aby wiersz si\u0119 "
                         u"zawin\u0105\u0142"}));
        // Low byte first, this is the number 0x2a, spelled dword:0000002a in the file.
        put(u"windowState", platform::RegDword, {0x2a, 0, 0, 0});
    }
    EXPECT_EQ(test::ReadFileBytes(dir / "r.reg"), test::ReadFileBytes(test::DataFile("profiles/regedit_values.reg")));
}

TEST(RegFileStore, MissingFileIsARegistryWithoutKeys) {
    test::TempDir dir;
    // Not even the folder exists. Opening a key for reading must neither fail nor create anything
    // on the way.
    RegFileStore store(dir / "sub" / "none.reg");
    EXPECT_FALSE(store.OpenKeyReadOnly(kS3DKey));
    EXPECT_FALSE(fs::exists(dir / "sub"));
}

// ---------------------------------------------------------------------------
// Writing keeps what it does not change

TEST(RegFileStore, UnchangedFileSerialisesToTheSameBytes) {
    const std::string bytes = test::ReadFileBytes(test::DataFile("profiles/regedit_export.reg"));
    // The second argument only names the file in error messages; nothing is opened under it.
    EXPECT_EQ(RegDocument::Parse(bytes, u"x.reg").Serialize(), bytes);
}

TEST(RegFileStore, WritingOneValueKeepsEveryOtherLine) {
    test::TempDir dir;
    const fs::path file = CopyOfExport(dir);
    const std::string before = test::ReadFileBytes(file);
    RegFileStore store(file);
    {
        auto key = store.CreateKey(kS3DKey);
        ASSERT_TRUE(key);
        // Two NULs: one ends the text, the other ends the list. Without both the store could not
        // read the value back, since it refuses a multi-string that lacks its terminating NUL.
        const Bytes names = Units(std::u16string(u"Only", 4) + u'\0' + u'\0');
        ASSERT_TRUE(key->WriteValue(u"profileDatabaseNames", platform::RegMultiString, names.data(), names.size()));
    }
    const std::string after = test::ReadFileBytes(file);

    // Everything before the changed value and from the value after it to the
    // end is byte for byte the same.
    const std::string marker = Utf16File(u"\"profileDatabaseNames\"").substr(2);
    const std::string next = Utf16File(u"\"bigCounter\"").substr(2);
    const auto at = before.find(marker);
    ASSERT_NE(at, std::string::npos);
    // The offset found in the old file serves for the new one too, because everything before the
    // value has to be unchanged. The tail is located separately in each, as the new value is
    // shorter and moves it.
    EXPECT_EQ(after.substr(0, at), before.substr(0, at));
    EXPECT_EQ(after.substr(after.find(next)), before.substr(before.find(next)));
    EXPECT_NE(
        after.find(Utf16File(u"\"profileDatabaseNames\"=hex(7):4f,00,6e,00,6c,00,79,00,00,00,00,00\r\n").substr(2)),
        std::string::npos);

    // And it reads back: the new value, the others as before.
    auto key = store.OpenKeyReadOnly(kS3DKey);
    EXPECT_EQ(*key->ReadValue(u"profileDatabaseNames"), MultiString({u"Only"}));
    EXPECT_EQ(*key->ReadValue(u"windowState"), (Bytes{3, 0, 0, 0}));
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"store.reg"}); // no temporary left
}

TEST(RegFileStore, EveryWrittenValueReadsBackIdentically) {
    test::TempDir dir;
    RegFileStore store(dir / "conf" / "registry.reg");
    // A thousand bytes, so that the data runs over many continuation lines.
    const Bytes longBinary = [] {
        Bytes b;
        for (int i = 0; i < 1000; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
        return b;
    }();
    struct Case {
        std::u16string name;
        std::uint32_t type;
        Bytes data;
    };
    // Several of these do not fit the usual spelling of their type: a string with a line break or
    // without its NUL, a dword of two bytes, a type number without a name. They must come back
    // with the same type and bytes all the same. The explicit lengths keep the NULs inside the
    // literals, and the first case has an empty text between "a" and "b".
    const std::vector<Case> cases = {
        {u"multi", platform::RegMultiString, Units(std::u16string(u"a\0\0b\0\0", 6))},
        {u"empty multi", platform::RegMultiString, {0, 0}},
        {u"quoted \"name\" \\ with backslash", platform::RegString, Units(std::u16string(u"C:\\a \"b\"\0", 9))},
        {u"", platform::RegString, Units(std::u16string(u"default\0", 8))},
        {u"string with line break", platform::RegString, Units(std::u16string(u"a\r\nb\0", 5))},
        {u"unterminated string", platform::RegString, Units(u"abc")},
        {u"dword", platform::RegDword, {0x78, 0x56, 0x34, 0x12}},
        {u"short dword", platform::RegDword, {1, 2}},
        {u"binary", platform::RegBinary, longBinary},
        {u"no bytes", platform::RegBinary, {}},
        {u"odd type", 0x123456u, {9, 8, 7}},
        {u"no bytes multi", platform::RegMultiString, {}},
    };
    {
        auto key = store.CreateKey(kS3DKey);
        ASSERT_TRUE(key);
        for (const auto& c : cases)
            ASSERT_TRUE(key->WriteValue(c.name, c.type, c.data.data(), c.data.size())) << Utf16ToUtf8(c.name);
    }
    const std::string bytes = test::ReadFileBytes(dir / "conf" / "registry.reg");
    ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // What the store writes must also survive being parsed and written again unchanged.
    EXPECT_EQ(RegDocument::Parse(bytes, u"r").Serialize(), bytes);

    // A new store reads the values from disk, not from the writer's memory. The store object is
    // gone after this statement, while the key goes on being used, so a key must not depend on the
    // object that opened it.
    auto key = RegFileStore(dir / "conf" / "registry.reg").OpenKeyReadOnly(kS3DKey);
    ASSERT_TRUE(key);
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.name));
        ASSERT_TRUE(key->QueryValue(c.name));
        EXPECT_EQ(key->QueryValue(c.name)->type, c.type);
        EXPECT_EQ(*key->ReadValue(c.name), c.data);
    }
}

TEST(RegFileStore, NewKeyIsAddedBehindForeignKeysAndReadOnlyKeysRefuseWrites) {
    test::TempDir dir;
    const fs::path file = dir / "r.reg";
    // A file without a final line end, holding only a foreign key.
    test::WriteFileBytes(
        file,
        Utf16File(
            u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n\"x\"=dword:00000001"));
    // The last line of the file has no line end, so the store has to complete it before adding the
    // section; otherwise the new lines would run into the foreign value.
    RegFileStore store(file);
    {
        auto key = store.CreateKey(kS3DKey);
        ASSERT_TRUE(key);
        const Bytes v{0, 0};
        EXPECT_TRUE(key->WriteValue(u"profileDatabaseNames", platform::RegMultiString, v.data(), v.size()));
    }
    // Only the key itself gets a section line, none is written for the keys above it. An empty
    // line separates it from the foreign section and another one closes it.
    EXPECT_EQ(
        test::ReadFileBytes(file),
        Utf16File(
            u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n\"x\"=dword:00000001\r\n"
            u"\r\n[HKEY_CURRENT_USER\\Software\\Simplify3D\\S3D-Software\\FFFWindow]\r\n"
            u"\"profileDatabaseNames\"=hex(7):00,00\r\n\r\n"));

    auto readOnly = store.OpenKeyReadOnly(u"Software\\A");
    const Bytes v{1, 0, 0, 0};
    // Writing through a key opened for reading returns false and raises no error.
    EXPECT_FALSE(readOnly->WriteValue(u"x", platform::RegDword, v.data(), v.size()));
}

TEST(RegFileStore, OpenKeysSeeEachOthersWrites) {
    test::TempDir dir;
    const fs::path file = dir / "r.reg";
    RegFileStore store(file);
    auto first = store.CreateKey(kS3DKey);
    auto second = store.CreateKey(kS3DKey);
    const Bytes a{1, 0, 0, 0}, b{2, 0, 0, 0};
    // Each write replaces the whole file, so the second key must start from what the first one
    // wrote, or "a" would vanish with the next write.
    ASSERT_TRUE(first->WriteValue(u"a", platform::RegDword, a.data(), a.size()));
    ASSERT_TRUE(second->WriteValue(u"b", platform::RegDword, b.data(), b.size()));
    EXPECT_EQ(*first->ReadValue(u"b"), b);

    // Another store object on the same file (another program) too.
    RegFileStore other(file);
    auto third = other.CreateKey(kS3DKey);
    const Bytes c{0x41, 0, 0, 0};
    ASSERT_TRUE(third->WriteValue(u"c", platform::RegBinary, c.data(), c.size()));
    // The first store last saw the file without "c". It has to notice that the file has changed
    // and build on the new contents, or this write would drop the other store's value. The data is
    // that of b, so "a" must read as 2 afterwards.
    ASSERT_TRUE(first->WriteValue(u"a", platform::RegDword, b.data(), b.size()));
    auto check = RegFileStore(file).OpenKeyReadOnly(kS3DKey);
    EXPECT_EQ(*check->ReadValue(u"a"), b);
    EXPECT_EQ(*check->ReadValue(u"b"), b);
    EXPECT_EQ(*check->ReadValue(u"c"), c);
}

TEST(RegFileStore, Utf8ExportIsReadToo) {
    // UTF-8 with its own mark, EF BB BF, and with bare line feeds. The name C5 BC is U+017C and
    // the text C4 85 is U+0105.
    const std::string text =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"\xC5\xBC\"=\"\xC4\x85\"\n";
    RegDocument doc = RegDocument::Parse(text, u"u.reg");
    const auto* v = doc.FindValue(u"HKEY_CURRENT_USER\\K", u"\u017C");
    ASSERT_TRUE(v);
    // Whatever the file's encoding, the data is held as UTF-16 with its NUL: 05 01 00 00.
    EXPECT_EQ(v->data, Units(std::u16string(u"\u0105\0", 2)));
}

// ---------------------------------------------------------------------------
// Values in regedit's spelling are kept as data; every other spelling as text

// The text of a UTF-16LE file with byte-order mark.
// `count` profile texts named P0, P1, ..., with `attributes` after the name
// and a body of 300 to 396 `fill` characters.
std::vector<std::u16string> ProfileTexts(int count, std::u16string_view attributes, char16_t fill) {
    // The changing body length keeps the profiles from repeating at a fixed distance, so a lost or
    // doubled stretch is not hidden by the next profile.
    std::vector<std::u16string> profiles;
    for (int i = 0; i < count; ++i)
        profiles.push_back(u"<profile name=\"P" + Utf8ToUtf16(std::to_string(i)) + u"\"" + std::u16string(attributes) +
                           u">" + std::u16string(300 + i % 97, fill) + u"</profile>");
    return profiles;
}

// The reverse of Utf16File: it skips the two bytes of the mark and joins each pair, low byte
// first. The casts to unsigned char keep bytes of 0x80 and above from being extended with sign
// bits into the high half. A last odd byte is ignored.
std::u16string TextOf(const std::string& file) {
    std::u16string text;
    for (std::size_t i = 2; i + 1 < file.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(file[i]) |
                                             (static_cast<unsigned char>(file[i + 1]) << 8)));
    return text;
}

// Where the lines of the value whose line begins with `head` lie in `text`:
// its first line and the continuation lines (indented) behind it.
std::pair<std::size_t, std::size_t> ValueSpan(std::u16string_view text, std::u16string_view head) {
    // Searching with the line feed in front finds the head only at the start of a line. The head
    // must be present: a miss gives npos, and adding 1 wraps that to 0, the start of the file.
    const std::size_t begin = text.find(u"\n" + std::u16string(head)) + 1;
    // Points just behind the line feed, and the loop moves it on while the next line starts with a
    // space or a tab. The range is half open and includes the last line break.
    std::size_t end = text.find(u'\n', begin) + 1;
    while (end < text.size() && (text[end] == u' ' || text[end] == u'\t')) end = text.find(u'\n', end) + 1;
    return {begin, end};
}

// The span takes in the value's final line break, so the replacement lines have to bring their
// own. The text is taken by value and the caller's copy stays as it was.
std::u16string ReplaceValueText(std::u16string text, std::u16string_view head, std::u16string_view lines) {
    const auto [begin, end] = ValueSpan(text, head);
    return text.replace(begin, end - begin, lines);
}

constexpr std::u16string_view kTestKey = u"HKEY_CURRENT_USER\\Software\\Velmora Test\\FFFWindow";

// The names are listed in one fixed order, so the same index means the same value in two
// documents. A value that is not there leaves a null pointer in its place.
std::vector<const RegDocument::Value*> AllValues(const RegDocument& doc) {
    std::vector<const RegDocument::Value*> values;
    for (const char16_t* name : {u"", u"expandPath", u"geometry", u"lastPath", u"profileDatabaseNames", u"windowState"})
        values.push_back(doc.FindValue(kTestKey, name));
    return values;
}

void ExpectSameValues(const RegDocument& a, const RegDocument& b) {
    const auto x = AllValues(a), y = AllValues(b);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Checked before the pointers are used. The assertion leaves only this helper, and the
        // calling test goes on.
        ASSERT_TRUE(x[i] && y[i]) << i;
        EXPECT_EQ(x[i]->type, y[i]->type) << i;
        EXPECT_EQ(x[i]->data, y[i]->data) << i;
    }
}

// regedit's own export keeps no text of its values. Each other spelling of
// the same data (one value changed at a time) is written back byte for byte
// and keeps the text of that value only; a change of another value leaves
// its text as it was.
TEST(RegFileStore, EverySpellingIsWrittenBackAndOnlyForeignOnesAreKeptAsText) {
    const std::string exportBytes = test::ReadFileBytes(test::DataFile("profiles/regedit_values.reg"));
    const std::u16string exported = TextOf(exportBytes);
    const RegDocument original = RegDocument::Parse(exportBytes, u"x.reg");
    // The lines that belong to no value: the header, the empty line, the key's line and the empty
    // line at the end. KeptTextSize counts in UTF-16 units, so for regedit's own export it has to
    // equal this text's length exactly.
    const std::u16string keyLines =
        u"Windows Registry Editor Version 5.00\r\n\r\n[" + std::u16string(kTestKey) + u"]\r\n\r\n";
    ASSERT_EQ(original.KeptTextSize(), keyLines.size());

    struct Case {
        const char* what;
        std::u16string head; // of the value changed
        std::u16string from, to;
    };
    // Each row swaps one stretch of the export for another spelling of the same bytes. "A line
    // broken early", for instance, moves the break from behind 49 to behind 46 and keeps the order
    // 46,00,49,00,4c.
    const std::vector<Case> cases = {
        {"upper-case digits on a first line", u"\"expandPath\"=", u"4f,00,46", u"4F,00,46"},
        {"upper-case digits on a last line", u"\"expandPath\"=", u"00,4c,00,45", u"00,4C,00,45"},
        {"a space in a middle line", u"\"profileDatabaseNames\"=", u"73,00,7a,00,79", u"73,00, 7a,00,79"},
        {"upper-case digits on the last of many lines", u"\"profileDatabaseNames\"=", u"69,00,6e,00,05",
         u"69,00,6E,00,05"},
        {"spaces behind a backslash", u"\"expandPath\"=", u"49,\\\r\n", u"49,\\  \r\n"},
        {"three spaces before a continued line", u"\"expandPath\"=", u"\r\n  00,4c", u"\r\n   00,4c"},
        {"tabs before a continued line", u"\"expandPath\"=", u"\r\n  00,4c", u"\r\n\t\t00,4c"},
        {"a line broken early", u"\"expandPath\"=", u"46,00,49,\\\r\n  00,4c", u"46,\\\r\n  00,49,00,4c"},
        {"a line broken late", u"\"profileDatabaseNames\"=", u"20,00,\\\r\n  50,00", u"20,00,50,\\\r\n  00"},
        {"no comma before a backslash", u"\"expandPath\"=", u"49,\\\r\n", u"49\\\r\n"},
        {"a line feed alone", u"\"expandPath\"=", u"44,00,00,00\r\n", u"44,00,00,00\n"},
        {"a type with a leading zero", u"\"expandPath\"=", u"hex(2):", u"hex(02):"},
        {"binary data as hex(3)", u"\"geometry\"=", u"=hex:", u"=hex(3):"},
        {"upper-case HEX", u"\"geometry\"=", u"=hex:", u"=HEX:"},
        {"spaces around '='", u"\"geometry\"", u"\"geometry\"=", u"\"geometry\" = "},
        {"a string in hex", u"@=", u"@=\"domy\u015Blna\"",
         u"@=hex(1):64,00,6f,00,6d,00,79,00,5b,01,6c,00,6e,00,61,00,00,00"},
        {"the default value's name in quotes", u"\"\"=", u"@=\"domy", u"\"\"=\"domy"},
        {"spaces behind a string", u"\"lastPath\"=", u"nowe\\\"\"\r\n", u"nowe\\\"\"  \r\n"},
        {"a dword with fewer digits", u"\"windowState\"=", u"dword:0000002a", u"dword:2a"},
        {"upper-case dword digits", u"\"windowState\"=", u"dword:0000002a", u"dword:0000002A"},
        {"a dword in hex", u"\"windowState\"=", u"dword:0000002a", u"hex(4):2a,00,00,00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first match in the whole export is the one changed, so a row's search text must not
        // occur earlier in some other value than the one its head names.
        const std::size_t at = exported.find(c.from);
        ASSERT_NE(at, std::u16string::npos);
        std::u16string text = exported;
        text.replace(at, c.from.size(), c.to);
        const std::string bytes = Utf16File(text);
        RegDocument doc = RegDocument::Parse(bytes, u"x.reg");
        EXPECT_EQ(doc.Serialize(), bytes);
        // The data must be unaffected by the spelling; only the text kept beside it may differ.
        ExpectSameValues(doc, original);
        const auto [begin, end] = ValueSpan(text, c.head);
        // The kept text grows by exactly the lines of the one changed value, continuation lines
        // and line breaks included.
        EXPECT_EQ(doc.KeptTextSize(), keyLines.size() + (end - begin));

        // Another value changes: only its lines do.
        const bool changesThis = c.head == u"\"windowState\"=";
        const std::u16string other = changesThis ? u"\"geometry\"=" : u"\"windowState\"=";
        const Bytes seven{7, 0, 0, 0}, two{2};
        if (changesThis)
            doc.SetValue(kTestKey, u"geometry", platform::RegBinary, two.data(), two.size());
        else
            doc.SetValue(kTestKey, u"windowState", platform::RegDword, seven.data(), seven.size());
        // The expected file is the text with the odd spelling in it, with only the other value's
        // lines replaced. Had the store respelled the value under test, the bytes would differ.
        EXPECT_EQ(doc.Serialize(),
                  Utf16File(ReplaceValueText(
                      text, other, changesThis ? u"\"geometry\"=hex:02\r\n" : u"\"windowState\"=dword:00000007\r\n")));
    }
}

// Whatever the length of the name and of the data, and so wherever the
// lines break, a value the store writes reads back as regedit's spelling:
// nothing of it is kept as text.
TEST(RegFileStore, EveryValueTheStoreWritesIsKeptAsDataOnly) {
    RegDocument doc = RegDocument::Empty();
    // What an empty document keeps is just its header, which is subtracted from the result below.
    const std::size_t structure = doc.KeptTextSize();
    for (std::size_t nameLength = 0; nameLength <= 80; ++nameLength) {
        const std::u16string key = u"HKEY_CURRENT_USER\\K" + Utf8ToUtf16(std::to_string(nameLength));
        for (std::size_t size = 0; size <= 80; ++size) {
            Bytes data(size);
            for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(nameLength * 31 + i * 7);
            // The size at the end makes each name unique within its key; with it the real name is
            // one or two characters longer than nameLength.
            const std::u16string name = std::u16string(nameLength, u'n') + Utf8ToUtf16(std::to_string(size));
            // The three types change the length of what stands before the data and so shift the
            // line breaks: size 3 is plain binary, size 4 has the type 0x1234 and size 5 the type
            // 0.
            const std::uint32_t type = size % 3 == 0 ? platform::RegBinary : size % 3 == 1 ? 0x1234u : 0u;
            doc.SetValue(key, name, type, data.data(), data.size());
        }
    }
    const std::string bytes = doc.Serialize();
    const RegDocument read = RegDocument::Parse(bytes, u"x.reg");
    // Besides the header: each key's line and the empty line behind it.
    std::size_t keyLines = 0;
    for (std::size_t nameLength = 0; nameLength <= 80; ++nameLength)
        keyLines += std::u16string(u"[HKEY_CURRENT_USER\\K]\r\n\r\n").size() + std::to_string(nameLength).size();
    EXPECT_EQ(read.KeptTextSize(), structure + keyLines);
    EXPECT_EQ(read.Serialize(), bytes);
}

// What Parse makes of the whole bytes, or the error it raises.
std::string ParsedOrError(const std::function<RegDocument()>& parse) {
    // The two prefixes keep a document and an error from ever comparing equal. Error texts are
    // compared in full, so the file name and line number have to agree as well.
    try {
        return "read " + parse().Serialize();
    } catch (const Error& e) {
        return std::string("error ") + e.what();
    }
}

// The reader takes a file in pieces cut anywhere, even within a character,
// a hex byte or a line break: it reads the same document and raises the same
// errors, and a fault in the encoding still comes before one in the lines.
TEST(RegFileStore, TheReaderReadsTheSameWhereverItsInputIsCut) {
    const std::u16string head = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n";
    const std::u16string exported = TextOf(test::ReadFileBytes(test::DataFile("profiles/regedit_values.reg")));
    std::u16string foreign = exported;
    // Eleven characters become twelve: an upper-case digit and a space, either of which makes the
    // value's spelling foreign while its bytes stay the same.
    foreign.replace(foreign.find(u"00,7a,00,79"), 11, u"00,7A, 00,79");
    // The 40000 bytes take three characters each, and the 1600 line breaks five more: 128000 units
    // or 256000 bytes, so even the largest pieces cut through this value. The dword behind it
    // shows that reading finds its place again after the long value.
    std::u16string large = head + u"\"big\"=hex:";
    for (int i = 0; i < 40000; ++i) large += i % 25 == 24 ? u"0f,\\\r\n  " : u"a0,";
    large += u"ff\r\n\"after\"=dword:00000001\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        const char* expected; // in the error, or nullptr when it reads
    };
    // In the short UTF-8 case 67 bytes are 63 of the head, two of "; " and the first two of the
    // three bytes of the euro sign, so the input ends inside a character.
    const std::vector<Case> cases = {
        {"regedit's export", Utf16File(exported), nullptr},
        {"another spelling", Utf16File(foreign), nullptr},
        {"UTF-8 with letters of two and three bytes", Utf16ToUtf8(u"\uFEFF" + foreign + u"; \u20AC \U0001F600\r\n"),
         nullptr},
        {"a value over many pieces", Utf16File(large), nullptr},
        {"a continued value at the end", Utf16File(head + u"\"a\"=hex:00,\\\r\n"),
         "line 4: the file ends within a continued value"},
        {"a hex byte cut short", Utf16File(head + u"\"a\"=hex:00,4"), "line 4: the file ends within a hex byte"},
        {"a broken line", Utf16File(head + u"\"a\"=hex:zz\r\n\"b\"=dword:00000001\r\n"), "line 4: bad hex byte"},
        {"a broken line, then half a character", Utf16File(head + u"\"a\"=hex:zz\r\n").substr(0, 95),
         "odd number of bytes"},
        {"a broken line, then no UTF-8", Utf16ToUtf8(head + u"\"a\"=hex:zz\r\n\"b\"=\"") + "\xB3\"\r\n",
         "neither UTF-16 nor UTF-8"},
        {"a UTF-8 character cut short at the end", Utf16ToUtf8(head + u"; \u20AC").substr(0, 67),
         "neither UTF-16 nor UTF-8"},
        {"nothing", "", "line 0: not a registry export"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The result of parsing in one go is the yardstick for each way of cutting the same bytes.
        const std::string whole = ParsedOrError([&] { return RegDocument::Parse(c.bytes, u"f.reg"); });
        if (c.expected)
            EXPECT_NE(whole.find(c.expected), std::string::npos) << whole;
        else
            EXPECT_EQ(whole.substr(0, 5), "read ") << whole;
        // Pieces of one byte split each UTF-16 unit and each hex byte. The odd sizes shift against
        // the units from piece to piece, and the last two lie close to 4096 and 65536, where
        // buffers commonly end.
        for (std::size_t piece : {1, 2, 3, 5, 7, 4093, 65537}) {
            // Also with each piece put into the reader's own room first where
            // it offers one, as a file is read.
            for (bool inPlace : {false, true}) {
                SCOPED_TRACE(testing::Message() << piece << (inPlace ? " in place" : ""));
                const std::string cut = ParsedOrError([&] {
                    // The reader gets the true size with the odd piece lengths and 0 with the even
                    // one, 2, so neither may change what is read.
                    RegDocument::Reader reader(u"f.reg", piece % 2 ? c.bytes.size() : 0);
                    for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
                        const std::string_view bytes = std::string_view(c.bytes).substr(at, piece);
                        const std::span<char> room = inPlace ? reader.Room() : std::span<char>();
                        // The room offered may be smaller than the piece, or empty; the bytes are
                        // then fed from outside, and both ways can alternate within one file.
                        if (room.size() < bytes.size()) {
                            reader.Feed(bytes);
                            continue;
                        }
                        std::copy(bytes.begin(), bytes.end(), room.data());
                        // Here the bytes fed already lie in the reader's own room, so Feed must
                        // cope with input that is part of its buffer.
                        reader.Feed({room.data(), bytes.size()});
                    }
                    return reader.Finish();
                });
                EXPECT_EQ(cut, whole);
            }
        }
    }
}

// Both profile values written through a new store at `file`.
void WriteProfileValues(const fs::path& file, const Bytes& contents, const Bytes& names) {
    // The store lives only in this helper, so a caller that opens the file afterwards starts with
    // nothing in memory. A failed ASSERT_TRUE leaves the helper, not the test.
    RegFileStore store(file);
    auto key = store.CreateKey(kS3DKey);
    ASSERT_TRUE(key);
    key->WriteValues({{u"profileDatabaseContents", platform::RegMultiString, contents.data(), contents.size()},
                      {u"profileDatabaseNames", platform::RegMultiString, names.data(), names.size()}});
}

// The profiles' value line as regedit does not spell it: 16 upper-case bytes
// to a line.
std::u16string UpperCaseContentsLines(const Bytes& contents) {
    // Returns complete lines with their final line break, as ReplaceValueText needs them.
    std::u16string lines = u"\"profileDatabaseContents\"=hex(7):";
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // Two digits and the NUL that snprintf adds.
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", contents[i]);
        lines += Utf8ToUtf16(digits);
        // A break follows the bytes with index 15, 31 and so on. The last byte gets neither comma
        // nor backslash, even when it fills its line, as either would announce more data.
        if (i + 1 < contents.size()) lines += i % 16 == 15 ? u",\\\r\n  " : u",";
    }
    return lines + u"\r\n";
}

// A value of megabytes, as the profile list is, goes through the store whole
// and keeps no text; one in another spelling keeps its text byte for byte
// while another value changes.
// Hex lines are decoded several bytes at a time where they are regedit's
// own spelling. Any other character anywhere in them (an upper-case digit, a
// space, a letter beyond the digits, a unit beyond ASCII or one whose low
// byte is a digit) must read as the byte-by-byte reading reads it: the same
// document, or the same error.
TEST(RegFileStore, HexLinesReadAlikeEightBytesAtATimeAndByteByByte) {
    RegDocument doc = RegDocument::Empty();
    // 61 bytes with changing digits, beginning 0b,30,55, are enough for more than one line, so the
    // replacements below also hit the backslash, the line break and the indent.
    Bytes data(61);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    doc.SetValue(u"HKEY_CURRENT_USER\\Software\\Test", u"v", platform::RegBinary, data.data(), data.size());
    const std::string file = doc.Serialize();
    const std::u16string text = TextOf(file);
    const std::size_t head = text.find(u"=hex:");
    ASSERT_NE(head, std::u16string::npos);
    // Five characters on lies the first digit, just behind "=hex:".
    const std::size_t from = head + 5;

    // The switch is set for the class and not for one document, so it is turned on again before
    // returning, after an error too; otherwise later tests would go on reading byte by byte.
    auto read = [](const std::string& bytes, bool wide) {
        RegDocument::UseWideHexDecoding(wide);
        std::string result;
        try {
            result = "read:" + RegDocument::Parse(bytes, u"t.reg").Serialize();
        } catch (const Error& e) {
            result = std::string("error:") + e.what();
        }
        RegDocument::UseWideHexDecoding(true);
        return result;
    };
    // First the fast reading is checked against the true result, since two readings that fail
    // alike would satisfy the comparison below.
    EXPECT_EQ(read(file, true), "read:" + file);
    for (std::size_t at = from; at < text.size(); ++at) {
        // U+0130, U+0161, U+0231 and U+8030 have the low bytes 30, 61, 31 and 30, which are the
        // digits 0, a, 1 and 0. A decoder that dropped the high byte would accept them.
        for (const char16_t c : {u'A', u'F', u'g', u' ', u',', u'\\', u'\u0130', u'\u0161', u'\u0231', u'\u8030'}) {
            std::u16string changed = text;
            // One unit is replaced at a time, from the first digit to the end of the file, so each
            // position within a group of eight bytes has its turn.
            changed[at] = c;
            const std::string bytes = Utf16File(changed);
            ASSERT_EQ(read(bytes, true), read(bytes, false)) << "at " << at << ", unit " << int(c);
        }
    }
}

TEST(RegFileStore, LargeValuesGoThroughTheStoreWhole) {
    test::TempDir dir;
    const fs::path file = dir / "store.reg";
    // 800 bodies of at least 300 characters are over 480000 bytes of data, and each data byte
    // takes six bytes in the file: two digits and a comma in UTF-16.
    const Bytes contents = MultiString(ProfileTexts(800, u" version=\"\u0105\"", u'x'));
    WriteProfileValues(file, contents, MultiString({u"A"}));
    const std::string bytes = test::ReadFileBytes(file);
    ASSERT_GT(bytes.size(), 4u * platform::kFilePieceSize); // read in many pieces
    EXPECT_EQ(*RegFileStore(file).OpenKeyReadOnly(kS3DKey)->ReadValue(u"profileDatabaseContents"), contents);
    const RegDocument doc = RegDocument::Parse(bytes, u"x.reg");
    // Room for the header and the key's line only. Had the profiles been kept as text, the size
    // would run into millions.
    EXPECT_LT(doc.KeptTextSize(), 200u);
    EXPECT_EQ(doc.Serialize(), bytes);

    // The same data with 16 upper-case bytes to a line.
    const std::u16string text =
        ReplaceValueText(TextOf(bytes), u"\"profileDatabaseContents\"=", UpperCaseContentsLines(contents));
    test::WriteFileBytes(file, Utf16File(text));
    {
        RegFileStore store(file);
        auto key = store.CreateKey(kS3DKey);
        EXPECT_EQ(*key->ReadValue(u"profileDatabaseContents"), contents);
        const Bytes names = MultiString({u"B"});
        // Only the names change, yet the whole file is written anew, so the profiles pass through
        // the store in their foreign spelling.
        ASSERT_TRUE(key->WriteValue(u"profileDatabaseNames", platform::RegMultiString, names.data(), names.size()));
    }
    EXPECT_EQ(test::ReadFileBytes(file),
              Utf16File(ReplaceValueText(text, u"\"profileDatabaseNames\"=",
                                         u"\"profileDatabaseNames\"=hex(7):42,00,00,00,00,00\r\n")));
}

// The profiles handed over while the file is read are the value the file
// holds, whatever its spelling and however often the file names it; the key
// then has the other values, and the store keeps no document without it.
TEST(RegFileStore, AValueHandedOverAsTheFileIsReadIsTheValueItHolds) {
    test::TempDir dir;
    const fs::path file = dir / "store.reg";
    const Bytes contents = MultiString(ProfileTexts(300, u"", u'\u0105'));
    WriteProfileValues(file, contents, MultiString({u"A"}));
    const std::u16string written = TextOf(test::ReadFileBytes(file));
    const std::u16string header = u"Windows Registry Editor Version 5.00\r\n\r\n";
    const std::u16string section = u"[HKEY_CURRENT_USER\\" + std::u16string(kS3DKey) + u"]\r\n";
    // begins is the number of times the file names the value within the key that is opened. The
    // same name in another key does not count.
    const struct {
        const char* what;
        std::u16string text;
        int begins;
    } cases[] = {
        {"as the store writes it", written, 1},
        {"in a spelling of its own",
         ReplaceValueText(written, u"\"profileDatabaseContents\"=", UpperCaseContentsLines(contents)), 1},
        {"named twice, the later line wins",
         header + section + u"\"profileDatabaseContents\"=hex(7):41,00,00,00,00,00\r\n\r\n" +
             written.substr(header.size()),
         2},
        {"as a string",
         header + section + u"\"profileDatabaseContents\"=\"text\"\r\n\"profileDatabaseNames\"=\"n\"\r\n", 1},
        {"only in another key",
         header + u"[HKEY_CURRENT_USER\\Software\\Other]\r\n\"profileDatabaseContents\"=\"x\"\r\n" + section, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFileBytes(file, Utf16File(c.text));
        // An ordinary reading of the same file gives the expected type and data. In the last case
        // the key has no such value, so both info and data are empty.
        auto whole = RegFileStore(file).OpenKeyReadOnly(kS3DKey);
        ASSERT_TRUE(whole);
        const auto info = whole->QueryValue(u"profileDatabaseContents");
        const auto data = whole->ReadValue(u"profileDatabaseContents");

        std::uint32_t type = 0;
        Bytes handed;
        int begins = 0;
        // The name is given in capitals on purpose: value names match without regard to case here
        // too.
        const platform::RegValueHandOver handOver{
            u"PROFILEDATABASECONTENTS",
            [&](std::uint32_t t, std::uint64_t room) {
                // This runs once for each line that names the value, so what was collected before
                // has to be dropped. Without the clear the value named twice would come out as the
                // short first one followed by the real one.
                ++begins;
                type = t;
                handed.clear();
                if (data) {
                    // The room is an upper bound for reserving memory, not the exact size. It is
                    // compared with the final value each time, even at the short first line of the
                    // value named twice.
                    EXPECT_GE(room, data->size());
                }
            },
            [&](std::span<const std::uint8_t> d) { handed.insert(handed.end(), d.begin(), d.end()); }};
        // A fresh store, so that the value is handed over while the file is being read and not
        // from a document already in memory.
        RegFileStore store(file);
        auto key = store.OpenKeyAndHandOver(kS3DKey, handOver);
        ASSERT_TRUE(key);
        EXPECT_EQ(begins, c.begins);
        if (info) {
            EXPECT_EQ(type, info->type);
            EXPECT_EQ(handed, *data);
        }
        // The returned key does not have the value that was handed over; a caller must take it
        // from the callbacks.
        EXPECT_FALSE(key->QueryValue(u"profileDatabaseContents"));
        EXPECT_EQ(key->ReadValue(u"profileDatabaseNames"), whole->ReadValue(u"profileDatabaseNames"));
        // The same store opened in the ordinary way must still find the value, so the shortened
        // document must not be taken for the file's contents.
        EXPECT_EQ(store.OpenKeyReadOnly(kS3DKey)->ReadValue(u"profileDatabaseContents"), data);

        // With the file's document in memory, or read into the store for a
        // writer that holds the lock, the value comes from there.
        for (const bool locked : {false, true}) {
            RegFileStore again(file);
            // Either the document is already in memory from an ordinary opening, or the lock is
            // taken first. In both cases the hand-over works from the store's document.
            if (!locked) again.OpenKeyReadOnly(kS3DKey);
            const auto lock = locked ? again.LockForWriting() : nullptr;
            begins = 0;
            handed.clear();
            auto inMemory = again.OpenKeyAndHandOver(kS3DKey, handOver);
            ASSERT_TRUE(inMemory);
            // A document holds only the winning line, so here even the value named twice begins
            // once.
            EXPECT_EQ(begins, info ? 1 : 0);
            if (info) {
                EXPECT_EQ(handed, *data);
            }
            // Unlike after the reading above, the key still has the value, because the document
            // was whole.
            EXPECT_EQ(inMemory->ReadValue(u"profileDatabaseContents"), data);
        }
    }

    // A missing key hands nothing over; a damaged file raises the error its
    // reading raises, after what came before the damage.
    const platform::RegValueHandOver none{u"profileDatabaseContents",
                                          [](std::uint32_t, std::uint64_t) { ADD_FAILURE(); },
                                          [](std::span<const std::uint8_t>) { ADD_FAILURE(); }};
    EXPECT_FALSE(RegFileStore(file).OpenKeyAndHandOver(u"Software\\Missing", none));
    // The damage is in the last line, behind the profiles, so their data is already on its way
    // when the error is found.
    test::WriteFileBytes(file, Utf16File(written + u"broken\r\n"));
    std::string expected;
    try {
        RegFileStore(file).OpenKeyReadOnly(kS3DKey);
    } catch (const Error& e) {
        expected = e.what();
    }
    // Makes sure the damaged file really raises an error, so that the comparison below is not made
    // with an empty text.
    ASSERT_FALSE(expected.empty());
    std::size_t pieces = 0;
    const platform::RegValueHandOver counted{u"profileDatabaseContents", [](std::uint32_t, std::uint64_t) {},
                                             [&](std::span<const std::uint8_t>) { ++pieces; }};
    try {
        RegFileStore(file).OpenKeyAndHandOver(kS3DKey, counted);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), expected);
    }
    // More than one piece arrived before the error. A caller must therefore discard what it has
    // collected when the opening raises one.
    EXPECT_GT(pieces, 1u);
}

// ---------------------------------------------------------------------------
// Damaged and foreign files

TEST(RegFileStore, DamagedFilesNameFileAndLine) {
    struct Case {
        const char* what;
        std::u16string text;
        const char* line;
    };
    const std::u16string head = u"Windows Registry Editor Version 5.00\r\n\r\n";
    const std::vector<Case> cases = {
        {"other format", u"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n", "line 1:"},
        {"some text file", u"hello\r\n", "line 1:"},
        {"value before a key", head + u"\"a\"=\"b\"\r\n", "line 3:"},
        {"unterminated name", head + u"[HKEY_CURRENT_USER\\A]\r\n\"a=\"b\"\r\n", "line 4:"},
        {"unterminated string", head + u"[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"b\r\n", "line 4:"},
        {"bad hex", head + u"[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:zz\r\n", "line 4:"},
        {"bad hex on a continuation line", head + u"[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:00,\\\r\n  zz\r\n", "line 5:"},
        {"continuation at the end", head + u"[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:00,\\\r\n", "line 4:"},
        {"long dword", head + u"[HKEY_CURRENT_USER\\A]\r\n\"a\"=dword:123456789\r\n", "line 4:"},
        {"key line without bracket", head + u"[HKEY_CURRENT_USER\\A\r\n", "line 3:"},
        {"key deletion", head + u"[-HKEY_CURRENT_USER\\A]\r\n", "line 3:"},
        {"value deletion", head + u"[HKEY_CURRENT_USER\\A]\r\n\"a\"=-\r\n", "line 4:"},
        {"stray text", head + u"[HKEY_CURRENT_USER\\A]\r\nnonsense\r\n", "line 4:"},
        {"bad type", head + u"[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex(x):00\r\n", "line 4:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // No such file exists: Parse works on the bytes and uses the name only in its message.
            RegDocument::Parse(Utf16File(c.text), u"C:/x/bad.reg");
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find("C:/x/bad.reg, "), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.line), std::string::npos) << msg;
        }
    }
    // One byte behind the mark is half a unit.
    EXPECT_THROW(RegDocument::Parse("\xFF\xFE\x41", u"odd.reg"), Error);
}

TEST(RegFileStore, DamagedFileIsNeverWrittenOver) {
    test::TempDir dir;
    const fs::path file = dir / "bad.reg";
    const std::string bytes =
        Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:zz\r\n");
    test::WriteFileBytes(file, bytes);
    RegFileStore store(file);
    // CreateKey has to refuse as well: a writer that took the damaged file for an empty store
    // would replace it and lose what can still be rescued by hand.
    EXPECT_THROW(store.CreateKey(kS3DKey), Error);
    EXPECT_THROW(store.OpenKeyReadOnly(kS3DKey), Error);
    EXPECT_EQ(test::ReadFileBytes(file), bytes);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"bad.reg"});
}

TEST(RegFileStore, UnwritableFolderFailsTheWriteAndKeepsTheValue) {
    test::TempDir dir;
    const fs::path file = CopyOfExport(dir);
    RegFileStore store(file);
    auto key = store.CreateKey(kS3DKey);
    ASSERT_TRUE(key);
    const std::string before = test::ReadFileBytes(file);
    // Without write permission the existing file can still be read, but no new file can be created
    // beside it, and replacing the store needs one.
    fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    bool writable = false;
    // Root may write in spite of the mode, so the effect is tried out rather than assumed.
    if (std::ofstream probe(dir / "probe"); probe) {
        writable = true;
        probe.close();
        fs::remove(dir / "probe");
    }
    if (writable) {
        // The mode is restored before skipping, as the macro leaves the test at once.
        fs::permissions(dir.Path(), fs::perms::owner_all);
        GTEST_SKIP() << "the folder stays writable (running as root)";
    }
    const Bytes v{0, 0};
    // The failure comes back as false. Only WriteValues raises an error with the reason.
    EXPECT_FALSE(key->WriteValue(u"profileDatabaseNames", platform::RegMultiString, v.data(), v.size()));
    fs::permissions(dir.Path(), fs::perms::owner_all);
    EXPECT_EQ(test::ReadFileBytes(file), before);
    // The open key must not show the value that never reached the disk.
    EXPECT_EQ(*key->ReadValue(u"profileDatabaseNames"), MultiString({u"Alpha", u"Beta & \u0104\u0119"}));
}

// ---------------------------------------------------------------------------
// Damage, unreachable files, links, concurrent writers

// A store as the profile exchange writes it, and the same bytes cut short or
// damaged at each kind of place: every one raises an error naming the file
// and what is wrong, and the file stays exactly as it was.
TEST(RegFileStore, DamagedOrUnreachableStoresAreErrorsAndStayAsTheyWere) {
    const std::u16string head =
        u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" + std::u16string(kS3DKey) + u"]\r\n";
    const std::u16string names = u"\"profileDatabaseNames\"=hex(7):41,00,00,00,42,00,00,00,00,00\r\n";
    struct Case {
        const char* what;
        std::u16string text;
        const char* expected; // in the error
    };
    const std::vector<Case> cases = {
        {"a lone hex digit at the end", head + u"\"profileDatabaseNames\"=hex(7):41,00,00,00,4", "line 4"},
        {"a lone hex digit inside", head + u"\"profileDatabaseNames\"=hex(7):41,0,00,00,00,00\r\n", "needs two digits"},
        {"cut after a comma", head + u"\"profileDatabaseNames\"=hex(7):41,00,00,", "line 4"},
        {"cut after a whole byte", head + u"\"a\"=hex:41,00,00", "ends within a value"},
        {"cut after a line continuation", head + u"\"profileDatabaseNames\"=hex(7):41,00,\\\r\n", "line 4"},
        {"final NULs missing", head + u"\"profileDatabaseNames\"=hex(7):41,00,00,00,42,00\r\n", "terminating NUL"},
        {"list NUL missing", head + u"\"profileDatabaseNames\"=hex(7):41,00,00,00\r\n", "terminating NUL"},
        {"odd byte count", head + u"\"profileDatabaseNames\"=hex(7):41,00,00,00,00\r\n", "odd number of bytes"},
        {"cut inside a string", head + u"\"LASTPATH\"=\"C:\\\\Users", "line 4"},
        {"cut inside a dword", head + u"\"windowState\"=dword:0000", "ends within a value"},
        {"cut inside a key line", head + names + u"\r\n[HKEY_CURRENT_USER\\Soft", "line 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path file = dir / "store.reg";
        const std::string bytes = Utf16File(c.text);
        test::WriteFileBytes(file, bytes);
        RegFileStore store(file);
        try {
            store.OpenKeyReadOnly(kS3DKey);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(file.string()), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
        }
        // Opening for writing must fail in the same way, since going on from an empty document
        // would overwrite the profiles.
        EXPECT_THROW(store.CreateKey(kS3DKey), Error);
        EXPECT_EQ(test::ReadFileBytes(file), bytes);
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"store.reg"});
    }

    // A hand edit saved in an 8-bit code page: its letters would be lost.
    {
        test::TempDir dir;
        // The first part is plain ASCII and so valid UTF-8. The byte B3 can only continue a
        // character there and never begin one, which gives the code page away. The literal is
        // split because \\xF3 would take the d as another hex digit.
        const std::string bytes = Utf16ToUtf8(head + names) +
                                  "\"LASTPATH\"=\"C:\\\\\xB3\xF3"
                                  "d\xBF\"\r\n";
        test::WriteFileBytes(dir / "store.reg", bytes);
        try {
            RegFileStore(dir / "store.reg").OpenKeyReadOnly(kS3DKey);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("neither UTF-16 nor UTF-8"), std::string::npos) << e.what();
        }
        EXPECT_EQ(test::ReadFileBytes(dir / "store.reg"), bytes);
    }

    // Half a character: one byte lost from a UTF-16 file.
    {
        test::TempDir dir;
        // 101 bytes are the mark, 49 whole units and one byte left over.
        const std::string bytes = Utf16File(head + names).substr(0, 101);
        test::WriteFileBytes(dir / "store.reg", bytes);
        EXPECT_THROW(RegFileStore(dir / "store.reg").OpenKeyReadOnly(kS3DKey), Error);
        EXPECT_EQ(test::ReadFileBytes(dir / "store.reg"), bytes);
    }
}

TEST(RegFileStore, OnlyAMissingFileIsAnEmptyStore) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make; // makes the store's name something else than a file
        const char* expected;
    };
    // Each of these could pass for a missing or empty store if only a failed or empty read were
    // looked at. Opening a FIFO may even wait for a writer without end, and /dev/null reads as a
    // file of no bytes.
    std::vector<Case> cases = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
#ifndef _WIN32
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, "cannot be read"},
        {"a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "a device"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path file = dir / "store.reg";
        c.make(file);
        // symlink_status looks at the link itself, so the later comparison also notices a link
        // that was replaced by a file.
        const auto kind = fs::symlink_status(file).type();
        RegFileStore store(file);
        try {
            store.OpenKeyReadOnly(kS3DKey);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        EXPECT_THROW(store.CreateKey(kS3DKey), Error);
        EXPECT_EQ(fs::symlink_status(file).type(), kind);
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"store.reg"});
    }
}

#ifndef _WIN32
TEST(RegFileStore, AFileTheUserMayNotReadIsAnError) {
    test::TempDir dir;
    const fs::path file = CopyOfExport(dir);
    const std::string bytes = test::ReadFileBytes(file);
    fs::permissions(file, fs::perms::none);
    // Root can open the file whatever its mode, and the error expected below would not come.
    if (std::ifstream(file)) {
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        GTEST_SKIP() << "every file stays readable (running as root)";
    }
    RegFileStore store(file);
    EXPECT_THROW(store.OpenKeyReadOnly(kS3DKey), Error);
    EXPECT_THROW(store.CreateKey(kS3DKey), Error);
    // Needed before the contents can be compared.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::ReadFileBytes(file), bytes);
}
#endif

TEST(RegFileStore, SeveralValuesAreWrittenInOneReplacementOrNotAtAll) {
    test::TempDir dir;
    const fs::path file = CopyOfExport(dir);
    RegFileStore store(file);
    auto key = store.CreateKey(kS3DKey);
    ASSERT_TRUE(key);
    const Bytes contents = MultiString({u"<profile/>", u"<profile/>", u"<profile/>"});
    const Bytes names = MultiString({u"A", u"B", u"C"});
    // Profiles and names belong together by position, so both go into one replacement of the file:
    // a reader must never find three names beside two profiles.
    key->WriteValues({{u"profileDatabaseContents", platform::RegMultiString, contents.data(), contents.size()},
                      {u"profileDatabaseNames", platform::RegMultiString, names.data(), names.size()}});
    EXPECT_EQ(*RegFileStore(file).OpenKeyReadOnly(kS3DKey)->ReadValue(u"profileDatabaseNames"), names);

    // A second value the file could not hold fails the whole change.
    const std::string before = test::ReadFileBytes(file);
    // "A" without any NUL, which the store would refuse when reading the file again.
    const Bytes cut = {0x41, 0};
    // The first value is valid and different from the one in the file, so if it were written on
    // its own, both checks below would see it.
    EXPECT_THROW(key->WriteValues({{u"profileDatabaseContents", platform::RegMultiString, names.data(), names.size()},
                                   {u"profileDatabaseNames", platform::RegMultiString, cut.data(), cut.size()}}),
                 Error);
    EXPECT_EQ(test::ReadFileBytes(file), before);
    EXPECT_EQ(*key->ReadValue(u"profileDatabaseContents"), contents);

#ifndef _WIN32
    // The disk refuses the new file (a file size limit stands in for a full
    // disk): the old file stays, without a temporary beside it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit sends SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error that the store can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Over 16000 bytes of data and six times that in the file, far above the limit of 4096.
        const Bytes large = MultiString({std::u16string(8000, u'x')});
        // The child's answer: 0 for the expected error, 1 if no error came, 2 if its message is
        // another one.
        int code = 1;
        try {
            key->WriteValues({{u"profileDatabaseContents", platform::RegMultiString, large.data(), large.size()},
                              {u"profileDatabaseNames", platform::RegMultiString, names.data(), names.size()}});
        } catch (const Error& e) {
            code = std::string(e.what()).find("nothing was changed") != std::string::npos ? 0 : 2;
        }
        // _exit ends the child without running destructors, so it cannot delete the test folder
        // that the parent still uses or go on with the remaining tests.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit code counts only if the child ended by itself and not by a signal, so both are
    // checked.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test::ReadFileBytes(file), before);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"store.reg"});
#endif
}

#ifndef _WIN32
TEST(RegFileStore, ALinkIsFollowedAndItsTargetKeepsItsMode) {
    test::TempDir dir;
    fs::create_directory(dir / "real");
    const fs::path target = dir / "real" / "store.reg";
    test::WriteFileBytes(target, test::ReadFileBytes(test::DataFile("profiles/regedit_export.reg")));
    // Mode 0640, which a file newly created for the owner alone would not have.
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(target, mode, fs::perm_options::replace);
    fs::create_symlink(fs::path("real") / "store.reg", dir / "link.reg");

    RegFileStore store(dir / "link.reg");
    const Bytes v = MultiString({u"Linked"});
    ASSERT_TRUE(
        store.CreateKey(kS3DKey)->WriteValue(u"profileDatabaseNames", platform::RegMultiString, v.data(), v.size()));
    EXPECT_TRUE(fs::is_symlink(dir / "link.reg"));
    EXPECT_EQ(fs::status(target).permissions(), mode);
    // Read through the target's own name, to show that the value arrived there and not in a new
    // file in place of the link.
    EXPECT_EQ(*RegFileStore(target).OpenKeyReadOnly(kS3DKey)->ReadValue(u"profileDatabaseNames"), v);
    EXPECT_EQ(FolderEntries(dir / "real"), std::vector<std::string>{"store.reg"});
}
#endif

TEST(RegFileStore, OneWriterAtATimeAndWhatAKilledWriterLeftIsRemoved) {
    test::TempDir dir;
    const fs::path file = CopyOfExport(dir);
    RegFileStore store(file);
    // A short wait, because the two refused attempts below each have to sit it out.
    store.SetLockWait(std::chrono::milliseconds(200));
    auto key = store.CreateKey(kS3DKey);
    ASSERT_TRUE(key);
    const std::string before = test::ReadFileBytes(file);
    const Bytes v = MultiString({u"New"});

    // Another writer at work: the write waits, then fails and changes
    // nothing.
    {
        platform::StoreLock other;
        std::u16string why;
        // The lock is a file beside the store, named after it with ".lock" added. A wait of 0 is
        // enough, as nobody holds it yet.
        ASSERT_EQ(other.LockFile(PathToU16(file) + u".lock", std::chrono::milliseconds(0), why),
                  platform::StoreLock::Result::Taken);
        try {
            key->WriteValues({{u"profileDatabaseNames", platform::RegMultiString, v.data(), v.size()}});
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("another program is writing"), std::string::npos) << e.what();
        }
        // Taking the lock alone fails for the same reason, before anything is written.
        EXPECT_THROW(store.LockForWriting(), Error);
        EXPECT_EQ(test::ReadFileBytes(file), before);
    }

    // A writer killed before its rename left its temporary file; the next
    // writer removes it, and nothing that is not such a file.
    test::WriteFileBytes(dir / ".store.reg.Ab3dEf7Z.tmp", "half");
    test::WriteFileBytes(dir / ".store.reg.short.tmp", "not ours");
    test::WriteFileBytes(dir / ".other.reg.Ab3dEf7Z.tmp", "not ours");
    {
        // Locks of one store nest: the write inside takes it again.
        auto lock = store.LockForWriting();
        EXPECT_TRUE(key->WriteValue(u"profileDatabaseNames", platform::RegMultiString, v.data(), v.size()));
    }
    EXPECT_EQ(*key->ReadValue(u"profileDatabaseNames"), v);
    auto entries = FolderEntries(dir.Path());
    std::sort(entries.begin(), entries.end());
    // The lock file is not in the list either: once the outer lock is released, nothing of it
    // remains beside the store.
    EXPECT_EQ(entries, (std::vector<std::string>{".other.reg.Ab3dEf7Z.tmp", ".store.reg.short.tmp", "store.reg"}));
}

} // namespace
} // namespace velmora
