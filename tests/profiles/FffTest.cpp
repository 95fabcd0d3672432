// Simplify3D's single-profile files (.fff): reading every form they come
// in, writing them as Simplify3D does, file names, importing and exporting
// many at once, sorting the list, and velmora-cli's commands for them.

#include <gtest/gtest.h>

#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/FileSystem.h"
#include "platform/RegFileStore.h"
#include "profiles/ProfilesTestSupport.h"
#include "profiles/TPlikFff.h"
#include "profiles/TWymianaFff.h"
#include "profiles/VelmoraCli.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace velmora::profiles_test;

#ifdef _WIN32
// The line end the exporter is expected to write on this system. The corpus test builds the
// expected first bytes of a file from it, while Fff() below uses LF unless told otherwise, so that
// input and expected output stay independent of each other.
constexpr const char* kNl = "\r\n";
#else
constexpr const char* kNl = "\n";
#endif

// A small profile as Simplify3D writes it (UTF-8, LF), with a value that
// spans lines and an empty element.
std::string Fff(const std::string& name, const std::string& value = "1", const std::string& nl = "\n") {
    // Name and value go in without escaping, so callers must pass text that is already valid
    // inside XML. With value "1" the script reads "G28,", a line end and "M104 S1". The value is
    // thus the script's last part, and tests recognise a profile by that last character.
    return "<?xml version=\"1.0\"?>" + nl + "<profile name=\"" + name + "\" version=\"2017-06-27\">" + nl +
           "  <baseProfile>Default</baseProfile>" + nl + "  <printExtruders></printExtruders>" + nl +
           "  <startingGcode>G28," + nl + "M104 S" + value + "</startingGcode>" + nl + "</profile>" + nl;
}

// Takes the text apart into UTF-16 units, low byte first: U+0141 becomes 41 01. A character beyond
// U+FFFF is written as its two surrogates in order. Without the mark the reader has nothing but
// the bytes to tell the encoding from.
std::string Utf16Le(const std::string& utf8, bool bom) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (char16_t c : Utf8ToUtf16(utf8)) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// The same with the high byte first, so U+0141 becomes 01 41. The mark FE FF is not optional here,
// as the test has no case of this byte order without one.
std::string Utf16Be(const std::string& utf8) {
    std::string out = "\xFE\xFF";
    for (char16_t c : Utf8ToUtf16(utf8)) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

// The search goes on behind the inserted text. When LF becomes CR LF, the LF just put in is
// therefore not found again; starting at the same place would never end. `from` must not be empty,
// since an empty text is found everywhere.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// Gives "?" both when there is no profile element and when the element lacks the asked node. The
// result is therefore not empty for a missing node, and comparing its last character with a digit
// fails plainly.
std::string Value(TS3DProfil& p, std::u16string_view node) {
    const TzuXMLNode* profile = p.Xml().MainNode().FindChild(u"profile");
    return profile ? Utf16ToUtf8(profile->NodeValueStrDf(node, u"?")) : "?";
}

std::vector<std::string> Names(const TS3DProfile& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(Utf16ToUtf8(list[i]->Nazwa()));
    return out;
}

std::u16string P(const fs::path& p) { return PathToU16(p); }

// --- reading and writing --------------------------------------------------

TEST(PlikFff, CorpusExportedAndImportedBackUnchanged) {
    const auto corpus = test::CorpusProfiles();
    // Skipping leaves the test here. The code below relies on at least one file, as it looks at
    // the first exported one.
    if (corpus.empty()) GTEST_SKIP() << "no corpus";
    std::vector<std::u16string> files;
    for (const auto& f : corpus) files.push_back(P(f));
    TS3DProfile first;
    TImportFff read(files);
    // The unreadable files are known as soon as the importer is built, before Wykonaj touches a
    // list.
    ASSERT_TRUE(read.Bledne().empty());
    // Keeping equal names gives one list entry for each file even if two corpus profiles share a
    // name. Replacing or skipping would shorten the list, and index i would no longer mean the
    // same profile in `first` and in `corpus`.
    read.Wykonaj(first, TTakieSameNazwy::Zachowaj);
    ASSERT_EQ(first.Count(), static_cast<int>(corpus.size()));
    for (int i = 0; i < first.Count(); ++i)
        EXPECT_EQ(first[i]->Nazwa(), ProfileNameOf(Utf8ToUtf16(test::ReadFileBytes(corpus[i])))) << corpus[i];

    test::TempDir dir;
    // The exporter works on plain pointers. The profiles stay in `first`, which has to live for as
    // long as `out` uses them.
    std::vector<TS3DProfil*> all;
    for (int i = 0; i < first.Count(); ++i) all.push_back(first[i]);
    TEksportFff out(all, P(dir.Path()));
    ASSERT_EQ(out.Zapisz(false), first.Count());

    TS3DProfile again;
    TImportFff back(out.Pliki());
    ASSERT_TRUE(back.Bledne().empty());
    back.Wykonaj(again, TTakieSameNazwy::Zachowaj);
    // This check has to stop the test when it fails: equal name lists also mean equal counts, and
    // the loop below indexes both lists up to the count of the first.
    ASSERT_EQ(Names(again), Names(first));
    for (int i = 0; i < first.Count(); ++i) ExpectSameTree(first[i]->Xml(), again[i]->Xml());

    // Written as Simplify3D writes: UTF-8 without a mark, its declaration,
    // two blanks of indentation, the system's line ends only.
    const std::string bytes = test::ReadFileBytes(PathFromU16(out.Pliki()[0]));
    // Searching backwards from position 0 can match at the very start and nowhere else, which
    // makes this a "begins with" test. It also rules out a byte-order mark and an encoding
    // attribute in the declaration.
    EXPECT_EQ(bytes.rfind(std::string("<?xml version=\"1.0\"?>") + kNl + "<profile name=\"", 0), 0u);
    EXPECT_NE(bytes.find(std::string(kNl) + "  <"), std::string::npos);
    // Once the CR LF pairs are taken out, a CR that is left stood alone: "a\r\nb\rc" would become
    // "ab\rc" and fail.
    EXPECT_EQ(Replace(bytes, "\r\n", "").find('\r'), std::string::npos);
    if (std::string(kNl) == "\n") {
        EXPECT_EQ(bytes.find('\r'), std::string::npos);
    }
}

TEST(PlikFff, EveryEncodingAndLineEndReadsTheSame) {
    // The literal is broken before the "d" because d is a hexadecimal digit: written in one piece,
    // it would be taken into the escape of the byte before it.
    const std::string utf8 =
        Fff("\xC5\x81\xC3\xB3"
            "d\xC5\xBA PLA"); // "Łódź PLA"
    // The same name with one byte for each letter. Its first byte, 0xA3, cannot begin a UTF-8
    // character, so these bytes are not valid UTF-8.
    const std::string cp1250 =
        Fff("\xA3\xF3"
            "d\x9F PLA");
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"UTF-8", utf8},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-8, CR LF", Replace(utf8, "\n", "\r\n")},
        {"UTF-8, CR", Replace(utf8, "\n", "\r")},
        {"UTF-16 LE with a mark, CR LF", Utf16Le(Replace(utf8, "\n", "\r\n"), true)},
        {"UTF-16 LE without a mark", Utf16Le(utf8, false)},
        {"UTF-16 BE with a mark", Utf16Be(utf8)},
        {"Windows-1250", cp1250},
    };
    auto reference = TPlikFff::Czytaj(utf8);
    ASSERT_TRUE(reference);
    EXPECT_EQ(Utf16ToUtf8(reference->Nazwa()),
              "\xC5\x81\xC3\xB3"
              "d\xC5\xBA PLA");
    // The line break inside the value comes out as a single LF. As the trees of the other cases
    // must equal this one, CR LF and lone CR have to become LF too.
    EXPECT_EQ(Value(*reference, u"startingGcode"), "G28,\nM104 S1");
    for (const auto& c : cases) {
        auto p = TPlikFff::Czytaj(c.bytes);
        ASSERT_TRUE(p) << c.what;
        ExpectSameTree(reference->Xml(), p->Xml());
    }

    // Half a surrogate pair, which UTF-8 cannot carry, reads as U+FFFD, so
    // that the name is the same after an export.
    std::string broken = Utf16Le(Fff("A#"), true);
    // The "#" only marks the place and occurs once in the text. The search text needs its explicit
    // length of 2, since it ends in a NUL that a plain literal would lose. The two bytes 23 00 are
    // then replaced by 00 D8, the unit U+D800 without its partner.
    const std::size_t at = broken.find(std::string("#\0", 2));
    broken.replace(at, 2, std::string("\x00\xD8", 2));
    auto p = TPlikFff::Czytaj(broken);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Nazwa(), u"A\uFFFD");
    EXPECT_EQ(TPlikFff::Czytaj(TPlikFff::Tekst(*p))->Nazwa(), u"A\uFFFD");
}

TEST(PlikFff, WhatIsNotAReadableProfile) {
    // The text is 192 bytes long, so the half used below ends after 96, inside the closing tag of
    // baseProfile: that element and the profile are both left open.
    const std::string whole = Fff("A");
    // Czytaj answers null for all of these instead of raising. The NUL case gives its length of 29
    // (18 for the start tag, 1 for the NUL, 10 for the end tag), because the text would otherwise
    // end at the NUL.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not XML", "PK\x03\x04 this is a zip"},
        {"a declaration only", "<?xml version=\"1.0\"?>\n"},
        {"another root", "<?xml version=\"1.0\"?>\n<Velmora><x>1</x></Velmora>\n"},
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"two profiles", whole + "<profile name=\"B\"></profile>\n"},
        {"only a mark", "\xEF\xBB\xBF"},
        {"a nameless element", "<profile name=\"A\"><>1</></profile>"},
        {"an attribute name that is no name", "<profile name=\"A\" a/b=\"1\"></profile>"},
        {"a NUL", std::string("<profile name=\"A\">\0</profile>", 29)},
    };
    for (const auto& c : cases) EXPECT_FALSE(TPlikFff::Czytaj(c.bytes)) << c.what;
}

// What stays of a file in the list: its declaration (version only) and the
// profile element. Anything else at the top would start a profile of its own
// when the list comes back from Simplify3D's registry.
TEST(PlikFff, OnlyTheDeclarationAndTheProfileAreKept) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.fff",
                         "<!-- made by hand -->\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<!-- first -->\n<profile name=\"A\"><x>1</x></profile>\n<!-- end -->\n");
    test::WriteFileBytes(dir / "b.fff", "<profile name=\"B\"><x>2</x></profile>");
    TS3DProfile list;
    TImportFff({P(dir / "a.fff"), P(dir / "b.fff")}).Wykonaj(list, TTakieSameNazwy::Zachowaj);
    ASSERT_EQ(list.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        const TzuXML& doc = list[i]->Xml();
        // Two nodes for either file, although they start out differently: a.fff loses its three
        // comments and the encoding attribute, while b.fff, which has no declaration, is given
        // one.
        ASSERT_EQ(doc.Count(), 2);
        EXPECT_EQ(doc.NodeByIndex(0)->NodeType(), nSpec);
        EXPECT_EQ(Utf16ToUtf8(doc.NodeByIndex(0)->Name()), "xml");
        ASSERT_EQ(doc.NodeByIndex(0)->Attr().Count(), 1);
        EXPECT_EQ(Utf16ToUtf8(doc.NodeByIndex(0)->Attr().AttrValueStrDf(u"version", u"")), "1.0");
        EXPECT_EQ(Utf16ToUtf8(doc.NodeByIndex(1)->Name()), "profile");
    }

    // The trip through a store shows why the other nodes must go: import starts a profile at a
    // node that is not an element, so a comment kept from a.fff would come back as a third,
    // nameless profile.
    platform::RegFileStore store(dir / "s3d.reg");
    ASSERT_TRUE(list.EksportujDoRejestru(store));
    TS3DProfile back;
    back.ImportujZRejestru(store);
    EXPECT_EQ(Names(back), (std::vector<std::string>{"A", "B"}));
}

// Characters a file name cannot hold turn into one underscore each, as do dots and blanks at the
// end. A device name gets its underscore before the first dot or the blank in front of it, so
// "nul.backup" becomes "nul_.backup". Longer words such as COM10 and CONSOLE are left alone.
TEST(PlikFff, FileNamesEveryFileSystemTakes) {
    const struct {
        std::u16string profile;
        std::u16string file;
    } cases[] = {
        {u"PLA 0.4 mm", u"PLA 0.4 mm"},
        {u"\u0141\u00F3d\u017A \u017C\u00F3\u0142ty", u"\u0141\u00F3d\u017A \u017C\u00F3\u0142ty"},
        {u"a<b>c:d\"e/f\\g|h?i*j", u"a_b_c_d_e_f_g_h_i_j"},
        {u"tab\there\x01", u"tab_here_"},
        {u"ends with dots..", u"ends with dots__"},
        {u"ends with blanks  ", u"ends with blanks__"},
        {u"...", u"___"},
        {u"", u"Bez nazwy"},
        {u"CON", u"CON_"},
        {u"nul.backup", u"nul_.backup"},
        {u"com1 .x", u"com1_ .x"},
        {u"LPT9", u"LPT9_"},
        {u"COM10", u"COM10"},
        {u"CONSOLE", u"CONSOLE"},
        {u"broken \xD800 half", u"broken _ half"},
        {u"emoji \U0001F600", u"emoji \U0001F600"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf16ToUtf8(TPlikFff::NazwaPliku(c.profile)), Utf16ToUtf8(c.file)) << Utf16ToUtf8(c.profile);

    // A very long name is cut by whole characters, within 255 bytes also in
    // UTF-8 once the number and the extension are added.
    std::u16string longName;
    // 300 characters of two units each make 600 UTF-16 units but 1200 bytes of UTF-8. The ending "
    // (999).fff" takes 10 bytes, so at most 61 whole characters fit: 61 * 4 + 10 = 254.
    for (int i = 0; i < 300; ++i) longName += u"\U0001F600";
    const std::u16string cut = TPlikFff::NazwaPliku(longName);
    EXPECT_LE(Utf16ToUtf8(cut + u" (999).fff").size(), 255u);
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(cut)), cut); // no broken pair at the end
}

// Names are compared after the forbidden characters are replaced and without regard to letter
// case, beyond ASCII too: "a/b" and "a_b" clash, and so do the two spellings of the Polish name.
// The first keeps its plain name, later ones count from 2, and each keeps its own letter case.
TEST(PlikFff, SameFileNamesAreNumbered) {
    const auto names =
        TPlikFff::NazwyPlikow({u"PLA", u"pla", u"PLA", u"a/b", u"a_b", u"\u0141\u00F3d\u017A", u"\u0142\u00F3d\u017A"});
    const std::vector<std::u16string> expected = {u"PLA.fff",
                                                  u"pla (2).fff",
                                                  u"PLA (3).fff",
                                                  u"a_b.fff",
                                                  u"a_b (2).fff",
                                                  u"\u0141\u00F3d\u017A.fff",
                                                  u"\u0142\u00F3d\u017A (2).fff"};
    EXPECT_EQ(names, expected);
}

// --- many files at once ---------------------------------------------------

struct SameNames : ::testing::Test {
    test::TempDir dir;
    std::vector<std::u16string> files;
    TS3DProfile list;

    // The test framework calls this once before a test, and ReplaceKeepOrSkip calls it again for
    // each mode. It therefore empties the list and the file names first and writes the same three
    // files over again.
    void SetUp() override {
        // In the list: A (value 0) and B. Chosen: A (1), C, A (2).
        list.Clear();
        files.clear();
        for (auto [n, v] : {std::pair{"A", "0"}, std::pair{"B", "0"}}) list.Add(TPlikFff::Czytaj(Fff(n, v)));
        int k = 0;
        for (auto [n, v] : {std::pair{"A", "1"}, std::pair{"C", "1"}, std::pair{"A", "2"}}) {
            // The files are called 0.fff, 1.fff and 2.fff, so that the names in the results can
            // only come from the profile elements.
            const fs::path f = dir / (std::to_string(k++) + ".fff");
            test::WriteFileBytes(f, Fff(n, v));
            files.push_back(P(f));
        }
    }
    // Shows a profile as its name and the last character of its script: "A2" is profile A with
    // value 2. This works for values of one digit.
    std::vector<std::string> Result() {
        std::vector<std::string> out;
        for (int i = 0; i < list.Count(); ++i) {
            const std::string gcode = Value(*list[i], u"startingGcode");
            out.push_back(Utf16ToUtf8(list[i]->Nazwa()) + gcode.substr(gcode.size() - 1));
        }
        return out;
    }
};

// With Zastap, the first A takes the place of the listed one, C is appended, and the second A
// replaces the first: one added, two replaced, and A still in front. Zachowaj appends all three;
// Pomin drops both A files, because the name is already in the list.
TEST_F(SameNames, ReplaceKeepOrSkip) {
    const struct {
        TTakieSameNazwy mode;
        std::vector<std::string> list;
        int added, replaced, skipped;
    } cases[] = {
        {TTakieSameNazwy::Zastap, {"A2", "B0", "C1"}, 1, 2, 0},
        {TTakieSameNazwy::Zachowaj, {"A0", "B0", "A1", "C1", "A2"}, 3, 0, 0},
        {TTakieSameNazwy::Pomin, {"A0", "B0", "C1"}, 1, 0, 2},
    };
    for (const auto& c : cases) {
        SetUp();
        TImportFff import(files);
        // A is reported once although two chosen files carry the name. The question is asked
        // before Wykonaj, which changes the list it compares with.
        EXPECT_EQ(import.TakieSameNazwy(list), std::vector<std::u16string>{u"A"});
        const auto r = import.Wykonaj(list, c.mode);
        EXPECT_EQ(Result(), c.list);
        EXPECT_EQ(std::tuple(r.dodane, r.zastapione, r.pominiete), std::tuple(c.added, c.replaced, c.skipped));
    }
}

TEST_F(SameNames, NoClashAsksNothing) {
    TImportFff import({files[1]});
    EXPECT_TRUE(import.TakieSameNazwy(list).empty());
    // Two chosen files of one new name clash with each other.
    EXPECT_EQ(TImportFff({files[1], files[1]}).TakieSameNazwy(list), std::vector<std::u16string>{u"C"});
}

TEST(ImportFff, DamagedFilesAmongGoodOnesAreListedTheOthersImported) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "good1.fff", Fff("One"));
    // The declaration line takes 22 bytes and the start tag 41, so 60 bytes end inside the version
    // attribute.
    test::WriteFileBytes(dir / "damaged.fff", Fff("Two").substr(0, 60));
    test::WriteFileBytes(dir / "empty.fff", "");
    const fs::path nameless = dir.Path() / PathFromU16(u"M\u00F3j.fff");
    test::WriteFileBytes(nameless, "<profile><x>1</x></profile>"); // no name: the file's
    fs::create_directory(dir / "folder.fff");
    test::WriteFileBytes(dir / "good2.fff", Fff("Three"));
    const std::vector<std::u16string> files = {
        P(dir / "good1.fff"), P(dir / "damaged.fff"), P(dir / "missing.fff"), P(dir / "empty.fff"),
        P(nameless),          P(dir / "folder.fff"),  P(dir / "good2.fff")};
    TImportFff import(files);
    // Failures come in the order the files were chosen, whatever their reason: cut short, missing,
    // empty, a folder. The file without a profile name is not among them.
    EXPECT_EQ(import.Bledne(), (std::vector<std::u16string>{files[1], files[2], files[3], files[5]}));
    TS3DProfile list;
    list.Add(TPlikFff::Czytaj(Fff("Zero")));
    import.Wykonaj(list, TTakieSameNazwy::Zachowaj);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Zero", "One", "M\xC3\xB3j", "Three"}));

#ifndef _WIN32
    // A FIFO would keep the reader waiting for ever, a device would never end.
    ASSERT_EQ(::mkfifo((dir / "fifo.fff").c_str(), 0600), 0);
    const std::vector<std::u16string> special = {P(dir / "fifo.fff"), u"/dev/zero"};
    EXPECT_EQ(TImportFff(special).Bledne(), special);
#endif
}

// Zapisz returns how many files it wrote. Without leave to overwrite it passes over A.fff and
// still writes B.fff, hence 1; the second call replaces both, hence 2.
TEST(EksportFff, ExistingFilesAreReplacedOnlyWhenAsked) {
    test::TempDir dir;
    TS3DProfile list;
    list.Add(TPlikFff::Czytaj(Fff("A", "1")));
    list.Add(TPlikFff::Czytaj(Fff("B", "1")));
    test::WriteFileBytes(dir / "A.fff", "mine");
    TEksportFff out({list[0], list[1]}, P(dir.Path()));
    EXPECT_EQ(out.Istniejace(), std::vector<std::u16string>{P(dir / "A.fff")});
    EXPECT_EQ(out.Zapisz(false), 1);
    EXPECT_EQ(test::ReadFileBytes(dir / "A.fff"), "mine");
    EXPECT_TRUE(TPlikFff::Czytaj(test::ReadFileBytes(dir / "B.fff")));
    EXPECT_EQ(out.Zapisz(true), 2);
    auto a = TPlikFff::Czytaj(test::ReadFileBytes(dir / "A.fff"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Nazwa(), u"A");
}

TEST(EksportFff, AFileThatCannotBeWrittenIsNamed) {
    test::TempDir dir;
    // A plain file stands where a folder is needed, so "sub" cannot be made below it and no file
    // can be written there.
    test::WriteFileBytes(dir / "blocker", "a file where the folder should be");
    TS3DProfile list;
    list.Add(TPlikFff::Czytaj(Fff("A")));
    TEksportFff out({list[0]}, P(dir / "blocker" / "sub"));
    try {
        out.Zapisz(true);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(e.Message().find(u"A.fff"), std::u16string::npos) << e.what();
    }
}

// --- sorting --------------------------------------------------------------

// Names whose order is the same in every language; the Polish rules are
// the collation's own tests.
TEST(SortujWedlugNazwy, CaseAndEqualNames) {
    // Plain byte order would put the capitalised names before "apple" and the Polish one after
    // "Zabrze". The expected order differs in both places. The values are the positions in this
    // list, which tells the two Bananas, 2 and 5, apart.
    const std::string lodz =
        "\xC5\x81\xC3\xB3"
        "d\xC5\xBA";
    const std::vector<std::string> names = {"Zabrze", lodz, "Banana", "apple", "cherry", "Banana"};
    TS3DProfile list;
    for (std::size_t i = 0; i < names.size(); ++i) list.Add(TPlikFff::Czytaj(Fff(names[i], std::to_string(i))));
    SortujWedlugNazwy(list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"apple", "Banana", "Banana", "cherry", lodz, "Zabrze"}));
    // Equal names keep their order.
    EXPECT_EQ(Value(*list[1], u"startingGcode").back(), '2');
    EXPECT_EQ(Value(*list[2], u"startingGcode").back(), '5');
}

// --- velmora-cli ----------------------------------------------------------

struct CliFff : ::testing::Test {
    // The folder has to be declared before the store, because members are built in this order and
    // the store's path is taken from it.
    test::TempDir dir;
    platform::RegFileStore store{dir / "s3d.reg"};
    CliKontekst ctx;
    bool s3d = false;
    std::ostringstream out, err;

    void SetUp() override {
        ctx.registry = &store;
        // The question is answered when the command asks it, so a test can let Simplify3D start
        // halfway through by setting `s3d`.
        ctx.s3dPracuje = [this] { return s3d; };
        ctx.teraz = [] { return std::tm{}; };
        // The folder ends in a separator. The copies the commands make therefore land below the
        // temporary folder, where ExportSortAndRefusals looks for them.
        ctx.folderProgramu = P(dir.Path()) + platform::kPathSeparator;
        WriteContents(store, {Utf8ToUtf16(Fff("B", "0")), Utf8ToUtf16(Fff("A", "0"))});
    }
    int Run(std::vector<std::string> args) {
        out.str({});
        err.str({});
        return VelmoraCli(args, out, err, ctx);
    }
    // Reads the store afresh, so the tests see what a command really wrote and not a list it held
    // in memory.
    std::vector<std::string> Registry() {
        TS3DProfile list;
        list.ImportujZRejestru(store);
        return Names(list);
    }
    std::string File(const std::string& name, const std::string& bytes) {
        test::WriteFileBytes(dir / name, bytes);
        return (dir / name).string();
    }
};

TEST_F(CliFff, ImportAsksForAChoiceOnClashesAndListsDamagedFiles) {
    const std::string a = File("a.fff", Fff("A", "1")), c = File("c.fff", Fff("C")), bad = File("bad.fff", "x");
    // C clashes with nothing and comes first, yet it is not imported either: an unanswered clash
    // stops the whole command before the store is written.
    EXPECT_EQ(Run({"import-fff", c, a}), 1);
    EXPECT_NE(err.str().find("--replace"), std::string::npos);
    EXPECT_EQ(Registry(), (std::vector<std::string>{"B", "A"}));

    // The good files are imported in spite of the damaged one, and the exit code 1 still tells
    // that something was left out. A keeps its second place because it is replaced there, and C is
    // appended.
    EXPECT_EQ(Run({"import-fff", c, bad, a, "--replace"}), 1) << err.str();
    EXPECT_NE(err.str().find("bad.fff"), std::string::npos);
    EXPECT_EQ(Registry(), (std::vector<std::string>{"B", "A", "C"}));
    TS3DProfile list;
    list.ImportujZRejestru(store);
    EXPECT_EQ(Value(*list[1], u"startingGcode").back(), '1');

    EXPECT_EQ(Run({"import-fff", a, "--skip"}), 0);
    EXPECT_EQ(Run({"import-fff", a, "--keep"}), 0);
    EXPECT_EQ(Registry(), (std::vector<std::string>{"B", "A", "C", "A"}));
}

TEST_F(CliFff, ExportSortAndRefusals) {
    const fs::path folder = dir / "out";
    EXPECT_EQ(Run({"export-fff", folder.string(), "A"}), 0) << err.str();
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"A.fff"});
    // This run fails with 1 and leaves B unwritten. With --all and --overwrite the same folder
    // takes both files.
    EXPECT_EQ(Run({"export-fff", folder.string()}), 1);
    EXPECT_FALSE(fs::exists(folder / "B.fff"));
    EXPECT_EQ(Run({"export-fff", folder.string(), "--all", "--overwrite"}), 0);
    EXPECT_TRUE(fs::exists(folder / "B.fff"));
    EXPECT_EQ(Run({"export-fff", folder.string(), "Nobody"}), 1);

    // Exit code 3 means that Simplify3D is running. It holds for both commands that write the
    // store, and --force lets the sort through.
    s3d = true;
    EXPECT_EQ(Run({"sort"}), 3);
    EXPECT_EQ(Run({"import-fff", (folder / "A.fff").string(), "--keep"}), 3);
    EXPECT_EQ(Registry(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(Run({"sort", "--force"}), 0);
    EXPECT_EQ(Registry(), (std::vector<std::string>{"A", "B"}));

    // Every write to the registry keeps the values before it.
    EXPECT_FALSE(FolderEntries(dir / "Kopie profili").empty());

    // Wrong usage gives 2, whether something is missing, superfluous or contradictory. The first
    // list is spelled out as a vector, since the element type of the whole range is deduced from
    // it.
    for (std::vector<std::string> bad : {std::vector<std::string>{"import-fff"},
                                         {"import-fff", "x", "--keep", "--skip"},
                                         {"export-fff"},
                                         {"export-fff", "f", "--all", "A"},
                                         {"sort", "x"}})
        EXPECT_EQ(Run(bad), 2) << bad.size();
}

// A stored profile that does not read would be lost by writing the list
// back: the commands stop unless told to go on without it.
TEST_F(CliFff, DamagedStoredProfilesStopTheCommands) {
    WriteContents(store, {Utf8ToUtf16(Fff("B")), u"<?xml version=\"1.0\"?>\n<profile name=\"Cut\"><a>1"});
    const std::string a = File("a.fff", Fff("A"));
    const fs::path folder = dir / "out";
    // Exit code 4 comes from the export too, although it would not write the store, and it stops
    // before even making its folder.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"import-fff", a}, {"sort"}, {"export-fff", folder.string()}}) {
        EXPECT_EQ(Run(args), 4) << args[0];
        EXPECT_NE(err.str().find("--skip-damaged"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Run({"import-fff", a, "--skip-damaged"}), 0) << err.str();
    EXPECT_EQ(Registry(), (std::vector<std::string>{"B", "A"}));
}

} // namespace
} // namespace velmora
