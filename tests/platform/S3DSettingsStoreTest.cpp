// Simplify3D's settings file as the profile store: Qt 5's INI format read and
// written by QtIniDocument, and S3DSettingsStore over it. Where Qt 5 is
// installed, its own QSettings (the qt5-ini-oracle program) writes the files
// read here and reads the files written here.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/QtIniDocument.h"
#include "platform/QtLockFile.h"
#include "platform/S3DSettingsStore.h"
#include "support/TestSupport.h"

using namespace velmora;
using namespace velmora::platform;
using velmora::test::ReadFileBytes;
using velmora::test::TempDir;
using velmora::test::WriteFileBytes;

namespace {

using List = std::vector<std::u16string>;
// The last part of the path, FFFWindow, is the [FFFWindow] group of the settings file, so the
// value profileDatabaseNames under this key is the entry FFFWindow/profileDatabaseNames that the
// document tests look up.
constexpr std::u16string_view kKey = u"Software\\Simplify3D\\S3D-Software\\FFFWindow";

// The names and texts that break a careless writer.
const List kAwkward = {
    u"Zażółć gęślą jaźń ŻÓŁĆ",
    u"quote \" and 'single'",
    u"comma, semicolon; equals =",
    u"back\\slash\\",
    u"line\nbreak\r\nand\ttab",
    u"  blanks around  ",
    u"@at the start",
    u"@@two",
    u"@Invalid()",
    u"\u00e9a after an escape, digits 0x1F \u0001a",
    u"\U0001F600 beyond the BMP",
    u"",
};

// A failure comes back as a marker list, not as an empty one, because an empty list is a
// legitimate stored value and several tests expect it. A failed comparison then also prints which
// step went wrong.
List ReadList(IRegistry& store, std::u16string_view name) {
    auto key = store.OpenKeyReadOnly(kKey);
    if (!key) return {u"<no key>"};
    auto info = key->QueryValue(name);
    auto data = key->ReadValue(name);
    List list;
    // The type is checked before decoding: a binary value also has bytes, and FromMultiString must
    // not be asked to make a list of them.
    if (!info || !data || info->type != RegMultiString || !FromMultiString(data->data(), data->size(), list))
        return {u"<not a multi-string>"};
    return list;
}

// False covers both a key that could not be opened and a value that was refused, which is how the
// lock tests see a writer that gave up waiting.
bool WriteList(IRegistry& store, std::u16string_view name, const List& list) {
    auto key = store.CreateKey(kKey);
    const auto bytes = ToMultiString(list);
    return key && key->WriteValue(name, RegMultiString, bytes.data(), bytes.size());
}

// EscapeStringList writes into the string it is given, so each call here starts from an empty one.
std::string Render(const List& list) {
    std::string out;
    QtIniDocument::EscapeStringList(list, out);
    return out;
}

// Every awkward text goes through alone and then together with the others, since a single item and
// a list have different forms. The empty list and the list of one empty string must stay distinct:
// the first is written as @Invalid(), the second as nothing at all.
TEST(QtIniFormat, ListsComeBackAsWritten) {
    std::vector<List> lists = {{}, {u""}, {u"", u""}, {u"one"}};
    for (const auto& s : kAwkward) lists.push_back({s});
    lists.push_back(kAwkward);
    for (const auto& list : lists) {
        const std::string text = Render(list);
        // With pure ASCII output the reader's UTF-8 flag makes no difference, which is why the
        // text may be read back below with the flag off.
        for (unsigned char c : text) ASSERT_LT(c, 0x80) << "raw non-ASCII byte in " << text;
        // An entry takes one line, so a newline inside a text has to be written as an escape.
        ASSERT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(QtIniDocument::ToStringList(QtIniDocument::UnescapeValue(text, false)), list) << text;
    }
}

// A hex escape has no fixed length, so a hex digit right behind one must be escaped too: é
// followed by a1 becomes \xe9\x61\x31, as a bare a would be read as part of \xe9a. The same holds
// for a 7 behind \0. That text is built with an explicit length of 2 because it starts with a null
// character, and from two literals so that \0 and 7 do not merge into one octal escape.
TEST(QtIniFormat, QtFiveForms) {
    const std::vector<std::pair<List, std::string>> cases = {
        {{}, "@Invalid()"},
        {{u""}, ""},
        {{u"a", u"b"}, "a, b"},
        {{u"@a"}, "@@a"},
        {{u"a,b"}, "\"a,b\""},
        {{u" a"}, "\" a\""},
        {{u"za\u017c\u00f3\u0142\u0107"}, "za\\x17c\\xf3\\x142\\x107"},
        {{u"\u00e9a1"}, "\\xe9\\x61\\x31"},
        {{std::u16string(u"\0"
                         u"7",
                         2)},
         "\\0\\x37"},
        {{u"tab\there"}, "tab\\there"},
    };
    for (const auto& [list, text] : cases) EXPECT_EQ(Render(list), text);
}

// These are forms the reader must accept though the writer need not produce them. In \x41\102\q
// the hex 41 gives A, octal 102 is 66 and gives B, and the unknown \q vanishes. Blanks around an
// unquoted item are dropped, but an escaped blank, as in trail\x20, is kept.
TEST(QtIniFormat, ReadsAsQtFiveReads) {
    // The utf8 member is the flag passed to UnescapeValue, and it changes what raw bytes above
    // 0x7F mean: C5 BC is two characters without it and the single character U+017C with it.
    struct Case {
        std::string text;
        bool utf8;
        List list;
    };
    const std::vector<Case> cases = {
        {"  plain text  ", false, {u"plain text"}},
        {"a , b,c ", false, {u"a", u"b", u"c"}},
        {"\"quoted, \" , x", false, {u"quoted, ", u"x"}},
        {"\\x41\\102\\q", false, {u"AB"}},
        {"\xC5\xBC", false, {u"\u00c5\u00bc"}}, // raw bytes are Latin-1 to Qt 5
        {"\xC5\xBC", true, {u"\u017c"}},        // unless a UTF-8 mark opened the file
        {"@Invalid()", false, {}},
        {"@@x", false, {u"@x"}},
        {"@ByteArray(abc)", false, {}},
        {"a\\\n b", false, {u"a b"}},
        {"trail\\x20", false, {u"trail "}},
        // Runs longer than a sixteen-byte step: where they stop, and whether
        // a UTF-8 byte before the stop (not one behind it) is decoded.
        {std::string(40, 'x') + "\\n" + std::string(20, 'y') + ",z",
         false,
         {std::u16string(40, u'x') + u"\n" + std::u16string(20, u'y'), u"z"}},
        {"abc\xC5\xBC" + std::string(17, 'd') + ",v", true, {u"abc\u017c" + std::u16string(17, u'd'), u"v"}},
        {std::string(13, 'a') + "\xC5\xBC,v", true, {std::u16string(13, u'a') + u"\u017c", u"v"}},
        {"abcde,\xC5\xBC" + std::string(14, 'f'), true, {u"abcde", u"\u017c" + std::u16string(14, u'f')}},
        {"\"" + std::string(10, 'q') + ", " + std::string(10, 'r') + "\",s",
         false,
         {std::u16string(10, u'q') + u", " + std::u16string(10, u'r'), u"s"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtIniDocument::ToStringList(QtIniDocument::UnescapeValue(c.text, c.utf8)), c.list) << c.text;
}

// The group separator / is stored as a backslash, a blank as %20, and a character above 0xFF as %U
// with four hex digits. An equals sign has to become %3D, since a bare one would end the key.
TEST(QtIniFormat, KeysEscapedAsQtFiveDoes) {
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"profileDatabaseNames", "profileDatabaseNames"},
        {u"a b/c", "a%20b\\c"},
        {u"\u0142=", "%U0142%3D"},
    };
    for (const auto& [key, text] : cases) {
        std::string out;
        QtIniDocument::EscapeKey(key, out);
        EXPECT_EQ(out, text);
        EXPECT_EQ(QtIniDocument::UnescapeKey(out), key);
    }
}

// The FFFWindow group holds the two lists between values of other kinds and ends with a comment
// and a blank line, so a test can see both where a new key lands and whether its neighbours
// survive. Both lists start as the single item old.
const std::string kRealistic =
    "[General]\n"
    "version=4.1.2\n"
    "\n"
    "[FFFWindow]\n"
    "geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3)\n"
    "profileDatabaseContents=old\n"
    "profileDatabaseNames=old\n"
    "splitter=@Variant(\\0\\0\\0\\x7f\\0\\0\\0)\n"
    "; a comment\n"
    "\n"
    "[MainWindow]\n"
    "size=@Size(1280 800)\n"
    "recent=a, b, \"c,d\"\n"
    "maximized=true\n";

TEST(QtIniDocument, ChangesOnlyTheValueWritten) {
    auto doc = QtIniDocument::Parse(kRealistic, u"f.conf");
    ASSERT_TRUE(doc.Find(u"FFFWindow/profileDatabaseNames"));
    EXPECT_EQ(QtIniDocument::ToStringList(*doc.Find(u"MainWindow/recent")), (List{u"a", u"b", u"c,d"}));
    // Entries under [General] are looked up without a group prefix.
    EXPECT_EQ(doc.Find(u"version")->text, u"4.1.2");

    doc.SetStringList(u"FFFWindow/profileDatabaseNames", {u"A", u"Ż"});
    // The expected file is the original with one line exchanged, so the comparison also covers
    // blank lines, the comment and the order of the groups. Ż is U+017B and is written as \x17b.
    std::string expected = kRealistic;
    const std::string old = "profileDatabaseNames=old";
    expected.replace(expected.find(old), old.size(), "profileDatabaseNames=A, \\x17b");
    EXPECT_EQ(doc.Bytes(), expected);

    // A new key goes behind the group's last key, a new group at the end.
    doc.SetStringList(u"FFFWindow/extra", {u"x"});
    // Setting an empty list does not remove the key; it is written as @Invalid() and can still be
    // found.
    doc.SetStringList(u"Other/k", {});
    const auto reread = QtIniDocument::Parse(doc.Bytes(), u"f.conf");
    EXPECT_EQ(QtIniDocument::ToStringList(*reread.Find(u"FFFWindow/extra")), List{u"x"});
    EXPECT_TRUE(reread.Find(u"Other/k"));
    // The new key must stand before the comment, directly behind splitter, and not after the blank
    // line that closes the group.
    EXPECT_LT(doc.Bytes().find("extra=x\n"), doc.Bytes().find("; a comment"));
    // The first newline ends the line maximized=true and the second makes the blank line that sets
    // the new group apart.
    const std::string group = "\n\n[Other]\nk=@Invalid()\n";
    EXPECT_EQ(doc.Bytes().substr(doc.Bytes().size() - group.size()), group);
}

// When a group is opened twice, both halves form one group and the later k=2 wins. The write has
// to change that same line: if it changed k=1 instead, the next reading would still give 2 and the
// new value would be lost.
TEST(QtIniDocument, TheLastOfSeveralLinesIsTheOneReadAndWritten) {
    auto doc = QtIniDocument::Parse("[FFFWindow]\nk=1\n[Other]\nx=1\n[FFFWindow]\nk=2\n", u"f");
    EXPECT_EQ(doc.Find(u"FFFWindow/k")->text, u"2");
    doc.SetStringList(u"FFFWindow/k", {u"3"});
    EXPECT_EQ(doc.Bytes(), "[FFFWindow]\nk=1\n[Other]\nx=1\n[FFFWindow]\nk=3\n");
}

TEST(QtIniDocument, NewKeysStandApartFromWhatPrecedesThem) {
    // A last line continued by a backslash would take in the line added
    // behind it.
    for (const std::string text :
         {"[FFFWindow]\nk=a\\", "[FFFWindow]\nk=a\\\n", "[FFFWindow]\r\nk=a\\\r\n", "[FFFWindow]", "k=1\\"}) {
        // The first key goes into FFFWindow, which most of the texts end in and the last one
        // lacks, and the second opens a new group. Each text thus tries both kinds of addition
        // behind its unusual ending.
        auto doc = QtIniDocument::Parse(text, u"f");
        doc.SetStringList(u"FFFWindow/profileDatabaseNames", {u"n"});
        doc.SetStringList(u"Other/x", {u"y"});
        const auto again = QtIniDocument::Parse(doc.Bytes(), u"f");
        ASSERT_TRUE(again.Find(u"FFFWindow/profileDatabaseNames")) << doc.Bytes();
        EXPECT_EQ(QtIniDocument::ToStringList(*again.Find(u"FFFWindow/profileDatabaseNames")), List{u"n"});
        EXPECT_EQ(QtIniDocument::ToStringList(*again.Find(u"Other/x")), List{u"y"});
        // The old text must remain as an unchanged prefix, so a missing line end may be supplied
        // only behind it, not by rewriting the last line.
        EXPECT_EQ(doc.Bytes().substr(0, text.size()), text);
    }
}

// The place named is where the faulty entry begins: the open quote starts in the second line and
// is reported there, although the reader has to look further to know that it is never closed.
TEST(QtIniDocument, MalformedFilesNameTheLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[FFFWindow\nk=1\n", "f.conf, line 1: "},
        {"[A]\nk=1\nno equals sign\n", "f.conf, line 3: "},
        {"[A]\nk=\"open quote\n\nx\n", "f.conf, line 2: "},
    };
    for (const auto& [text, where] : cases) {
        try {
            QtIniDocument::Parse(text, u"f.conf");
            ADD_FAILURE() << "no error for " << text;
        } catch (const Error& e) {
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the message begins with the place.
            EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
        }
    }
}

// ---------------------------------------------------------------------------

TEST(S3DSettingsStore, WritesOnlyItsListsAndKeepsTheFilesMode) {
    TempDir dir;
    const auto file = dir / "S3D-Software.conf";
    WriteFileBytes(file, kRealistic);
    ::chmod(file.c_str(), 0640);
    S3DSettingsStore store(file);
    // A plain single value such as old is handed out as a multi-string of one item.
    EXPECT_EQ(ReadList(store, u"profileDatabaseContents"), List{u"old"});

    ASSERT_TRUE(WriteList(store, u"profileDatabaseContents", kAwkward));
    ASSERT_TRUE(WriteList(store, u"profileDatabaseNames", {}));
    EXPECT_EQ(ReadList(store, u"profileDatabaseContents"), kAwkward);
    // A second store has no state in common with the first, so it shows that the list reached the
    // disk and is not merely remembered by the writer.
    S3DSettingsStore fresh(file);
    EXPECT_EQ(ReadList(fresh, u"profileDatabaseContents"), kAwkward);
    EXPECT_EQ(ReadList(store, u"profileDatabaseNames"), List{});

    const std::string after = ReadFileBytes(file);
    for (const char* kept :
         {"geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3)\n", "[MainWindow]\nsize=@Size(1280 800)\n",
          "recent=a, b, \"c,d\"\nmaximized=true\n", "; a comment\n"})
        EXPECT_NE(after.find(kept), std::string::npos) << kept;
    // The mode 0640 was set above; a file put in place of the old one would take default
    // permissions unless the mode were carried over.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(std::filesystem::exists(dir / "S3D-Software.conf.lock"));
    // Exactly one entry in the directory means that neither the lock nor a temporary file is left
    // after the writes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    // Both lists in one replacement.
    ASSERT_TRUE(
        store.WriteStringLists(kKey, {{u"profileDatabaseContents", {u"a"}}, {u"profileDatabaseNames", {u"b"}}}));
    EXPECT_EQ(ReadList(store, u"profileDatabaseNames"), List{u"b"});
}

TEST(S3DSettingsStore, OtherValuesAreHandedOutButNeverWritten) {
    TempDir dir;
    const auto file = dir / "S3D-Software.conf";
    WriteFileBytes(file, kRealistic);
    S3DSettingsStore store(file);
    auto key = store.CreateKey(kKey);
    ASSERT_TRUE(key);
    auto geometry = key->QueryValue(u"geometry");
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->type, static_cast<std::uint32_t>(RegBinary));
    // The bytes are the decoded content of @ByteArray(...), without the wrapper: \x1 gives 1 and
    // \0 gives 0, six bytes in all.
    EXPECT_EQ(*key->ReadValue(u"geometry"), (std::vector<std::uint8_t>{1, 0xd9, 0xd0, 0xcb, 0, 3}));
    std::vector<std::uint8_t> used;
    EXPECT_TRUE(key->UseValue(u"geometry", [&](std::span<const std::uint8_t> d) { used.assign(d.begin(), d.end()); }));
    EXPECT_EQ(used, (std::vector<std::uint8_t>{1, 0xd9, 0xd0, 0xcb, 0, 3}));
    // For a missing value the callback must not run at all; a call with an empty span would look
    // like a value that exists and is empty.
    EXPECT_FALSE(key->UseValue(u"missing", [](std::span<const std::uint8_t>) { ADD_FAILURE(); }));
    const std::uint8_t dword[4] = {1, 0, 0, 0};
    EXPECT_FALSE(key->WriteValue(u"n", RegDword, dword, 4));
    // These two bytes are the one UTF-16 unit a with no terminator behind it, so the data are not
    // a complete multi-string and the write is refused.
    const std::uint8_t unterminated[2] = {'a', 0};
    EXPECT_FALSE(key->WriteValue(u"n", RegMultiString, unterminated, 2));
    EXPECT_FALSE(store.OpenKeyReadOnly(u"Software\\Simplify3D\\S3D-Software\\Missing"));
    // Only keys below Simplify3D's own path exist in this store; even CreateKey gives nothing for
    // another one.
    EXPECT_FALSE(store.CreateKey(u"Software\\Other"));
    // None of the refused calls, nor opening the key for writing, may have altered a byte.
    EXPECT_EQ(ReadFileBytes(file), kRealistic);
    // A settings file that does not exist reads as a missing key and not as an error, unlike a
    // damaged file.
    S3DSettingsStore none(dir / "none.conf");
    EXPECT_FALSE(none.OpenKeyReadOnly(kKey));
}

// The pieces of a value are, laid end to end, the bytes ReadValue gives, of
// the size and type QueryValue gives; a list comes item by item.
TEST(S3DSettingsStore, ValuesHandedInPiecesAreTheValuesRead) {
    TempDir dir;
    const auto file = dir / "S3D-Software.conf";
    // The group is opened a second time at the end of the file, so the store has to find values
    // from both halves under one key.
    WriteFileBytes(file, kRealistic +
                             "[FFFWindow]\n"
                             "list=a, @@b, @Invalid(), , \"c,d\", \\x17b\\n, @ByteArray(x)\n"
                             "one=@@x\n"
                             "none=@Invalid()\n"
                             "empty=\n");
    S3DSettingsStore store(file);
    auto key = store.OpenKeyReadOnly(kKey);
    ASSERT_TRUE(key);
    // The list has seven items, and the terminator that closes a multi-string comes as a piece of
    // its own, which makes eight. Single values, empty ones and binary ones come in one piece.
    const struct {
        std::u16string_view name;
        std::size_t pieces;
    } cases[] = {
        {u"list", 8},    {u"profileDatabaseNames", 1}, {u"one", 1}, {u"none", 1}, {u"empty", 1}, {u"geometry", 1},
        {u"splitter", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        const auto info = key->QueryValue(c.name);
        const auto read = key->ReadValue(c.name);
        ASSERT_TRUE(info && read);
        EXPECT_EQ(info->size, read->size());
        std::vector<std::uint8_t> joined;
        std::size_t pieces = 0;
        EXPECT_TRUE(key->UseValueInPieces(c.name, [&](std::span<const std::uint8_t> d) {
            joined.insert(joined.end(), d.begin(), d.end());
            ++pieces;
        }));
        EXPECT_EQ(joined, *read);
        EXPECT_EQ(pieces, c.pieces);

        // Handed over, a list gives room for its data rather than their size.
        std::optional<std::pair<std::uint32_t, std::uint64_t>> begun;
        joined.clear();
        // The receiver is told the type and the room once, before the first data, so it can
        // reserve space up front. The room is an upper bound: it may exceed the final size but
        // must not fall below it.
        EXPECT_TRUE(key->HandOver({c.name,
                                   [&](std::uint32_t type, std::uint64_t room) {
                                       EXPECT_FALSE(begun);
                                       begun.emplace(type, room);
                                   },
                                   [&](std::span<const std::uint8_t> d) {
                                       EXPECT_TRUE(begun);
                                       joined.insert(joined.end(), d.begin(), d.end());
                                   }}));
        ASSERT_TRUE(begun);
        EXPECT_EQ(begun->first, info->type);
        EXPECT_GE(begun->second, info->size);
        EXPECT_EQ(joined, *read);
    }
    const auto list = key->ReadValue(u"list");
    List items;
    ASSERT_TRUE(FromMultiString(list->data(), list->size(), items));
    // Inside a list the @ forms are not values of their own: @Invalid() yields an empty string and
    // @ByteArray(x) stays as text, while @@b still loses one @.
    EXPECT_EQ(items, (List{u"a", u"@b", u"", u"", u"c,d", u"\u017b\n", u"@ByteArray(x)"}));
    EXPECT_EQ(key->QueryValue(u"geometry")->type, static_cast<std::uint32_t>(RegBinary));
    EXPECT_FALSE(key->UseValueInPieces(u"missing", [](std::span<const std::uint8_t>) { ADD_FAILURE(); }));
}

// A line without an equals sign makes the whole file unreadable. Opening for writing must throw as
// well: treating the file as empty would let the next write replace the user's settings with the
// one list.
TEST(S3DSettingsStore, AFileItCannotReadIsNeverWrittenOver) {
    TempDir dir;
    const auto file = dir / "S3D-Software.conf";
    const std::string damaged = "[FFFWindow]\nprofileDatabaseNames=a\ngarbage line\n";
    WriteFileBytes(file, damaged);
    S3DSettingsStore store(file);
    EXPECT_THROW(store.OpenKeyReadOnly(kKey), Error);
    EXPECT_THROW(store.CreateKey(kKey), Error);
    EXPECT_EQ(ReadFileBytes(file), damaged);
}

TEST(S3DSettingsStore, ItWaitsForALiveLockAndRemovesAStaleOne) {
    TempDir dir;
    const auto file = dir / "S3D-Software.conf";
    const auto lock = dir / "S3D-Software.conf.lock";
    WriteFileBytes(file, kRealistic);
    // The short wait bounds how long the refused write below blocks the test.
    S3DSettingsStore store(file, std::chrono::milliseconds(300));

    {
        QtLockFile held(lock);
        // The lock names this running process as its owner, so the store must not take it for a
        // stale one and has to give up after its 300 ms.
        held.Lock(std::chrono::milliseconds(0));
        EXPECT_FALSE(WriteList(store, u"profileDatabaseNames", {u"x"}));
        EXPECT_EQ(ReadFileBytes(file), kRealistic);
        EXPECT_TRUE(std::filesystem::exists(lock));
    }
    // Leaving the scope released the lock and removed its file, so the lock written below is the
    // only one there.
    EXPECT_FALSE(std::filesystem::exists(lock));

    // A process that has ended leaves its lock file behind.
    const pid_t child = ::fork();
    // The child leaves through _exit so that it neither runs the test program's exit handlers nor
    // flushes output buffered before the fork a second time. The parent then reaps it, because an
    // unreaped child still counts as an existing process.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The array is zeroed and one byte is held back, so the name is terminated even if gethostname
    // cuts it short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // The lock file holds the process id, the program name and the host name, one to a line. The
    // host has to be this machine, since a process id says nothing about a process on another one.
    WriteFileBytes(lock, std::to_string(child) + "\nSimplify3D\n" + host + "\n");
    EXPECT_TRUE(WriteList(store, u"profileDatabaseNames", {u"x"}));
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_EQ(ReadList(store, u"profileDatabaseNames"), List{u"x"});
}

// A command that reads the lists and writes them back holds Qt's lock all
// the while: Simplify3D or another writer waits, and its own writes nest.
TEST(S3DSettingsStore, TheWriterLockIsHeldFromReadingToWriting) {
    TempDir dir;
    const auto file = dir / "S3D-Software.conf";
    WriteFileBytes(file, kRealistic);
    S3DSettingsStore store(file, std::chrono::milliseconds(300));
    S3DSettingsStore other(file, std::chrono::milliseconds(300));
    {
        // The lock lasts as long as this object, so the inner scope decides when the other store
        // may write.
        const auto lock = store.LockForWriting();
        EXPECT_TRUE(std::filesystem::exists(dir / "S3D-Software.conf.lock"));
        QtLockFile qt(dir / "S3D-Software.conf.lock");
        // A failed attempt must also leave the lock file alone, as it belongs to the holder; the
        // check after the nested write would notice its loss.
        EXPECT_THROW(qt.Lock(std::chrono::milliseconds(100)), Error);
        // Asking for the lock directly throws on timeout, whereas a write that cannot get it
        // reports false.
        EXPECT_THROW(other.LockForWriting(), Error);
        EXPECT_FALSE(WriteList(other, u"profileDatabaseNames", {u"other"}));
        ASSERT_TRUE(WriteList(store, u"profileDatabaseNames", {u"mine"}));
        // The nested write takes and gives back the same lock, and its end must not release the
        // outer hold.
        EXPECT_TRUE(std::filesystem::exists(dir / "S3D-Software.conf.lock"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "S3D-Software.conf.lock"));
    EXPECT_EQ(ReadList(other, u"profileDatabaseNames"), List{u"mine"});
}

// A settings file kept elsewhere behind a link stays behind its link.
TEST(S3DSettingsStore, ALinkedFileIsWrittenWhereItLeads) {
    TempDir dir;
    std::filesystem::create_directory(dir / "dotfiles");
    WriteFileBytes(dir / "dotfiles" / "S3D-Software.conf", kRealistic);
    const auto file = dir / "S3D-Software.conf";
    // The link's target is relative and is resolved from the directory of the link, not from the
    // working directory of the test.
    std::filesystem::create_symlink(std::filesystem::path("dotfiles") / "S3D-Software.conf", file);
    S3DSettingsStore store(file);
    ASSERT_TRUE(WriteList(store, u"profileDatabaseNames", {u"x"}));
    // Moving a new file onto the link's own name would replace the link with a regular file and
    // leave the target with its old content.
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    S3DSettingsStore target(dir / "dotfiles" / "S3D-Software.conf");
    EXPECT_EQ(ReadList(target, u"profileDatabaseNames"), List{u"x"});
}

// The order is the VELMORA_REGISTRY variable, then Simplify3D's settings file if it exists, then
// Velmora's registry.reg. The test adds one condition at a time, from the last choice to the
// first.
TEST(S3DSettingsStore, ChosenAfterTheVariableBeforeVelmorasOwnFile) {
    TempDir dir;
    // The value is copied because setenv may invalidate the pointer that getenv returned. An unset
    // variable is kept apart from one set to an empty string.
    auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto xdg = keep("XDG_CONFIG_HOME"), variable = keep("VELMORA_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    ::unsetenv("VELMORA_REGISTRY");

    EXPECT_EQ(ChooseUserRegistry().kind, UserRegistryChoice::RegistryFile);
    EXPECT_EQ(PathFromU16(ChooseUserRegistry().file), dir / "Velmora" / "registry.reg");
    std::filesystem::create_directories(dir / "Simplify3D");
    WriteFileBytes(dir / "Simplify3D" / "S3D-Software.conf", kRealistic);
    EXPECT_EQ(ChooseUserRegistry().kind, UserRegistryChoice::S3DSettings);
    EXPECT_EQ(PathFromU16(ChooseUserRegistry().file), dir / "Simplify3D" / "S3D-Software.conf");
    // Only the settings store names a source for a raw copy here; the file chosen by the variable
    // gives an empty one.
    EXPECT_FALSE(OpenUserRegistry()->RawCopySource().empty());
    EXPECT_EQ(ReadList(*OpenUserRegistry(), u"profileDatabaseNames"), List{u"old"});
    ::setenv("VELMORA_REGISTRY", (dir / "x.reg").c_str(), 1);
    EXPECT_EQ(ChooseUserRegistry().kind, UserRegistryChoice::VariableFile);
    EXPECT_TRUE(OpenUserRegistry()->RawCopySource().empty());

    // The environment belongs to the whole test process, so both variables are put back, and one
    // that was unset before is unset again.
    for (const auto& [name, value] : {std::pair{"XDG_CONFIG_HOME", xdg}, std::pair{"VELMORA_REGISTRY", variable}})
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

// ---------------------------------------------------------------------------
// Against Qt 5 itself.

#ifdef VELMORA_QT5_INI_ORACLE

std::string Hex16(std::u16string_view s) {
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// The input goes through a file because popen connects only one direction. Errors are joined to
// the output, so callers can take an empty result as success.
std::string RunOracle(const std::string& args, const std::string& input = {}) {
    TempDir dir;
    WriteFileBytes(dir / "in", input);
    const std::string cmd =
        "ASAN_OPTIONS=detect_leaks=0 '" VELMORA_QT5_INI_ORACLE "' " + args + " < '" + (dir / "in").string() + "' 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "<cannot run the oracle>";
    std::array<char, 65536> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    const int rc = ::pclose(p);
    // A program that fails silently must not look like success, so a nonzero status is added to
    // the text.
    if (rc != 0) out += "<exit " + std::to_string(rc) + ">";
    return out;
}

// Qt 5's reading of the file: key -> its dump line.
std::map<std::string, std::string> QtDump(const std::filesystem::path& file) {
    std::map<std::string, std::string> out;
    std::istringstream in(RunOracle("dump '" + file.string() + "'"));
    // The key is everything before the first tab, or the whole line if it has none, so a stray
    // error message shows up as an extra entry. The map makes comparisons independent of the order
    // in which keys are dumped.
    for (std::string line; std::getline(in, line);) out[line.substr(0, line.find('\t'))] = line;
    return out;
}

// This builds the line the oracle is expected to print: the list {a} as a QString ends in a tab,
// QString, a tab and 0061. An empty list ends right after its type.
std::string DumpOfList(std::u16string_view key, const List& list, const char* type) {
    std::string line = Hex16(key) + '\t' + type;
    for (const auto& s : list) line += '\t' + Hex16(s);
    return line;
}

// An empty list adds no field behind the key, while a list of one empty string adds a tab with
// nothing after it; that tab alone keeps the two apart.
std::string ListLine(std::u16string_view key, const List& list) {
    std::string line = "list\t" + Hex16(key);
    for (const auto& s : list) line += '\t' + Hex16(s);
    return line + '\n';
}

// A settings file as Simplify3D leaves it: window state, numbers, booleans,
// lists, and the two profile lists.
std::string QtWrittenFile(const std::filesystem::path& file, const List& contents, const List& names) {
    std::string input = "bytes\t" + Hex16(u"FFFWindow/geometry") + "\t01d9d0cb000300000000ff\n" + "int\t" +
                        Hex16(u"FFFWindow/lastTab") + "\t3\n" + "bool\t" + Hex16(u"MainWindow/maximized") + "\t1\n" +
                        "size\t" + Hex16(u"MainWindow/size") + "\t1280\t800\n" +
                        ListLine(u"MainWindow/recentFiles", {u"/home/u/model 1.stl", u"/home/u/żółw,2.stl"}) +
                        ListLine(u"FFFWindow/profileDatabaseContents", contents) +
                        ListLine(u"FFFWindow/profileDatabaseNames", names) + "string\t" +
                        Hex16(u"Na\u017cwa grupy/klucz") + "\t" + Hex16(u"warto\u015b\u0107") + "\n";
    return RunOracle("write '" + file.string() + "'", input);
}

class AgainstQt5 : public ::testing::Test {
protected:
    // A failed ASSERT returns from this function only, not from the test that called it, so later
    // Check calls still run, each in a directory of its own.
    void Check(const List& contents, const List& names) {
        TempDir dir;
        const auto file = dir / "S3D-Software.conf";
        ASSERT_EQ(QtWrittenFile(file, {u"before"}, {u"before"}), "");
        const auto before = QtDump(file);
        ASSERT_EQ(before.size(), 8u);

        // Qt 5 reads what we write, and every other key as it was.
        S3DSettingsStore store(file);
        ASSERT_TRUE(WriteList(store, u"profileDatabaseContents", contents));
        ASSERT_TRUE(WriteList(store, u"profileDatabaseNames", names));
        // Starting from the dump taken before the writes means that every key except the two lists
        // must come back with the same type and value.
        auto expected = before;
        // The INI text does not tell a list of one from a plain string, so Qt reports one item as
        // a QString, no items as an invalid value, and only two or more as a QStringList.
        const char* type = contents.size() == 1 ? "QString" : contents.empty() ? "Invalid" : "QStringList";
        expected[Hex16(u"FFFWindow/profileDatabaseContents")] =
            DumpOfList(u"FFFWindow/profileDatabaseContents", contents, type);
        type = names.size() == 1 ? "QString" : names.empty() ? "Invalid" : "QStringList";
        expected[Hex16(u"FFFWindow/profileDatabaseNames")] = DumpOfList(u"FFFWindow/profileDatabaseNames", names, type);
        EXPECT_EQ(QtDump(file), expected);

        // We read what Qt 5 writes.
        const auto qtFile = dir / "qt.conf";
        ASSERT_EQ(QtWrittenFile(qtFile, contents, names), "");
        S3DSettingsStore qtStore(qtFile);
        EXPECT_EQ(ReadList(qtStore, u"profileDatabaseContents"), contents);
        EXPECT_EQ(ReadList(qtStore, u"profileDatabaseNames"), names);
    }
};

TEST_F(AgainstQt5, AwkwardNamesAndTexts) {
    Check(kAwkward, kAwkward);
    Check({}, {});
    Check({u""}, {u""});
    // The name @Invalid() is real text here and needs its @ doubled; unescaped, it would be read
    // as the empty list.
    Check({u"jeden"}, {u"@Invalid()"});
}

TEST_F(AgainstQt5, CorpusProfiles) {
    const auto files = velmora::test::CorpusProfiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    List contents, names;
    for (const auto& f : files) {
        contents.push_back(Utf8ToUtf16(ReadFileBytes(f)));
        // The added word has letters outside ASCII, so every name needs escaping whatever the
        // corpus files are called.
        names.push_back(PathToU16(f.stem()) + u" \u017c\u00f3\u0142w");
    }
    Check(contents, names);
}

#endif

} // namespace
