// Manifest, installed-version records and command list: their files, their
// defaults for damaged or missing parts, and the command list's execution on
// real files.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/Utf.h"
#include "support/TestSupport.h"
#include "update/TDaneUpdate.h"
#include "update/TPlikVer.h"
#include "update/Updrax_Data.h"
#include "xml/TzuXML.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::u16string U(const fs::path& p) { return PathToU16(p); }

// The items text goes in as raw XML without escaping, so a case can pass missing, odd or badly
// filled elements. The default head supplies a ProgramID.
std::string Manifest(const std::string& items,
                     const std::string& head = "<Info><ProgramID>01-063-00-Velmora</ProgramID></Info>") {
    return "<DaneUpdate>" + head + "<Pliki><items>" + items + "</items></Pliki></DaneUpdate>";
}

TEST(Manifest, WritesAllFieldsInOrderAndReadsThemBack) {
    TDaneUpdate d;
    d.Info.ProgramID = u"01-063-00-Velmora";
    TPlikUpdate& a = d.Pliki.Add();
    a.PlikID = u"Velmora.exe";
    a.Wersja = u"1.4.0.12";
    a.Adres = u"Velmora.exe";
    a.Pack = true;
    a.PlikPath = u"Velmora.exe";
    a.DwnlSize = 912345;
    a.ChangeLog = u"zmiany.txt";
    a.SHA256 = u"ab12";
    // Above the 32-bit range, so a reader or writer that narrowed the value would fail the
    // comparison further down.
    a.RozpSize = 5000000000LL;
    TPlikUpdate& b = d.Pliki.Add();
    b.PlikID = u"pomoc.pdf";
    b.Wersja = u"1.0.0.3";
    b.Adres = u"doc/pomoc.pdf";
    // The ampersand and angle brackets are markup characters in XML. They must be escaped on
    // writing and restored on reading for this path to come back unchanged.
    b.PlikPath = u"doc\\pomoc.pdf & <x>";
    b.DwnlSize = 40211;

    TempDir dir;
    // The flag decides whether empty values are written. RedirectProgramID is left empty here, so
    // its tag is expected in the first pass and not in the second, while both files must read back
    // the same.
    for (bool withEmpty : {true, false}) {
        SCOPED_TRACE(withEmpty);
        // The folder "sub" does not exist before the first pass, so saving has to create it.
        const fs::path file = dir / "sub" / (withEmpty ? "a.upd" : "b.upd");
        d.ZapiszDoPliku(U(file), withEmpty);
        const std::string bytes = test::ReadFileBytes(file);
        ASSERT_GE(bytes.size(), 2u);
        // FF FE is the byte order mark of little-endian UTF-16.
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");

        std::u16string text;
        // Starts after the mark and joins two bytes per code unit, low byte first: 3C 00 becomes
        // '<'. The casts to unsigned char keep bytes of 0x80 and above from being sign-extended
        // into the high half.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        const std::u16string order[] = {u"<PlikID>",   u"<Wersja>",    u"<Adres>",  u"<Pack>",    u"<PlikPath>",
                                        u"<DwnlSize>", u"<ChangeLog>", u"<SHA256>", u"<RozpSize>"};
        // Each search starts where the previous tag was found, so a tag written too early is not
        // found at its old place. The first item fills all nine fields, which is why the same list
        // serves both passes.
        std::size_t at = 0;
        for (const auto& tag : order) {
            const std::size_t next = text.find(tag, at);
            ASSERT_NE(next, std::u16string::npos) << Utf16ToUtf8(tag);
            at = next;
        }
        EXPECT_EQ(text.find(u"<RedirectProgramID") != std::u16string::npos, withEmpty);
        EXPECT_NE(text.find(u"<Pack>T</Pack>"), std::u16string::npos);

        TDaneUpdate r;
        r.CzytajZPliku(U(file));
        EXPECT_EQ(r.Info.ProgramID, u"01-063-00-Velmora");
        EXPECT_EQ(r.ExtraData.RedirectProgramID, u"");
        ASSERT_EQ(r.Pliki.Count(), 2);
        EXPECT_EQ(r.Pliki[0].PlikID, u"Velmora.exe");
        EXPECT_TRUE(r.Pliki[0].Pack);
        EXPECT_EQ(r.Pliki[0].DwnlSize, 912345);
        EXPECT_EQ(r.Pliki[0].ChangeLog, u"zmiany.txt");
        EXPECT_EQ(r.Pliki[0].SHA256, u"ab12");
        EXPECT_EQ(r.Pliki[0].RozpSize, 5000000000LL);
        EXPECT_EQ(r.Pliki[1].RozpSize, -1); // not written when unknown
        // The search begins at the second item's PlikID, so the first item's RozpSize is not seen.
        // An unknown size is left out even in the pass that writes empty values.
        EXPECT_EQ(text.find(u"<RozpSize>", text.find(u"pomoc.pdf")), std::u16string::npos);
        EXPECT_EQ(r.Pliki[1].PlikPath, u"doc\\pomoc.pdf & <x>");
        EXPECT_FALSE(r.Pliki[1].Pack);
        EXPECT_EQ(r.Pliki[1].ChangeLog, u"");
    }
}

TEST(Manifest, MissingOrUnreadablePartsTakeTheirDefaults) {
    struct Case {
        const char* name;
        std::string xml;
        int files;
        bool pack;
        int size;
        // These defaults describe an item without size problems and without an inflated size, so a
        // case names them only when it expects something else.
        bool sizesValid = true;
        long long rozp = -1;
    };
    // T, true and 1 switch Pack on, while yes does not. 2147483648 is one above the largest 32-bit
    // int and reads as 0 with the validity flag off. 9223372036854775808 is one above the 64-bit
    // limit and leaves RozpSize at -1. A negative DwnlSize keeps its value but is flagged as well.
    // Spaces around a number are accepted. In the last case the children of items count as files
    // whatever their tag.
    const Case cases[] = {
        {"no root", "<Other/>", 0, false, 0},
        {"not XML", "\x01\x02garbage", 0, false, 0},
        {"empty item", Manifest("<item/>"), 1, false, 0},
        {"pack yes", Manifest("<item><Pack>yes</Pack><DwnlSize>12</DwnlSize></item>"), 1, false, 12},
        {"pack true", Manifest("<item><Pack>true</Pack></item>"), 1, true, 0},
        {"pack 1", Manifest("<item><Pack>1</Pack></item>"), 1, true, 0},
        {"size abc", Manifest("<item><DwnlSize>abc</DwnlSize></item>"), 1, false, 0, false},
        {"size beyond 32 bits", Manifest("<item><DwnlSize>2147483648</DwnlSize></item>"), 1, false, 0, false},
        {"size negative", Manifest("<item><DwnlSize>-5</DwnlSize></item>"), 1, false, -5, false},
        {"inflated size", Manifest("<item><Pack>T</Pack><RozpSize> 5000000000 </RozpSize></item>"), 1, true, 0, true,
         5000000000LL},
        {"inflated size negative", Manifest("<item><RozpSize>-1</RozpSize></item>"), 1, false, 0, false},
        {"inflated size text", Manifest("<item><RozpSize>12k</RozpSize></item>"), 1, false, 0, false},
        {"inflated size beyond 64 bits", Manifest("<item><RozpSize>9223372036854775808</RozpSize></item>"), 1, false, 0,
         false},
        {"other names", Manifest("<item/><plik/><x><PlikID>c</PlikID></x>"), 3, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDaneUpdate d;
        d.Pliki.Add().PlikID = u"old"; // reading replaces, never appends
        d.CzytajZBajtow(c.xml);
        ASSERT_EQ(d.Pliki.Count(), c.files);
        if (c.files > 0) {
            EXPECT_EQ(d.Pliki[0].Pack, c.pack);
            EXPECT_EQ(d.Pliki[0].DwnlSize, c.size);
            // The flag is what separates a missing size from a bad one: an empty item and the text
            // "abc" both give DwnlSize 0, and a missing RozpSize and a written -1 both give -1.
            EXPECT_EQ(d.Pliki[0].RozmiaryPoprawne, c.sizesValid);
            EXPECT_EQ(d.Pliki[0].RozpSize, c.rozp);
        }
        // Input without a usable root must also leave the header fields empty, and reading it must
        // not throw. The cases with files carry the default head, so their ProgramID is not empty.
        if (c.files == 0) {
            EXPECT_EQ(d.Info.ProgramID, u"");
            EXPECT_EQ(d.ExtraData.RedirectProgramID, u"");
        }
    }
}

TEST(Manifest, ZnajdzIgnoresCaseAndReturnsTheFirst) {
    TDaneUpdate d;
    // The two IDs differ in case alone, so both match the lookup and the version tells which one
    // was returned. A lookup without a match gives a null pointer, which callers must check.
    d.CzytajZBajtow(
        Manifest("<item><PlikID>Velmora.exe</PlikID><Wersja>1</Wersja></item>"
                 "<item><PlikID>VELMORA.EXE</PlikID><Wersja>2</Wersja></item>"));
    ASSERT_NE(d.Pliki.Znajdz(u"velmora.EXE"), nullptr);
    EXPECT_EQ(d.Pliki.Znajdz(u"velmora.EXE")->Wersja, u"1");
    EXPECT_EQ(d.Pliki.Znajdz(u"other"), nullptr);
}

TEST(Manifest, MissingFileRaises) {
    TempDir dir;
    TDaneUpdate d;
    // A missing manifest is an error, unlike a missing version file or command list, which read as
    // empty.
    EXPECT_THROW(d.CzytajZPliku(U(dir / "none.upd")), std::exception);
}

TEST(VersionRecords, FileAndStringFormsRoundTrip) {
    TPlikVer v;
    v.SetWersja(u"VELMORA.EXE", u"1.4.0.12");
    v.SetWersja(u"POMOC.PDF", u"1.0.0.3");
    // An entry with an empty version is still an entry: it must survive both forms and count
    // towards the three expected below.
    v.SetWersja(u"empty", u"");
    TempDir dir;
    const fs::path file = dir / "x" / "Velmora.puv";
    v.ZapiszDoPliku(U(file));
    EXPECT_EQ(test::ReadFileBytes(file).substr(0, 2), "\xFF\xFE");

    // Form 0 reads the saved file and form 1 the string, with the same expectations for both. The
    // "stale" entry shows that reading replaces what the object held, since otherwise the count
    // would be 4.
    for (int form = 0; form < 2; ++form) {
        TPlikVer r;
        r.SetWersja(u"stale", u"9");
        if (form == 0)
            r.CzytajZPliku(U(file));
        else
            r.CzytajZString(v.ZapiszDoString());
        ASSERT_EQ(r.Count(), 3);
        EXPECT_EQ(r[0].PlikID, u"VELMORA.EXE");
        EXPECT_EQ(r[0].Wersja, u"1.4.0.12");
        EXPECT_EQ(r[1].PlikID, u"POMOC.PDF");
        EXPECT_EQ(r[2].Wersja, u"");
    }
    // The byte order mark belongs to the file form. The string form must not carry it.
    EXPECT_EQ(v.ZapiszDoString().find(u'\xFEFF'), std::u16string::npos);
}

TEST(VersionRecords, ReadingIsLenient) {
    TempDir dir;
    TPlikVer v;
    // Filled first, so the count of 0 shows that a missing file clears the old entries instead of
    // leaving them in place.
    v.SetWersja(u"x", u"1");
    v.CzytajZPliku(U(dir / "missing.puv")); // no error
    EXPECT_EQ(v.Count(), 0);

    // The element name is not checked, so Other is taken like Plik. A missing Wersja attribute
    // reads as empty, and the lookup of "B" finds "b". An unknown ID also gives an empty version,
    // so the result alone does not tell the two apart.
    v.CzytajZString(u"<ZuU><Plik ID=\"a\"/><Other ID=\"b\" Wersja=\"2\"/></ZuU>");
    ASSERT_EQ(v.Count(), 2);
    EXPECT_EQ(v[0].Wersja, u"");
    EXPECT_EQ(v.GetWersja(u"B"), u"2");
    EXPECT_EQ(v.GetWersja(u"none"), u"");
}

TEST(VersionRecords, SetWersjaUpdatesTheEntryWhateverTheCase) {
    TPlikVer v;
    v.SetWersja(u"VELMORA.EXE", u"1.4.0.12");
    // The ID matches without regard to case, so the entry is updated and not doubled. The stored
    // ID takes the latest spelling as well as the new version.
    v.SetWersja(u"velmora.exe", u"1.5.0.0");
    ASSERT_EQ(v.Count(), 1);
    EXPECT_EQ(v[0].PlikID, u"velmora.exe");
    EXPECT_EQ(v[0].Wersja, u"1.5.0.0");
}

TEST(VersionRecords, RegisteredFileFallsBackToTheRecords) {
    TPlikiInfo pliki;
    pliki.Add({u"Velmora.exe", u"1.4.0.12", u"/p/Velmora"});
    pliki.Add({u"pomoc.pdf", u"", u"/p/pomoc.pdf"});
    TPlikVer v;
    v.SetWersja(u"POMOC.PDF", u"1.0.0.2");
    v.SetWersja(u"VELMORA.EXE", u"0.1");

    EXPECT_EQ(WersjaZainstalowana(pliki.Znajdz(u"VELMORA.exe"), v), u"1.4.0.12");
    EXPECT_EQ(WersjaZainstalowana(pliki.Znajdz(u"Pomoc.PDF"), v), u"1.0.0.2");
    const TPlikInfo none = pliki.Znajdz(u"unknown");
    EXPECT_EQ(none.PlikID, u"");
    EXPECT_EQ(none.Sciezka, u"");
    EXPECT_EQ(WersjaZainstalowana(none, v), u"");
}

TEST(CommandList, RoundTripKeepsKindsFieldsAndOrder) {
    TUpdrax_Data l;
    l.SetAktualizacja(false);
    // The quote and the ampersand are special inside an XML attribute, so this name checks the
    // escaping in both directions.
    l.Add(std::make_unique<TItem_CopyFile>(u"a b.exe", u"c\"d&e.exe", true));
    l.Add(std::make_unique<TItem_DelFile>(u"Temp0.xml"));
    l.Add(std::make_unique<TItem_ShellExecute>(u"open", u"Velmora.exe", u"", 5));
    l.Add(std::make_unique<TItem_CopyFile>(u"x", u"y", false));
    TempDir dir;
    const fs::path file = dir / "new" / "Temp0.xml";
    l.ZapiszDoPliku(U(file));
    EXPECT_EQ(test::ReadFileBytes(file).substr(0, 2), "\xFF\xFE");

    TUpdrax_Data r;
    r.CzytajZPliku(U(file));
    EXPECT_FALSE(r.Aktualizacja());
    ASSERT_EQ(r.Count(), 4);
    // The pointer form of dynamic_cast gives null for another kind, and the assertion stops the
    // test before the fields are used.
    auto* c = dynamic_cast<TItem_CopyFile*>(&r[0]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Src, u"a b.exe");
    EXPECT_EQ(c->Dest, u"c\"d&e.exe");
    EXPECT_TRUE(c->Move);
    auto* d = dynamic_cast<TItem_DelFile*>(&r[1]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Plik, u"Temp0.xml");
    auto* s = dynamic_cast<TItem_ShellExecute*>(&r[2]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->oper, u"open");
    EXPECT_EQ(s->FileName, u"Velmora.exe");
    EXPECT_EQ(s->Params, u"");
    EXPECT_EQ(s->ShowCmd, 5);
    auto* c2 = dynamic_cast<TItem_CopyFile*>(&r[3]);
    ASSERT_NE(c2, nullptr);
    EXPECT_FALSE(c2->Move);
}

TEST(CommandList, ReadingRules) {
    struct Case {
        const char* name;
        std::string xml;
        bool aktualizacja;
        std::vector<std::u16string> kinds;
    };
    // In the first case Foo is not a known kind, so the CopyFile after it is not read and one
    // entry remains. Kinds written in any case report the same ID spelling, and a lower-case t
    // also counts as set. Without the Aktualizacja element the flag is false. In the cut-off file,
    // the DelFile that was complete before the break stays.
    const Case cases[] = {
        {"unknown kind ends the list",
         "<Aktualizacja>T</Aktualizacja><exe><DelFile Plik=\"a\"/><Foo/><CopyFile src=\"b\" dest=\"c\"/></exe>",
         true,
         {u"DelFile"}},
        {"kinds in any case",
         "<Aktualizacja>t</Aktualizacja><exe><delfile/><DELFILE/><copyFILE/><shellexecute/></exe>",
         true,
         {u"DelFile", u"DelFile", u"CopyFile", u"ShellExecute"}},
        {"no Aktualizacja is a rollback", "<exe><DelFile/></exe>", false, {u"DelFile"}},
        {"damaged file keeps what parsed",
         "<Aktualizacja>T</Aktualizacja><exe><DelFile Plik=\"a\"/><CopyF",
         true,
         {u"DelFile"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TUpdrax_Data l;
        l.CzytajZBajtow(c.xml);
        EXPECT_EQ(l.Aktualizacja(), c.aktualizacja);
        ASSERT_EQ(l.Count(), static_cast<int>(c.kinds.size()));
        // The count was asserted against the expected kinds first, so the index stays inside both
        // lists.
        for (int i = 0; i < l.Count(); ++i) EXPECT_EQ(l[i].ID(), c.kinds[static_cast<std::size_t>(i)]);
    }

    TUpdrax_Data l;
    // Attributes are read leniently: "yes" does not switch Move on, a missing dest is empty and a
    // ShowCmd that is not a number becomes 0. The entries themselves are kept.
    l.CzytajZBajtow("<exe><CopyFile src=\"s\" move=\"yes\"/><ShellExecute ShowCmd=\"x\"/></exe>");
    ASSERT_EQ(l.Count(), 2);
    // The reference form of dynamic_cast throws std::bad_cast if the entry is of another kind, so
    // no null check is needed.
    EXPECT_FALSE(dynamic_cast<TItem_CopyFile&>(l[0]).Move);
    EXPECT_EQ(dynamic_cast<TItem_CopyFile&>(l[0]).Dest, u"");
    EXPECT_EQ(dynamic_cast<TItem_ShellExecute&>(l[1]).ShowCmd, 0);

    TempDir dir;
    // The list still holds two entries here. Reading a missing file raises no error and empties
    // it.
    l.CzytajZPliku(U(dir / "missing.xml"));
    EXPECT_EQ(l.Count(), 0);
    EXPECT_FALSE(l.Aktualizacja());
}

TEST(CommandList, EmptyNameWritesNothing) {
    TempDir dir;
    const fs::path cwd = fs::current_path();
    // A relative name resolves against the current folder, so a file written by mistake would land
    // in the empty temporary folder and be noticed.
    fs::current_path(dir.Path());
    TUpdrax_Data l;
    l.Add(std::make_unique<TItem_DelFile>(u"x"));
    l.ZapiszDoPliku(u"");
    // A failed EXPECT lets the test run on, so the old current folder is still restored. That has
    // to happen before the temporary folder object is destroyed, and the later tests run in the
    // same process.
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    fs::current_path(cwd);
}

TEST(CommandList, FolderGoesInFrontOfPaths) {
    TUpdrax_Data l;
    l.Add(std::make_unique<TItem_CopyFile>(u"x.OLD", u"x", true));
    l.Add(std::make_unique<TItem_DelFile>(u"y"));
    l.Add(std::make_unique<TItem_ShellExecute>(u"open", u"V", u"p q", 5));
    std::u16string sep(1, fs::path::preferred_separator);
    // An empty folder changes nothing, not even by adding a separator, which would turn a relative
    // path into an absolute one on some systems.
    l.DodajKatalogDoSciezek(u"");
    EXPECT_EQ(dynamic_cast<TItem_CopyFile&>(l[0]).Src, u"x.OLD");
    l.DodajKatalogDoSciezek(u"App");
    EXPECT_EQ(dynamic_cast<TItem_CopyFile&>(l[0]).Src, u"App" + sep + u"x.OLD");
    EXPECT_EQ(dynamic_cast<TItem_CopyFile&>(l[0]).Dest, u"App" + sep + u"x");
    EXPECT_EQ(dynamic_cast<TItem_DelFile&>(l[1]).Plik, u"App" + sep + u"y");
    EXPECT_EQ(dynamic_cast<TItem_ShellExecute&>(l[2]).FileName, u"App" + sep + u"V");
    // Parameters are not a path and stay as they were, while the program's FileName gets the
    // folder.
    EXPECT_EQ(dynamic_cast<TItem_ShellExecute&>(l[2]).Params, u"p q");
    // Calls add up: the new folder goes in front of the path that already begins with App, so the
    // method must be called once per folder wanted.
    l.DodajKatalogDoSciezek(u"B" + sep); // no second separator
    EXPECT_EQ(dynamic_cast<TItem_DelFile&>(l[1]).Plik, u"B" + sep + u"App" + sep + u"y");
}

// The finaliser, and releases before this one, read these files: every name,
// order, kind and value must come out exactly so. The first line (the XML
// library's info node) is left to the library's own tests.
TEST(FileLayouts, CommandListRollbackRecordAndVersionFile) {
    // The flag is not set here, yet the expected text has T: a new list is an update until
    // SetAktualizacja(false) makes it a rollback.
    TUpdrax_Data update;
    update.Add(std::make_unique<TItem_CopyFile>(u"C:\\Programy\\Velmora\\Velmora.exe",
                                                u"C:\\Programy\\Velmora\\Velmora.exe.OLD", true));
    update.Add(std::make_unique<TItem_DelFile>(u"C:\\Temp\\Temp0.xml"));
    update.Add(std::make_unique<TItem_ShellExecute>(u"open", u"C:\\Programy\\Velmora\\Velmora.exe", u"", 5));

    TUpdrax_Data rollback;
    rollback.SetAktualizacja(false);
    rollback.Add(std::make_unique<TItem_DelFile>(u"doc\\pomoc.pdf"));
    rollback.Add(std::make_unique<TItem_CopyFile>(u"doc\\pomoc.pdf.OLD", u"doc\\pomoc.pdf", true));
    rollback.Add(std::make_unique<TItem_ShellExecute>(u"open", u"V", u"a b", 0));
    // An empty Dest is expected to leave out the dest attribute, as the empty Params above leaves
    // out its own. Flags and numbers are written even when off or zero, so move="F" and
    // ShowCmd="0" do appear.
    rollback.Add(std::make_unique<TItem_CopyFile>(u"x", u"", false));

    TPlikVer versions;
    versions.SetWersja(u"VELMORA.EXE", u"1.4.0.12");
    versions.SetWersja(u"POMOC.PDF", u"1.0.0.3");
    // An empty version drops the Wersja attribute but keeps the Plik element with its ID.
    versions.SetWersja(u"NOWY", u"");

    TempDir dir;
    // The saves below pick their file by index, so the order of these entries must match: command
    // list, rollback record, version file.
    const struct {
        const char* name;
        fs::path file;
        std::u16string text;
    } cases[] = {
        {"command list", dir / "Temp0.xml",
         u"<Aktualizacja>T</Aktualizacja>\r\n<exe>\r\n"
         u"\t<CopyFile src=\"C:\\Programy\\Velmora\\Velmora.exe\" dest=\"C:\\Programy\\Velmora\\Velmora.exe.OLD\" "
         u"move=\"T\"/>\r\n"
         u"\t<DelFile Plik=\"C:\\Temp\\Temp0.xml\"/>\r\n"
         u"\t<ShellExecute oper=\"open\" FileName=\"C:\\Programy\\Velmora\\Velmora.exe\" ShowCmd=\"5\"/>\r\n"
         u"</exe>\r\n"},
        {"rollback record", dir / "Velmora.puu",
         u"<Aktualizacja>F</Aktualizacja>\r\n<exe>\r\n"
         u"\t<DelFile Plik=\"doc\\pomoc.pdf\"/>\r\n"
         u"\t<CopyFile src=\"doc\\pomoc.pdf.OLD\" dest=\"doc\\pomoc.pdf\" move=\"T\"/>\r\n"
         u"\t<ShellExecute oper=\"open\" FileName=\"V\" Params=\"a b\" ShowCmd=\"0\"/>\r\n"
         u"\t<CopyFile src=\"x\" move=\"F\"/>\r\n"
         u"</exe>\r\n"},
        {"version file", dir / "Velmora.puv",
         u"<ZuU>\r\n"
         u"\t<Plik ID=\"VELMORA.EXE\" Wersja=\"1.4.0.12\"/>\r\n"
         u"\t<Plik ID=\"POMOC.PDF\" Wersja=\"1.0.0.3\"/>\r\n"
         u"\t<Plik ID=\"NOWY\"/>\r\n"
         u"</ZuU>\r\n"},
    };
    update.ZapiszDoPliku(U(cases[0].file));
    rollback.ZapiszDoPliku(U(cases[1].file));
    versions.ZapiszDoPliku(U(cases[2].file));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = test::ReadFileBytes(c.file);
        ASSERT_GE(bytes.size(), 2u);
        ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
        // An even length means whole UTF-16 code units, so the loop below can read a second byte
        // at every step without checking for the end.
        ASSERT_EQ(bytes.size() % 2, 0u);
        std::u16string text;
        for (std::size_t i = 2; i < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        // The first line break ends the info line, of which only the opening "<?xml" is checked.
        // The comparison starts two characters further on, after the CR and LF, and covers the
        // text to its very end, including tabs and the last line break.
        const std::size_t first = text.find(u"\r\n");
        ASSERT_NE(first, std::u16string::npos);
        EXPECT_EQ(text.substr(0, 5), u"<?xml");
        EXPECT_EQ(Utf16ToUtf8(text.substr(first + 2)), Utf16ToUtf8(c.text));
    }
}

TEST(CommandList, ExecutesOnRealFilesAndNeverStops) {
    TempDir dir;
    test::WriteFileBytes(dir / "new.bin", "new");
    test::WriteFileBytes(dir / "src.txt", "copied");
    test::WriteFileBytes(dir / "ro.txt", "read-only");
    // Removing the write bits for owner, group and others makes the file read-only, so replacing
    // it takes more than opening it for writing.
    fs::permissions(dir / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    test::WriteFileBytes(dir / "victim.txt", "old");
    test::WriteFileBytes(dir / "gone.txt", "x");

    // The entries run in the order they are added. Two of them name files that do not exist, and
    // others follow, so a list that stopped at the first failure would miss the later results.
    TUpdrax_Data l;
    // Copy onto a read-only destination replaces it.
    l.Add(std::make_unique<TItem_CopyFile>(U(dir / "src.txt"), U(dir / "ro.txt"), false));
    // A missing source leaves the destination deleted; the list goes on.
    l.Add(std::make_unique<TItem_CopyFile>(U(dir / "missing"), U(dir / "victim.txt"), true));
    // The destination's folders are created.
    l.Add(std::make_unique<TItem_CopyFile>(U(dir / "new.bin"), U(dir / "a" / "b" / "new.bin"), true));
    l.Add(std::make_unique<TItem_DelFile>(U(dir / "gone.txt")));
    // Deleting a file that is not there must pass quietly, without an exception out of Execute.
    l.Add(std::make_unique<TItem_DelFile>(U(dir / "never-there")));
    l.Execute();

    EXPECT_EQ(test::ReadFileBytes(dir / "ro.txt"), "copied");
    // Move is false for this entry, so the source stays. For new.bin it is true, and the source
    // must be gone after the copy arrives.
    EXPECT_TRUE(fs::exists(dir / "src.txt"));
    // The old destination is removed before the copy is tried, so a failed copy does not bring it
    // back.
    EXPECT_FALSE(fs::exists(dir / "victim.txt"));
    EXPECT_EQ(test::ReadFileBytes(dir / "a" / "b" / "new.bin"), "new");
    EXPECT_FALSE(fs::exists(dir / "new.bin"));
    EXPECT_FALSE(fs::exists(dir / "gone.txt"));
}

} // namespace
} // namespace velmora
