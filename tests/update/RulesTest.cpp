// The update client's decisions without a network: text helpers, version
// comparison, which files a manifest selects, change logs and the memory of a
// rolled-back update.

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/Utf.h"
#include "common/Tpf_GlobalProgramInfo.h"
#include "platform/RawDataResource.h"
#include "support/TestSupport.h"
#include "update/FinaliserHandOff.h"
#include "update/TZuUpdate.h"
#include "velmora/BuildConfig.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::u16string U(const fs::path& p) { return PathToU16(p); }

TEST(Text, PodzielTekst) {
    using V = std::vector<std::u16string>;
    // A text with n separators gives n+1 parts, empty ones included, so "1..2" gives three. Empty
    // text is the exception: it gives no parts at all, not one empty part.
    EXPECT_EQ(PodzielTekst(u"1..2", u'.'), (V{u"1", u"", u"2"}));
    EXPECT_EQ(PodzielTekst(u"", u'.'), V{});
    EXPECT_EQ(PodzielTekst(u".", u'.'), (V{u"", u""}));
    EXPECT_EQ(PodzielTekst(u"abc", u'.'), V{u"abc"});
}

TEST(Text, OczyscHost) {
    EXPECT_EQ(OczyscHost(u"http://www.example.com/"), u"www.example.com");
    EXPECT_EQ(OczyscHost(u"www.example.com"), u"www.example.com");
    EXPECT_EQ(OczyscHost(u"www.example.com//"), u"www.example.com/");
    EXPECT_EQ(OczyscHost(u"https://host:8080/path/"), u"host:8080/path");
    EXPECT_EQ(OczyscHost(u""), u"");
}

TEST(Versions, Normalisation) {
    // Parts are aligned to the right: missing ones become zeros on the left, and beyond four only
    // the last four stay. A part that is no number, or too large a one, counts as 0, so
    // "99999999999.1" becomes 0.0.0.1. Spaces around a part are dropped, but a minus sign is kept.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"5", u"0.0.0.5"},
        {u"2.1", u"0.0.2.1"},
        {u"", u"0.0.0.0"},
        {u"1.x.3.4", u"1.0.3.4"},
        {u" 7.-2", u"0.0.7.-2"},
        {u"1.2.3.4.5", u"2.3.4.5"},
        {u"99999999999.1", u"0.0.0.1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormalizujWersje(in), out) << Utf16ToUtf8(in);
}

TEST(Versions, JestNowsza) {
    struct Case {
        std::u16string a, b;
        bool newer;
    };
    const Case cases[] = {
        {u"1.4", u"0.0.1.4", false},
        {u"1.4.0.1", u"", true},
        {u"1.2.3.4", u"1.2.3.4", false},
        {u"1.2.10.0", u"1.2.9.9", true},
        {u"1.2.9.9", u"1.2.10.0", false},
        {u"2", u"1.9.9.9", false},
        {u"0.0.0.1", u"-1", true},
        {u"1.2.3.4.5", u"1.2.3.4", true},
        // Beyond four parts every part counts, not only the last four.
        {u"2.0.0.0.0", u"1.0.0.0.0", true},
        {u"1.0.0.0.0", u"2.0.0.0.0", false},
        {u"1.0.0.0.5", u"1.0.0.0.5", false},
        {u"1.0.0.0.4", u"1.0.0.0.5", false},
        {u"1.2.3.4.5.6", u"1.2.3.4.5.5", true},
    };
    for (const Case& c : cases) EXPECT_EQ(JestNowsza(c.a, c.b), c.newer) << Utf16ToUtf8(c.a + u" vs " + c.b);
}

TEST(ChangeLog, CutAtTheInstalledVersion) {
    TUpdPlik p;
    // The list ends at the log's line for this version; that line and everything below it are left
    // out.
    p.StaraWersja = u"1.4.0.12";
    // The log mixes line ends and has a title and a blank line, neither of which reaches the list.
    // The "notes 1.2.3 - x" line holds an older version number but has no date in front, so it
    // must be kept as text and not end the list.
    const std::string log =
        "zuupdate - changelog\r\n"
        "20.06.2016 - 1.5.0.0\r\n"
        "- nowe okno\r\n"
        "\r\n"
        "notes 1.2.3 - x\r\n"
        "12.06.2016 - 1.4.0.13\n"
        "- poprawka \xB9\n" // Windows-1250 a-ogonek
        "10.05.2016 - 1.4.0.12\r\n"
        "- stare\r\n";
    TZuUpdate::CzytajListeZmian(p, log);
    const std::vector<std::u16string> want = {u"20.06.2016 - 1.5.0.0", u"- nowe okno", u"notes 1.2.3 - x",
                                              u"12.06.2016 - 1.4.0.13", u"- poprawka \u0105"};
    EXPECT_EQ(p.ListaZmian, want);

    TUpdPlik q;
    TZuUpdate::CzytajListeZmian(q, "ZuUpdate - ChangeLog (v2)\n10.05.2016 - 1.0.0.0\n");
    EXPECT_TRUE(q.ListaZmian.empty());
    TZuUpdate::CzytajListeZmian(q, "");
    EXPECT_TRUE(q.ListaZmian.empty());

    // UTF-8 and UTF-16 with their marks.
    TUpdPlik r;
    // After the UTF-8 mark the bytes must be read as UTF-8; the log above, which has no mark, was
    // read as Windows-1250.
    TZuUpdate::CzytajListeZmian(r, "\xEF\xBB\xBFZuUpdate - ChangeLog\n\xC5\xBC\xC3\xB3\xC5\x82w\n");
    EXPECT_EQ(r.ListaZmian, std::vector<std::u16string>{u"żółw"});
    TUpdPlik s;
    // The length is given because the text is full of zero bytes, and a string built from the bare
    // literal would end at the first. It is 2 bytes of mark plus 22 characters of 2 bytes each, 46
    // in all.
    TZuUpdate::CzytajListeZmian(
        s, std::string("\xFF\xFEZ\0u\0U\0p\0d\0a\0t\0e\0 \0-\0 \0C\0h\0a\0n\0g\0e\0L\0o\0g\0\n\0a\0", 46));
    EXPECT_EQ(s.ListaZmian, std::vector<std::u16string>{u"a"});
}

// A program in a temporary folder with registered files and version records.
class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        // Manifest paths are resolved against the folder of this program path. The program file
        // itself is not created.
        u.SetSciezkaProgramu(U(dir / "Velmora"));
        u.SetProgramID(u"01-063-00-Velmora");
    }

    TPlikUpdate& Item(TDaneUpdate& m, std::u16string id, std::u16string ver, std::u16string path = u"") {
        TPlikUpdate& p = m.Pliki.Add();
        p.PlikID = std::move(id);
        p.Wersja = std::move(ver);
        // Read from p.PlikID because id has already been moved from. With no path given, the id
        // also serves as the path, and the fixed size of 10 below is what the download totals are
        // computed from.
        p.Adres = p.PlikID;
        p.PlikPath = path.empty() ? p.PlikID : path;
        p.DwnlSize = 10;
        return p;
    }

    // Gives "id@installed version" in list order, so a comparison checks the order too. Nothing
    // after the @ means that no installed version is known.
    std::vector<std::u16string> Selected() const {
        std::vector<std::u16string> ids;
        for (const auto& p : u.UpdPliki()) ids.push_back(p->PlikID + u"@" + p->StaraWersja);
        return ids;
    }

    TempDir dir;
    TZuUpdate u;
};

TEST_F(Selection, RuleARegisteredFiles) {
    u.Pliki().Add({u"Velmora.exe", u"1.4.0.12", U(dir / "Velmora")});
    TDaneUpdate same;
    // Ids match whatever their case, so this is the registered file at the same version and there
    // is nothing to fetch.
    Item(same, u"velmora.exe", u"1.4.0.12");
    u.BudujListeDoPobrania(same);
    EXPECT_TRUE(u.UpdPliki().empty());

    TDaneUpdate newer;
    Item(newer, u"VELMORA.EXE", u"1.4.0.13");
    u.BudujListeDoPobrania(newer);
    ASSERT_EQ(u.UpdPliki().size(), 1u);
    EXPECT_EQ(u.UpdPliki()[0]->PlikID, u"Velmora.exe"); // the registered spelling
    EXPECT_EQ(u.UpdPliki()[0]->StaraWersja, u"1.4.0.12");
    EXPECT_EQ(u.UpdPliki()[0]->NowaWersja, u"1.4.0.13");
    EXPECT_EQ(u.UpdPliki()[0]->Sciezka, U(dir / "Velmora"));
    // The registered spelling goes only into the result; the manifest entry keeps its own.
    EXPECT_EQ(newer.Pliki[0].PlikID, u"VELMORA.EXE");

    // Registered without own version: the records decide.
    u.Pliki()[0].Wersja.clear();
    u.PlikVer().SetWersja(u"VELMORA.EXE", u"1.4.0.13");
    u.BudujListeDoPobrania(newer);
    EXPECT_TRUE(u.UpdPliki().empty());
}

TEST_F(Selection, RuleBRecordsAndMissingFiles) {
    u.Pliki().Add({u"Velmora.exe", u"1.0", U(dir / "Velmora")});
    // This file is known only from the version records, at the manifest's version, so at first
    // only its absence from the disk can select it.
    u.PlikVer().SetWersja(u"POMOC.PDF", u"1.0.0.3");
    TDaneUpdate m;
    Item(m, u"pomoc.pdf", u"1.0.0.3", u"doc\\pomoc.pdf");

    for (bool braki : {true, false}) {
        SCOPED_TRACE(braki);
        u.SetPobierzBraki(braki);
        u.BudujListeDoPobrania(m); // local file missing, same version
        EXPECT_EQ(u.UpdPliki().size(), braki ? 1u : 0u);
    }
    u.SetPobierzBraki(true);
    u.BudujListeDoPobrania(m);
    // The backslash in the manifest path separates folders on every platform.
    EXPECT_EQ(u.UpdPliki()[0]->Sciezka, U(dir / "doc" / "pomoc.pdf"));

    fs::create_directories(dir / "doc");
    test::WriteFileBytes(dir / "doc" / "pomoc.pdf", "x");
    u.BudujListeDoPobrania(m);
    EXPECT_TRUE(u.UpdPliki().empty());
    // The file now exists, so only the higher version can select it.
    m.Pliki[0].Wersja = u"1.0.0.4";
    u.BudujListeDoPobrania(m);
    ASSERT_EQ(Selected(), std::vector<std::u16string>{u"POMOC.PDF@1.0.0.3"});
}

TEST_F(Selection, RuleCUnknownFilesAndReverseOrder) {
    u.Pliki().Add({u"Velmora.exe", u"1.0", U(dir / "Velmora")});
    TDaneUpdate m;
    // These ids are neither registered nor recorded, so they are fetched as missing files, with no
    // old version and their ids in capitals. The list runs against the manifest order, which puts
    // a at index 2, and Pack adds ".pack" to its address.
    Item(m, u"a", u"1").Pack = true;
    Item(m, u"b", u"1");
    Item(m, u"c", u"1");
    u.BudujListeDoPobrania(m);
    EXPECT_EQ(Selected(), (std::vector<std::u16string>{u"C@", u"B@", u"A@"}));
    EXPECT_EQ(u.UpdPliki()[2]->Adres, u"a.pack");
    EXPECT_EQ(u.UpdPliki()[1]->Adres, u"b");
    EXPECT_EQ(u.PodajWielkoscDoPobrania(), 30);
    // Two such sizes plus the 10 of c make 4294967304, which would wrap to 8 in 32 bits. The 2LL
    // keeps the expected value in 64 bits as well.
    m.Pliki[0].DwnlSize = INT32_MAX;
    m.Pliki[1].DwnlSize = INT32_MAX;
    u.BudujListeDoPobrania(m);
    EXPECT_EQ(u.PodajWielkoscDoPobrania(), 2LL * INT32_MAX + 10); // no 32-bit wrap

    test::WriteFileBytes(dir / "b", "exists"); // rule C fetches whether or not it exists
    u.BudujListeDoPobrania(m);
    EXPECT_EQ(u.UpdPliki().size(), 3u);

    // Unknown files depend on this switch entirely: with it off, none is selected.
    u.SetPobierzBraki(false);
    u.BudujListeDoPobrania(m);
    EXPECT_TRUE(u.UpdPliki().empty());
}

TEST_F(Selection, PathsLeavingTheProgramFolderAreRefused) {
    u.Pliki().Add({u"Velmora.exe", u"1.0", U(dir / "Velmora")});
    TDaneUpdate m;
    // Only the offending entries are dropped; the rest of the manifest still counts. "sub\..\..\x"
    // enters one folder and climbs two, ending outside, while the two dots in "ok..txt" are part
    // of a name and no step upwards.
    Item(m, u"a", u"1", u"../outside");
    Item(m, u"b", u"1", u"/etc/passwd");
    Item(m, u"c", u"1", u"sub\\..\\..\\x");
    Item(m, u"d", u"1", u"sub/ok..txt");
    u.BudujListeDoPobrania(m);
    EXPECT_EQ(Selected(), std::vector<std::u16string>{u"D@"});

    // Names that Windows reads as something else than a file in the folder.
    const std::pair<std::u16string, bool> paths[] = {
        {u"C:evil.exe", false},
        {u"C:\\Windows\\x", false},
        {u"\\\\server\\share\\x", false},
        {u"//server/share/x", false},
        {u"\\\\?\\C:\\x", false},
        {u"CON", false},
        {u"sub\\nul.txt", false},
        {u"com1", false},
        {u"LPT9.log", false},
        {u"aux .txt", false},
        {u"Velmora.exe:stream", false},
        {u"Velmora.exe::$DATA", false},
        {u"Velmora.exe.", false},
        {u"Velmora.exe ", false},
        {u"dir. \\x", false},
        {u"a<b", false},
        {u"COM10", true},
        {u"console.txt", true},
        {u"nulls/x.dll", true},
        {u"doc\\pomoc.pdf", true},
        {u"a.b.c", true},
    };
    // One manifest per path, so the count speaks for that path alone. Device names are refused in
    // either case and with an extension, but COM10 is an ordinary name. Windows drops a final dot
    // or space, so "Velmora.exe." would mean Velmora.exe itself, and a colon names a drive or a
    // stream. The same rules hold on every platform.
    for (const auto& [path, ok] : paths) {
        TDaneUpdate one;
        Item(one, u"f", u"1", path);
        u.BudujListeDoPobrania(one);
        EXPECT_EQ(u.UpdPliki().size(), ok ? 1u : 0u) << Utf16ToUtf8(path);
    }
}

TEST_F(Selection, EntriesWithSizesThatAreNoByteCountsAreSkipped) {
    u.Pliki().Add({u"Velmora.exe", u"1.0", U(dir / "Velmora")});
    TDaneUpdate m;
    Item(m, u"a", u"1");
    Item(m, u"b", u"1").RozmiaryPoprawne = false;
    u.BudujListeDoPobrania(m);
    EXPECT_EQ(Selected(), std::vector<std::u16string>{u"A@"});
}

// A name in the temp folder that anything holds is passed over, never retried.
TEST(TempNames, TakenNamesAreSkipped) {
    TempDir dir;
#ifdef _WIN32
    const wchar_t* old = _wgetenv(L"TMP");
    // Copied before the variable changes, because the pointer may not outlive the change.
    const std::wstring stary = old ? old : L"";
    _wputenv_s(L"TMP", dir.Path().wstring().c_str());
#else
    const char* old = std::getenv("TMPDIR");
    const std::string stary = old ? old : "";
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
#endif
    // Numbering starts at 0, and a folder occupies a name just as a file does.
    fs::create_directory(dir / "Temp0.xml");
    std::u16string expected = U(dir / "Temp1.xml");
#ifndef _WIN32
    // A check that follows links would find nothing here and take the name for free; writing would
    // then create "nowhere".
    fs::create_symlink(dir / "nowhere", dir / "Temp1.xml");   // dangling
    fs::create_symlink(dir / "Temp0.xml", dir / "Temp2.xml"); // to a folder
    // Writing through Temp3.xml would replace this text, which is why it is read again at the end.
    test::WriteFileBytes(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "Temp3.xml"); // to a file
    expected = U(dir / "Temp4.xml");
#endif
    EXPECT_EQ(ZapiszDoTempN(u".xml", "data", false), expected);
    EXPECT_EQ(test::ReadFileBytes(PathFromU16(expected)), "data");
#ifndef _WIN32
    EXPECT_EQ(test::ReadFileBytes(dir / "target"), "keep");
    // Setting an empty value would leave TMPDIR defined, so a variable that was not there before
    // has to be removed.
    if (stary.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", stary.c_str(), 1);
#else
    // On Windows an empty value removes the variable, so no separate case is needed.
    _wputenv_s(L"TMP", stary.c_str());
#endif
}

TEST_F(Selection, HiddenUpdateIsTheRolledBackOne) {
    u.Pliki().Add({u"Velmora.exe", u"1.4.0.12", U(dir / "Velmora")});
    u.PlikVer().SetWersja(u"POMOC.PDF", u"1.0.0.3");
    TDaneUpdate m;
    Item(m, u"Velmora.exe", u"1.5.0.0");
    Item(m, u"pomoc.pdf", u"1.0.0.3");

    // Blank text is stored as empty, and with nothing hidden no manifest counts as hidden.
    u.SetUkryjUpdData(u"  \r\n");
    EXPECT_FALSE(u.JestUkryta(m));
    EXPECT_EQ(u.UkryjUpdData(), u"");

    TPlikVer hidden;
    hidden.SetWersja(u"Velmora.exe", u"1.5.0.0");
    u.SetUkryjUpdData(u"\t" + hidden.ZapiszDoString() + u" ");
    EXPECT_TRUE(u.JestUkryta(m)); // pomoc.pdf found in the version records

    // This version is in neither source, and one such file is enough to show the update again.
    m.Pliki[1].Wersja = u"1.0.0.4";
    EXPECT_FALSE(u.JestUkryta(m));
    // Put back first, so that only the added file can change the answer.
    m.Pliki[1].Wersja = u"1.0.0.3";
    Item(m, u"nowy", u"1");
    EXPECT_FALSE(u.JestUkryta(m));
}

TEST_F(Selection, NoNetworkWithoutRegisteredFilesOrProgramID) {
    // An address that would hang or fail if it were asked.
    u.SetAdresWWW(u"192.0.2.1");
    u.SetTimeOut(100);
    // The program ID is set but no file is registered; the second check has a file but no ID.
    // Either gap ends the check with srBrak.
    EXPECT_EQ(u.SprawdzAktualizacje(true), srBrak);
    u.Pliki().Add({u"Velmora.exe", u"1.0", U(dir / "Velmora")});
    u.SetProgramID(u"");
    EXPECT_EQ(u.SprawdzAktualizacje(true), srBrak);
    // Still the constructor's value: neither SetAdresWWW nor the two early returns changed it.
    EXPECT_EQ(u.RealHost(), OczyscHost(VELMORA_MAKER_WEB));
}

TEST_F(Selection, NamesBesideTheProgram) {
    EXPECT_EQ(u.NazwaPlikuVer(), U(dir / "Velmora.puv"));
    EXPECT_EQ(u.NazwaPlikuAktBack(), U(dir / "Velmora.puu"));
    // Only the file name's own extension is replaced; the dot in the folder "a.b" must not be
    // taken for one.
    u.SetSciezkaProgramu(U(dir / "a.b" / "Velmora.exe"));
    EXPECT_EQ(u.NazwaPlikuVer(), U(dir / "a.b" / "Velmora.puv"));
    // An empty extension turns the feature off: there is no file name, and without the backup list
    // no rollback is possible.
    u.SetPlikiVerExt(u"");
    u.SetPlikiAktBackExt(u"");
    EXPECT_EQ(u.NazwaPlikuVer(), u"");
    EXPECT_EQ(u.NazwaPlikuAktBack(), u"");
    EXPECT_FALSE(u.AktualizacjaBack_Mozna());
}

TEST_F(Selection, NothingIsPreparedWithoutTheFinaliser) {
    // A precondition: if this program carried the resource, the refusal below would prove nothing.
    ASSERT_FALSE(platform::FindRawDataResource(u"UPDRAX"));
    u.Pliki().Add({u"Velmora.exe", u"1.0", U(dir / "Velmora")});
    EXPECT_FALSE(u.PrzygotujCMD(false));
    EXPECT_FALSE(FinalizatorGotowy());
}

TEST(Defaults, ConstructorValues) {
    TZuUpdate u;
    EXPECT_EQ(u.TimeOut(), 5000);
    EXPECT_TRUE(u.KopiaZrob());
    EXPECT_EQ(u.KopiaStr(), u".OLD");
    EXPECT_TRUE(u.PobierzBraki());
    EXPECT_TRUE(u.CMDDodajParams());
    EXPECT_EQ(u.PlikiVerExt(), u".puv");
    EXPECT_EQ(u.PlikiAktBackExt(), u".puu");
    EXPECT_FALSE(u.ProgramID_Auto());
    EXPECT_EQ(u.ProgramID(), u"");
    EXPECT_EQ(u.RealHost(), OczyscHost(VELMORA_MAKER_WEB));
    EXPECT_EQ(u.AdresWWW(), VELMORA_MAKER_WEB);
    // The host is cleaned as it is set, and both the FTP host and the URI are derived from it.
    u.SetRealHost(u"http://host/");
    EXPECT_EQ(u.RealHost(), u"host");
    EXPECT_EQ(u.HostFtp(), u"host");
    EXPECT_EQ(u.URI(), u"http://host/update/" + u.FolderPlatformy());
}

TEST(Defaults, ProgramIDFromTheProgramIdentity) {
    // The identity is held outside the client, which reads it once the automatic mode is on. The
    // numbers are padded to two, three and two digits: 1, 63, 0 gives 01-063-00.
    ProgramInfo().UstawProgID(1, 63, 0, u"Velmora");
    TZuUpdate u;
    u.SetProgramID(u"00-000-00-");
    EXPECT_EQ(u.ProgramID(), u"00-000-00-");
    u.SetProgramID_Auto(true);
    EXPECT_EQ(u.ProgramID(), u"01-063-00-Velmora");
    u.SetProgramID(u"other"); // ignored while automatic
    EXPECT_EQ(u.ProgramID(), u"01-063-00-Velmora");
    // Turning the mode off makes the setter work again; the value set while it was on had no
    // effect.
    u.SetProgramID_Auto(false);
    u.SetProgramID(u"other");
    EXPECT_EQ(u.ProgramID(), u"other");
}

} // namespace
} // namespace velmora
