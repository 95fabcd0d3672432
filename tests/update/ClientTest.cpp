// The update client against loopback HTTP and FTP servers whose folders the
// publishing tool builds: check, change logs, download with its fallbacks,
// signatures, the command list, the finaliser's start and the rollback.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Publish.h"
#include "TestRelease.h"
#include "UpdateServers.h"
#include "base/Error.h"
#include "base/Utf.h"
#include "common/TPF_WersjaPliku.h"
#include "platform/RawDataResource.h"
#include "support/TestSupport.h"
#include "update/TZuUpdate.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::UpdateServers;

std::u16string U(const fs::path& p) { return PathToU16(p); }

const std::u16string kID = u"01-063-00-Velmora";

const std::string kOldProgram = "#!/bin/sh\n# Velmora 1.4.0.12\nexit 0\n";
const std::string kNewProgram = "#!/bin/sh\n# Velmora 1.5.0.0\n" + std::string(20000, '#') + "\nexit 0\n";

template <typename T>
T& Item(TUpdrax_Data& l, int i) {
    T* p = dynamic_cast<T*>(&l[i]);
    if (!p) throw std::runtime_error("unexpected item kind at " + std::to_string(i));
    return *p;
}

bool WaitFor(const fs::path& p) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// An installed program (in a folder whose name has a blank), its release
// on the servers and a client configured for both.
class Client : public ::testing::Test {
protected:
    void SetUp() override {
        // A temp folder of our own: the downloads, the finaliser and the
        // command files land there and nothing else does.
        const char* old = std::getenv("TMPDIR");
        oldTmp = old ? old : "";
        fs::create_directories(dir.Path() / "tmp");
        ::setenv("TMPDIR", (dir.Path() / "tmp").c_str(), 1);

        install = dir.Path() / "Moje Programy";
        fs::create_directories(install / "doc");
        test::PutFile(install / "Velmora", kOldProgram);
        fs::permissions(install / "Velmora", fs::perms::owner_all, fs::perm_options::add);
        test::PutFile(install / "doc" / "pomoc.pdf", "old help");
        TPlikVer v;
        v.SetWersja(u"POMOC.PDF", u"1.0.0.2");
        v.ZapiszDoPliku(U(install / "Velmora.puv"));

        release = dir.Path() / "release";
        test::PutFile(release / "Velmora", kNewProgram);
        test::PutFile(release / "doc" / "pomoc.pdf", "new help");
        test::PutFile(dir.Path() / "zmiany.txt",
                      "ZuUpdate - ChangeLog\n20.06.2016 - 1.5.0.0\n- nowe\n10.05.2016 - 1.4.0.12\n- stare\n");

        u.SetAdresWWW(servers.HttpHost());
        u.SetFtpPort(servers.FtpPort());
        u.SetTimeOut(3000);
        u.SetKluczPubliczny(keys.publicPem);
        u.SetSciezkaProgramu(U(install / "Velmora"));
        u.SetProgramID(kID);
        u.SetParametryProgramu({});
        u.Pliki().Add({u"Velmora", u"1.4.0.12", U(install / "Velmora")});
    }

    void TearDown() override {
        AnulujAktualizacje();
        for (const auto& p : u.UpdPliki()) {
            if (!p->PlikTmp.empty()) fs::remove(PathFromU16(p->PlikTmp));
        }
        if (!FinalizatorExe().empty()) fs::remove(PathFromU16(FinalizatorExe()));
        if (oldTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTmp.c_str(), 1);
    }

    void AnulujAktualizacje() { u.AnulujAktualizacje(); }

    publish::Options Options() const {
        return test::TestReleaseOptions(release, servers.Root(), u, dir.Path() / "zmiany.txt", keys.privatePem);
    }

    fs::path ServerFolder() const { return servers.Root() / "update" / PathFromU16(u.FolderPlatformy()); }

    // A hand-made, signed manifest on the server.
    void PutManifest(const std::u16string& id, const TDaneUpdate& m) {
        const fs::path file = ServerFolder() / PathFromU16(id + u".upd");
        m.ZapiszDoPliku(U(file), false);
        test::PutFile(file.string() + ".sig", publish::Sign(keys.privatePem, test::ReadFileBytes(file)));
    }

    std::vector<std::string> Requests(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : servers.Log()) {
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }

    void RunFinaliser() {
        const fs::path log = dir.Path() / ("standin" + std::to_string(++runs) + ".log");
        ::setenv("VELMORA_STANDIN_LOG", log.c_str(), 1);
        ::setenv("VELMORA_STANDIN_EXECUTE", "1", 1);
        ASSERT_TRUE(FinalizatorGotowy());
        const std::u16string cmd = FinalizatorCMD();
        UruchomFinalizatorPrzyWyjsciu();
        EXPECT_FALSE(FinalizatorGotowy());
        ASSERT_TRUE(WaitFor(log.string() + ".done")) << "the finaliser stand-in did not run";
        // One parameter: the whole path of the command file.
        EXPECT_EQ(test::ReadFileBytes(log), Utf16ToUtf8(cmd) + "\n");
        ::unsetenv("VELMORA_STANDIN_EXECUTE");
    }

    TempDir dir;
    std::string oldTmp;
    fs::path install, release;
    UpdateServers servers;
    test::KeyPair keys = test::MakeKeyPair();
    TZuUpdate u;
    int runs = 0;
};

TEST_F(Client, FullUpdateThenRollback) {
    publish::Publish(Options());
    ASSERT_EQ(u.SprawdzAktualizacje(true), srOK) << Utf16ToUtf8(u.OstatniBlad());
    ASSERT_EQ(u.UpdPliki().size(), 2u);
    const TUpdPlik& help = *u.UpdPliki()[0];
    const TUpdPlik& prog = *u.UpdPliki()[1];
    EXPECT_EQ(help.PlikID, u"POMOC.PDF");
    EXPECT_EQ(help.StaraWersja, u"1.0.0.2");
    EXPECT_EQ(help.Sciezka, U(install / "doc" / "pomoc.pdf"));
    EXPECT_EQ(prog.PlikID, u"Velmora");
    EXPECT_EQ(prog.Adres, u"Velmora.pack");
    EXPECT_EQ(prog.ListaZmian, (std::vector<std::u16string>{u"20.06.2016 - 1.5.0.0", u"- nowe"}));
    EXPECT_TRUE(help.ListaZmian.empty());
    EXPECT_EQ(u.RealHost(), servers.HttpHost());

    std::vector<TDownloadingFilePos> phases;
    std::vector<std::u16string> names;
    u.OnGetFile = [&](TZuUpdate&, const TDownloadingFileInfo& info, TDownloadingFilePos pos) {
        phases.push_back(pos);
        if (pos == fpBegin)
            names.push_back(info.Nazwa + u" " + AsciiToU16(std::to_string(info.Nr)) + u"/" +
                            AsciiToU16(std::to_string(info.NrMax)));
    };
    servers.ClearLog();
    ASSERT_TRUE(u.Aktualizuj()) << Utf16ToUtf8(u.OstatniBlad());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"doc/pomoc.pdf 1/2", u"Velmora.pack 2/2"}));
    EXPECT_EQ(phases.back(), fpEnd);
    EXPECT_TRUE(Requests("HTTP /update/" + Utf16ToUtf8(u.FolderPlatformy()) + Utf16ToUtf8(kID) + "/").empty())
        << "files came over passive FTP";
    EXPECT_EQ(test::ReadFileBytes(PathFromU16(prog.PlikTmp)), kNewProgram);

    // The command list: each old file aside, the new one in its place, the
    // same for the version file, then self-deletion and the restart.
    TUpdrax_Data L;
    L.CzytajZPliku(FinalizatorCMD());
    EXPECT_TRUE(L.Aktualizacja());
    ASSERT_EQ(L.Count(), 8);
    const std::u16string P = U(install) + u"/";
    auto expectCopy = [&](int i, const std::u16string& src, const std::u16string& dest) {
        EXPECT_EQ(Item<TItem_CopyFile>(L, i).Src, src) << i;
        EXPECT_EQ(Item<TItem_CopyFile>(L, i).Dest, dest) << i;
        EXPECT_TRUE(Item<TItem_CopyFile>(L, i).Move) << i;
    };
    expectCopy(0, P + u"doc/pomoc.pdf", P + u"doc/pomoc.pdf.OLD");
    expectCopy(1, help.PlikTmp, P + u"doc/pomoc.pdf");
    expectCopy(2, P + u"Velmora", P + u"Velmora.OLD");
    expectCopy(3, prog.PlikTmp, P + u"Velmora");
    expectCopy(4, P + u"Velmora.puv", P + u"Velmora.puv.OLD");
    const std::u16string newVer = Item<TItem_CopyFile>(L, 5).Src;
    expectCopy(5, newVer, P + u"Velmora.puv");
    EXPECT_EQ(Item<TItem_DelFile>(L, 6).Plik, FinalizatorCMD());
    EXPECT_EQ(Item<TItem_ShellExecute>(L, 7).oper, u"open");
    EXPECT_EQ(Item<TItem_ShellExecute>(L, 7).FileName, P + u"Velmora");
    EXPECT_EQ(Item<TItem_ShellExecute>(L, 7).ShowCmd, 5);
    TPlikVer nv;
    nv.CzytajZPliku(newVer);
    EXPECT_EQ(nv.GetWersja(u"pomoc.pdf"), u"1.0.0.3");
    EXPECT_EQ(nv.Znajdz(u"Velmora"), nullptr); // registered with its own version

    TUpdrax_Data R;
    R.CzytajZPliku(U(install / "Velmora.puu"));
    EXPECT_FALSE(R.Aktualizacja());
    ASSERT_EQ(R.Count(), 6);
    EXPECT_EQ(Item<TItem_DelFile>(R, 0).Plik, u"doc/pomoc.pdf");
    EXPECT_EQ(Item<TItem_CopyFile>(R, 1).Src, u"doc/pomoc.pdf.OLD");
    EXPECT_EQ(Item<TItem_CopyFile>(R, 1).Dest, u"doc/pomoc.pdf");
    EXPECT_EQ(Item<TItem_DelFile>(R, 2).Plik, u"Velmora");
    EXPECT_EQ(Item<TItem_DelFile>(R, 4).Plik, u"Velmora.puv");
    EXPECT_EQ(Item<TItem_CopyFile>(R, 5).Src, u"Velmora.puv.OLD");

    // The finaliser's bytes are the resource's, written as an executable.
    const auto standIn = platform::FindRawDataResource(u"updrax");
    ASSERT_TRUE(standIn);
    EXPECT_EQ(test::ReadFileBytes(PathFromU16(FinalizatorExe())), std::string(*standIn));
    EXPECT_NE(fs::status(PathFromU16(FinalizatorExe())).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(PathFromU16(FinalizatorExe()).filename().string().rfind("Temp", 0), 0u);

    // At exit: the stand-in carries the list out.
    const std::u16string cmd = FinalizatorCMD();
    RunFinaliser();
    EXPECT_EQ(test::ReadFileBytes(install / "Velmora"), kNewProgram);
    EXPECT_NE(fs::status(install / "Velmora").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(test::ReadFileBytes(install / "Velmora.OLD"), kOldProgram);
    EXPECT_EQ(test::ReadFileBytes(install / "doc" / "pomoc.pdf"), "new help");
    EXPECT_EQ(test::ReadFileBytes(install / "doc" / "pomoc.pdf.OLD"), "old help");
    EXPECT_TRUE(fs::exists(install / "Velmora.puv.OLD"));
    TPlikVer installed;
    installed.CzytajZPliku(U(install / "Velmora.puv"));
    EXPECT_EQ(installed.GetWersja(u"POMOC.PDF"), u"1.0.0.3");
    EXPECT_FALSE(fs::exists(PathFromU16(cmd)));
    EXPECT_TRUE(u.AktualizacjaBack_Mozna());

    // The program restarted in its new version; now it rolls back.
    u.Pliki()[0].Wersja = u"1.5.0.0";
    ASSERT_TRUE(u.AktualizacjaBack_Wykonaj());
    EXPECT_EQ(FinalizatorCMD(), U(install / "Velmora.puu"));
    TPlikVer hidden;
    hidden.CzytajZString(u.UkryjUpdData());
    EXPECT_EQ(hidden.GetWersja(u"Velmora"), u"1.5.0.0");
    RunFinaliser();
    EXPECT_EQ(test::ReadFileBytes(install / "Velmora"), kOldProgram);
    EXPECT_EQ(test::ReadFileBytes(install / "doc" / "pomoc.pdf"), "old help");
    installed.CzytajZPliku(U(install / "Velmora.puv"));
    EXPECT_EQ(installed.GetWersja(u"POMOC.PDF"), u"1.0.0.2");
    EXPECT_FALSE(fs::exists(install / "Velmora.OLD"));
    EXPECT_FALSE(fs::exists(install / "Velmora.puu"));
    EXPECT_FALSE(u.AktualizacjaBack_Mozna());
    EXPECT_FALSE(u.AktualizacjaBack_Wykonaj());
}

TEST_F(Client, RolledBackUpdateOfRegisteredFilesIsHidden) {
    fs::remove(release / "doc" / "pomoc.pdf");
    publish::Publish(Options());
    TPlikVer hidden;
    hidden.SetWersja(u"Velmora", u"1.5.0.0");
    u.SetUkryjUpdData(hidden.ZapiszDoString());
    EXPECT_EQ(u.SprawdzAktualizacje(false), srUkryta);
    EXPECT_TRUE(Requests("HTTP /update/" + Utf16ToUtf8(u.FolderPlatformy()) + Utf16ToUtf8(kID) + "/zmiany").empty());
    u.SetUkryjUpdData(u"");
    EXPECT_EQ(u.SprawdzAktualizacje(false), srOK);
}

TEST_F(Client, HostFollowsTheLastRedirectOfTheMakersAddress) {
    const std::string base = "http://127.0.0.1:" + std::to_string(servers.HttpPort());
    servers.SetRules(R"({"redirect": {"/": "/hop", "/hop": ")" + base + R"(/real/"}})");
    u.UstalRealnyHost();
    EXPECT_EQ(u.RealHost(), servers.HttpHost() + u"/real");

    u.SetAdresWWW(u"127.0.0.1:1"); // unreachable: the address itself stays
    u.UstalRealnyHost();
    EXPECT_EQ(u.RealHost(), u"127.0.0.1:1");
}

TEST_F(Client, ManifestRedirects) {
    publish::Publish(Options());
    TDaneUpdate last;
    last.CzytajZPliku(U(ServerFolder() / PathFromU16(kID + u".upd")));
    ASSERT_EQ(last.Pliki.Count(), 2);
    // Up to five manifests are read; a chain of five redirects selects nothing.
    for (int i = 0; i < 6; ++i) {
        TDaneUpdate m;
        m.ExtraData.RedirectProgramID = u"R" + AsciiToU16(std::to_string(i + 1));
        PutManifest(i == 0 ? kID : u"R" + AsciiToU16(std::to_string(i)), m);
    }
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBrak);
    EXPECT_EQ(Requests("HTTP /update/").size(), 10u); // five manifests, five signatures

    // Two hops to a manifest of this program: its files are selected,
    // fetched from the program's own folder, with change logs from the
    // folder of the manifest read.
    last.Pliki[0].ChangeLog = u"log.txt";
    TDaneUpdate r1;
    r1.ExtraData.RedirectProgramID = u"R2";
    PutManifest(kID, r1);
    PutManifest(u"R2", last);
    test::PutFile(ServerFolder() / "R2" / "log.txt", "ZuUpdate - ChangeLog\nz R2\n");
    servers.ClearLog();
    ASSERT_EQ(u.SprawdzAktualizacje(true), srOK);
    const TUpdPlik& prog = *u.UpdPliki()[1];
    EXPECT_EQ(prog.ListaZmian, std::vector<std::u16string>{u"z R2"});
    ASSERT_TRUE(u.Aktualizuj()) << Utf16ToUtf8(u.OstatniBlad());
    EXPECT_EQ(test::ReadFileBytes(PathFromU16(prog.PlikTmp)), kNewProgram);

    // A manifest of another program selects nothing.
    TDaneUpdate foreign;
    foreign.CzytajZPliku(U(ServerFolder() / "R2.upd"));
    foreign.Info.ProgramID = u"01-063-00-Other";
    PutManifest(u"R2", foreign);
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBrak);
}

TEST_F(Client, SignaturesAndDigestsAreEnforced) {
    publish::Publish(Options());
    const fs::path manifest = ServerFolder() / PathFromU16(kID + u".upd");
    const std::string good = test::ReadFileBytes(manifest);
    const std::string goodSig = test::ReadFileBytes(manifest.string() + ".sig");

    // A manifest changed after signing.
    std::string tampered = good;
    const std::size_t at = tampered.find(std::string("1\0.\0", 4));
    ASSERT_NE(at, std::string::npos);
    tampered[at] = '9';
    test::PutFile(manifest, tampered);
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBladPol);
    EXPECT_NE(u.OstatniBlad(), u"");

    // No signature at all.
    test::PutFile(manifest, good);
    fs::remove(manifest.string() + ".sig");
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBladPol);

    // Signed with another key.
    test::PutFile(manifest.string() + ".sig", publish::Sign(test::MakeKeyPair().privatePem, good));
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBladPol);

    // A file changed on the server: the download fails, nothing is prepared.
    test::PutFile(manifest.string() + ".sig", goodSig);
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    test::PutFile(ServerFolder() / PathFromU16(kID) / "doc" / "pomoc.pdf", "evil help");
    // The transfer itself ended well; the refusal comes after its end, so
    // that a log line already showing "OK" can take it back.
    std::vector<TDownloadingFilePos> phases;
    u.OnGetFile = [&](TZuUpdate&, const TDownloadingFileInfo&, TDownloadingFilePos pos) {
        if (pos != fpDownloading) phases.push_back(pos);
    };
    EXPECT_FALSE(u.Aktualizuj());
    u.OnGetFile = nullptr;
    EXPECT_EQ(phases, (std::vector<TDownloadingFilePos>{fpBegin, fpEnd, fpEndError}));
    EXPECT_NE(u.OstatniBlad().find(u"doc/pomoc.pdf"), std::u16string::npos);
    EXPECT_FALSE(FinalizatorGotowy());
    EXPECT_TRUE(u.UpdPliki()[0]->PlikTmp.empty());

    // A build without a key checks, but installs nothing.
    test::PutFile(ServerFolder() / PathFromU16(kID) / "doc" / "pomoc.pdf", "new help");
    u.SetKluczPubliczny("");
    fs::remove(manifest.string() + ".sig");
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    servers.ClearLog();
    EXPECT_FALSE(u.Aktualizuj());
    EXPECT_NE(u.OstatniBlad(), u"");
    EXPECT_TRUE(servers.Log().empty());
    // Nor does a key set after an unsigned check.
    u.SetKluczPubliczny(keys.publicPem);
    EXPECT_FALSE(u.Aktualizuj());
    EXPECT_FALSE(FinalizatorGotowy());
}

TEST_F(Client, ServerErrorsEndTheCheck) {
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBladPol); // no manifest
    publish::Publish(Options());
    servers.SetRules(R"({"status": {"/update/)" + Utf16ToUtf8(u.FolderPlatformy() + kID) + R"(.upd": 503}})");
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBladPol);
}

TEST_F(Client, DownloadFallsBackFromPassiveToActiveToHttp) {
    publish::Publish(Options());
    const std::string ftpDir = Utf16ToUtf8(u.FolderPlatformy() + kID);

    servers.SetRules(R"({"ftp_refuse": ["PASV"]})");
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    servers.ClearLog();
    ASSERT_TRUE(u.Aktualizuj()) << Utf16ToUtf8(u.OstatniBlad());
    EXPECT_EQ(Requests("FTP RETR").size(), 2u); // passive mode refused before any retrieval
    EXPECT_TRUE(Requests("HTTP /update").empty());
    EXPECT_EQ(test::ReadFileBytes(PathFromU16(u.UpdPliki()[1]->PlikTmp)), kNewProgram);
    u.AnulujAktualizacje();

    // The second file is missing over FTP: passive and active fetch the first
    // one; HTTP goes on from the second.
    servers.SetRules(R"({"ftp_missing": [")" + ftpDir + R"(/Velmora.pack"]})");
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    servers.ClearLog();
    ASSERT_TRUE(u.Aktualizuj()) << Utf16ToUtf8(u.OstatniBlad());
    EXPECT_EQ(Requests("HTTP /update/"), std::vector<std::string>{"HTTP /update/" + ftpDir + "/Velmora.pack"});
    EXPECT_EQ(test::ReadFileBytes(PathFromU16(u.UpdPliki()[0]->PlikTmp)), "new help");
    EXPECT_EQ(test::ReadFileBytes(PathFromU16(u.UpdPliki()[1]->PlikTmp)), kNewProgram);
    u.AnulujAktualizacje();

    // Both modes refused: everything over HTTP.
    servers.SetRules(R"({"ftp_refuse": ["PASV", "PORT"]})");
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    servers.ClearLog();
    ASSERT_TRUE(u.Aktualizuj());
    EXPECT_EQ(Requests("HTTP /update/").size(), 2u);
}

TEST_F(Client, DownloadFailures) {
    publish::Publish(Options());
    const fs::path files = ServerFolder() / PathFromU16(kID);

    // An empty file fails at once, without trying the other modes.
    test::PutFile(files / "doc" / "pomoc.pdf", "");
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    servers.ClearLog();
    EXPECT_FALSE(u.Aktualizuj());
    EXPECT_EQ(Requests("FTP RETR").size(), 1u);
    EXPECT_TRUE(Requests("HTTP /update").empty());
    EXPECT_FALSE(FinalizatorGotowy());
    publish::Publish(Options());

    // Interrupted while receiving.
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    u.OnGetFile = [](TZuUpdate& s, const TDownloadingFileInfo&, TDownloadingFilePos pos) {
        if (pos == fpDownloading) s.Przerwij();
    };
    EXPECT_FALSE(u.Aktualizuj());
    EXPECT_TRUE(u.Przerwano());
    EXPECT_FALSE(FinalizatorGotowy());
    u.OnGetFile = nullptr;

    // A damaged pack raises.
    test::PutFile(files / "Velmora.pack", test::ReadFileBytes(files / "Velmora.pack").substr(0, 40));
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    EXPECT_THROW(u.Aktualizuj(), Error);
    EXPECT_FALSE(FinalizatorGotowy());

    // Nothing selected: nothing to do.
    u.Pliki()[0].Wersja = u"9.0.0.0";
    fs::remove(install / "Velmora.puv");
    fs::remove_all(release);
    test::PutFile(release / "Velmora", "x");
    publish::Publish(Options());
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBrak);
    EXPECT_FALSE(u.Aktualizuj());
}

// Files larger than any transfer piece go to their temporary files as they
// arrive (packs inflated on the way) and are checked against their digests
// when complete; a file that fails leaves no temporary file behind.
class LargeFiles : public Client {
protected:
    void SetUp() override {
        Client::SetUp();
        // Compressible, so that the pack is inflated across many pieces,
        // but not one long run.
        for (int i = 0; bigProgram.size() < 3'000'000; ++i)
            bigProgram += "#!line " + std::to_string(i * 7919 % 100003) + "\n";
        bigHelp.resize(1'200'000);
        for (std::size_t i = 0; i < bigHelp.size(); ++i) bigHelp[i] = static_cast<char>((i * 131) ^ (i >> 11));
        test::PutFile(release / "Velmora", bigProgram);
        test::PutFile(release / "doc" / "pomoc.pdf", bigHelp);
        publish::Publish(Options());
        files = ServerFolder() / PathFromU16(kID);
    }

    // The downloads in the temp folder (the finaliser and its list are
    // named otherwise).
    std::vector<fs::path> TempDownloads() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir.Path() / "tmp")) {
            if (e.path().extension() == ".tmp") out.push_back(e.path());
        }
        return out;
    }

    std::string bigProgram, bigHelp;
    fs::path files;
};

TEST_F(LargeFiles, ArriveByteForByteOverFtpAndHttp) {
    for (const char* rules : {"{}", R"({"ftp_refuse": ["PASV", "PORT"]})"}) {
        SCOPED_TRACE(rules);
        servers.SetRules(rules);
        ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
        ASSERT_TRUE(u.Aktualizuj()) << Utf16ToUtf8(u.OstatniBlad());
        EXPECT_EQ(test::ReadFileBytes(PathFromU16(u.UpdPliki()[0]->PlikTmp)), bigHelp);
        EXPECT_EQ(test::ReadFileBytes(PathFromU16(u.UpdPliki()[1]->PlikTmp)), bigProgram);
        AnulujAktualizacje();
        for (const auto& p : u.UpdPliki()) fs::remove(PathFromU16(p->PlikTmp));
    }
}

TEST_F(LargeFiles, ChangedFilesAreRefusedAndRemoved) {
    // Same length, one byte changed far into the file; a pack that inflates
    // cleanly to other bytes.
    std::string changedHelp = bigHelp;
    changedHelp[changedHelp.size() - 1000] ^= 0x20;
    const std::string goodPack = test::ReadFileBytes(files / "Velmora.pack");
    test::PutFile(release / "Velmora", bigProgram + "#");
    publish::Options other = Options();
    other.out = dir.Path() / "other";
    publish::Publish(other);
    const std::string otherPack = test::ReadFileBytes(
        dir.Path() / "other" / "update" / PathFromU16(u.FolderPlatformy()) / PathFromU16(kID) / "Velmora.pack");

    struct Case {
        const char* name;
        fs::path file;
        std::string bytes;
        std::size_t accepted; // files received before the changed one
    };
    const Case cases[] = {
        {"plain file", files / "doc" / "pomoc.pdf", changedHelp, 0},
        {"pack", files / "Velmora.pack", otherPack, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string good = test::ReadFileBytes(c.file);
        test::PutFile(c.file, c.bytes);
        ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
        EXPECT_FALSE(u.Aktualizuj());
        EXPECT_NE(u.OstatniBlad().find(u.UpdPliki()[c.accepted]->Adres), std::u16string::npos);
        EXPECT_TRUE(u.UpdPliki()[c.accepted]->PlikTmp.empty());
        EXPECT_FALSE(FinalizatorGotowy());
        EXPECT_EQ(TempDownloads().size(), c.accepted);
        for (const auto& p : u.UpdPliki()) {
            if (!p->PlikTmp.empty()) fs::remove(PathFromU16(p->PlikTmp));
        }
        test::PutFile(c.file, good);
    }
    EXPECT_EQ(test::ReadFileBytes(files / "Velmora.pack"), goodPack);
}

TEST_F(LargeFiles, DamagedPackAndInterruptionLeaveNoPartialFile) {
    // Damage in the middle of the pack: noticed while it streams (or at the
    // latest by its check value at the end), and raised.
    const std::string good = test::ReadFileBytes(files / "Velmora.pack");
    std::string damaged = good;
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] ^= 0x5A;
    test::PutFile(files / "Velmora.pack", damaged);
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    EXPECT_THROW(u.Aktualizuj(), Error);
    EXPECT_FALSE(FinalizatorGotowy());
    EXPECT_TRUE(u.UpdPliki()[1]->PlikTmp.empty());
    EXPECT_EQ(TempDownloads().size(), 1u); // the help file that came first
    fs::remove(PathFromU16(u.UpdPliki()[0]->PlikTmp));
    test::PutFile(files / "Velmora.pack", good);

    // Interrupted in the middle of a file.
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    u.OnGetFile = [](TZuUpdate& s, const TDownloadingFileInfo& info, TDownloadingFilePos pos) {
        if (pos == fpDownloading && info.Pos > 300'000) s.Przerwij();
    };
    EXPECT_FALSE(u.Aktualizuj());
    EXPECT_TRUE(u.Przerwano());
    EXPECT_TRUE(u.UpdPliki()[0]->PlikTmp.empty());
    EXPECT_TRUE(TempDownloads().empty());
    EXPECT_FALSE(FinalizatorGotowy());
}

TEST_F(Client, InterruptedCheck) {
    publish::Publish(Options());
    u.Przerwij(); // a new check clears an old request
    EXPECT_EQ(u.SprawdzAktualizacje(false), srOK);
}

// The command list without a download: files selected from a manifest,
// their downloads stood in by local files.
class Prepare : public Client {
protected:
    void Select() {
        TDaneUpdate m;
        TPlikUpdate& a = m.Pliki.Add();
        a.PlikID = u"Velmora";
        a.Wersja = u"2.0.0.0";
        TPlikUpdate& b = m.Pliki.Add();
        b.PlikID = u"pomoc.pdf";
        b.Wersja = u"2.0.0.0";
        b.PlikPath = u"doc/pomoc.pdf";
        u.PlikVer().CzytajZPliku(u.NazwaPlikuVer());
        u.BudujListeDoPobrania(m);
        ASSERT_EQ(u.UpdPliki().size(), 2u);
        for (const auto& p : u.UpdPliki()) {
            p->PlikTmp = U(dir.Path() / (Utf16ToUtf8(p->PlikID) + ".tmp"));
            test::PutFile(PathFromU16(p->PlikTmp), "new");
        }
    }
    TUpdrax_Data List() {
        TUpdrax_Data l;
        l.CzytajZPliku(FinalizatorCMD());
        return l;
    }
};

TEST_F(Prepare, OptionsShapeTheList) {
    Select();
    u.SetParametryProgramu({u"a", u"b "});
    ASSERT_TRUE(u.PrzygotujCMD(false));
    TUpdrax_Data l = List();
    EXPECT_EQ(Item<TItem_ShellExecute>(l, l.Count() - 1).Params, u"a b");

    // No backups: no backup items, and the older rollback record stays.
    test::PutFile(install / "Velmora.puu", "older");
    u.SetKopiaZrob(false);
    u.SetCMDDodajParams(false);
    ASSERT_TRUE(u.PrzygotujCMD(false));
    l = List();
    ASSERT_EQ(l.Count(), 5); // two files, the version file, self-deletion, restart
    EXPECT_EQ(Item<TItem_ShellExecute>(l, 4).Params, u"");
    EXPECT_EQ(test::ReadFileBytes(install / "Velmora.puu"), "older");

    u.SetKopiaZrob(true);
    u.SetKopiaStr(u"");
    ASSERT_TRUE(u.PrzygotujCMD(false));
    EXPECT_EQ(List().Count(), 5);

    // No version file: no version items.
    u.SetKopiaStr(u".OLD");
    u.SetPlikiVerExt(u"");
    ASSERT_TRUE(u.PrzygotujCMD(false));
    EXPECT_EQ(List().Count(), 6);

    // The restart can be redirected.
    u.OnSetCMDExeParam = [](TZuUpdate&, std::u16string& exe, std::u16string& params, bool rollback) {
        EXPECT_FALSE(rollback);
        exe = u"/other";
        params = u"-x";
    };
    ASSERT_TRUE(u.PrzygotujCMD(false));
    l = List();
    EXPECT_EQ(Item<TItem_ShellExecute>(l, l.Count() - 1).FileName, u"/other");
    EXPECT_EQ(Item<TItem_ShellExecute>(l, l.Count() - 1).Params, u"-x");
}

TEST_F(Prepare, FileOutsideTheProgramFolderGetsNoRollbackItems) {
    Select();
    u.UpdPliki()[0]->Sciezka = U(dir.Path() / "elsewhere" / "pomoc.pdf");
    ASSERT_TRUE(u.PrzygotujCMD(false));
    TUpdrax_Data l = List();
    EXPECT_EQ(Item<TItem_CopyFile>(l, 0).Dest, U(dir.Path() / "elsewhere" / "pomoc.pdf.OLD"));
    TUpdrax_Data r;
    r.CzytajZPliku(U(install / "Velmora.puu"));
    ASSERT_EQ(r.Count(), 4);
    EXPECT_EQ(Item<TItem_DelFile>(r, 0).Plik, u"Velmora");
}

TEST_F(Prepare, CancelledByTheHost) {
    Select();
    ASSERT_TRUE(u.PrzygotujCMD(false));
    const std::u16string armedExe = FinalizatorExe(), armedCmd = FinalizatorCMD();
    u.OnBuildCMD = [&](TZuUpdate&, TUpdrax_Data& l, bool& cancel, bool) {
        EXPECT_GT(l.Count(), 0);
        cancel = true;
    };
    const auto before = std::distance(fs::directory_iterator(PathFromU16(FolderTemp())), fs::directory_iterator());
    EXPECT_FALSE(u.PrzygotujCMD(false));
    const auto after = std::distance(fs::directory_iterator(PathFromU16(FolderTemp())), fs::directory_iterator());
    EXPECT_EQ(after, before + 1); // only the new version records, nothing of the finaliser
    // The earlier preparation is still armed and intact.
    EXPECT_TRUE(FinalizatorGotowy());
    EXPECT_EQ(FinalizatorExe(), armedExe);
    EXPECT_EQ(FinalizatorCMD(), armedCmd);
    EXPECT_TRUE(fs::exists(PathFromU16(armedExe)));
    u.AnulujAktualizacje();
    EXPECT_FALSE(FinalizatorGotowy());
}

TEST_F(Prepare, RollbackNeverDeletesAFileWithoutBackup) {
    // A preparation that was cancelled leaves a record of backups never made.
    Select();
    ASSERT_TRUE(u.PrzygotujCMD(false));
    u.AnulujAktualizacje();
    ASSERT_TRUE(u.AktualizacjaBack_Mozna());
    test::PutFile(install / "Velmora.OLD", "real backup");

    ASSERT_TRUE(u.AktualizacjaBack_Wykonaj());
    TUpdrax_Data l = List();
    EXPECT_FALSE(l.Aktualizacja());
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(Item<TItem_DelFile>(l, 0).Plik, U(install / "Velmora"));
    EXPECT_EQ(Item<TItem_CopyFile>(l, 1).Src, U(install / "Velmora.OLD"));
    EXPECT_EQ(Item<TItem_DelFile>(l, 2).Plik, U(install / "Velmora.puu"));
    l.Delete(3); // not the restart: the restored file is no program
    l.Execute();
    EXPECT_EQ(test::ReadFileBytes(install / "doc" / "pomoc.pdf"), "old help");
    EXPECT_EQ(test::ReadFileBytes(install / "Velmora"), "real backup");
    EXPECT_FALSE(fs::exists(install / "Velmora.puu"));
}

} // namespace
} // namespace velmora
