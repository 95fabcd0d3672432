// velmora-cli's commands, run in process against file stores.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// Runs the command line's commands on temporary store files and checks three things after each:
// the exit code, the text on the two output streams and the bytes left in the store. In the
// in-process tests, a fixture ties a store, a fixed clock and a switchable "Simplify3D is running"
// answer into the context handed to VelmoraCli, and tests swap parts of that context to provoke
// failures. The codes expected are 0 for success, 1 for a failed read or write, 2 for bad usage, 3
// for a load refused while Simplify3D runs and 4 for damaged stored profiles. Outside Windows,
// further tests start the built program as a separate process to check concurrent writers and
// kills.
extern char** environ;
#endif

#include "base/Utf.h"
#include "platform/RegFileStore.h"
#ifndef _WIN32
#include "platform/S3DSettingsStore.h"
#endif
#include "profiles/ProfilesTestSupport.h"
#include "profiles/TRegistryHelper.h"
#include "profiles/TS3DProfile.h"
#include "profiles/VelmoraCli.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace velmora::profiles_test;

std::u16string Text(std::u16string_view name) {
    return u"<?xml version=\"1.0\"?>\n<profile name=\"" + std::u16string(name) + u"\">\n  <a>1</a>\n</profile>\n";
}

// The context holds a pointer to the store member and a lambda that captures this, so a Cli must
// stay where it was made; a copy would still refer to the first object. Tests may point
// ctx.registry at another store, and then the store member is only bypassed, not replaced.
struct Cli {
    explicit Cli(const fs::path& storeFile) : store(storeFile) {
        ctx.registry = &store;
        // Reads the flag at the time of the call, so a test can change s3d between two runs of the
        // same Cli.
        ctx.s3dPracuje = [this] { return s3d; };
        // The raw copies before writes go beside the store.
        ctx.folderProgramu = PathToU16(storeFile.parent_path()) + u"/";
        // A fixed time makes the names of dated copies predictable. Years count from 1900 and
        // months from 0, so 126, 0, 2 and 3:04:05 give 2026-01-02 03:04:05, the "20260102_030405"
        // that the tests look for.
        ctx.teraz = [] {
            std::tm t{};
            t.tm_year = 126;
            t.tm_mon = 0;
            t.tm_mday = 2;
            t.tm_hour = 3;
            t.tm_min = 4;
            t.tm_sec = 5;
            return t;
        };
    }
    // Empties both streams first, so that out and err hold the output of the latest command alone.
    // A test that needs an earlier output must copy it before the next run.
    int Run(std::vector<std::string> args) {
        out.str({});
        err.str({});
        return VelmoraCli(args, out, err, ctx);
    }
    platform::RegFileStore store;
    CliKontekst ctx;
    bool s3d = false;
    std::ostringstream out, err;
};

TEST(VelmoraCli, ListSaveAndLoad) {
    test::TempDir dir;
    Cli a(dir / "a.reg");
    WriteContents(a.store, {Text(u"One"), Text(u"Two \u017C")});
    ASSERT_EQ(a.Run({"list"}), 0);
    // The names come out as UTF-8 whatever the platform: U+017C becomes the two bytes C5 BC.
    // Positions count from 0 and are separated from the name by a tab.
    EXPECT_EQ(a.out.str(), "0\tOne\n1\tTwo \xC5\xBC\n");

    const std::string s3p = (dir / "p.s3p").string();
    ASSERT_EQ(a.Run({"save", s3p}), 0) << a.err.str();

    // Replace (the default) and append.
    Cli b(dir / "b.reg");
    // The profile already in the store tells the two modes apart: with --append it stays in front
    // of the loaded ones, and without it the second load removes it along with the profiles
    // appended before.
    WriteContents(b.store, {Text(u"Old")});
    ASSERT_EQ(b.Run({"load", s3p, "--append"}), 0) << b.err.str();
    b.Run({"list"});
    EXPECT_EQ(b.out.str(), "0\tOld\n1\tOne\n2\tTwo \xC5\xBC\n");
    ASSERT_EQ(b.Run({"load", s3p}), 0) << b.err.str();
    b.Run({"list"});
    EXPECT_EQ(b.out.str(), "0\tOne\n1\tTwo \xC5\xBC\n");
}

TEST(VelmoraCli, LoadRefusesWhileSimplify3DRuns) {
    test::TempDir dir;
    Cli cli(dir / "r.reg");
    WriteContents(cli.store, {Text(u"Keep")});
    ASSERT_EQ(cli.Run({"save", (dir / "p.s3p").string()}), 0);
    // The store now differs from the saved file, so the forced load at the end can be seen to have
    // worked: "Keep" can come only from p.s3p.
    WriteContents(cli.store, {Text(u"Current")});
    const std::string before = test::ReadFileBytes(dir / "r.reg");

    // The refusal must come before any write, hence the comparison of the store's bytes and not
    // just of its listing.
    cli.s3d = true;
    EXPECT_EQ(cli.Run({"load", (dir / "p.s3p").string()}), 3);
    EXPECT_NE(cli.err.str().find("W tle pracuje S3D! Nadpisze on profile podczas zamykania. Czy mimo to chcesz "
                                 "kontynuowa\xC4\x87?"),
              std::string::npos);
    EXPECT_EQ(test::ReadFileBytes(dir / "r.reg"), before);

    EXPECT_EQ(cli.Run({"load", "--force", (dir / "p.s3p").string()}), 0);
    cli.Run({"list"});
    EXPECT_EQ(cli.out.str(), "0\tKeep\n");
}

TEST(VelmoraCli, FailedReadsWriteNothing) {
    test::TempDir dir;
    Cli cli(dir / "r.reg");
    WriteContents(cli.store, {Text(u"Keep")});
    test::WriteFileBytes(dir / "foreign.xml", "<?xml version=\"1.0\"?>\r\n<other/>\r\n");
    test::WriteFileBytes(dir / "junk.s3p", "\x01\x02 not xml at all");
    // A profile file cut short inside its second profile (loading what could
    // be read would replace two profiles with one and an empty one) or
    // inside the closing tag of "Velmora".
    WriteContents(cli.store, {Text(u"First"), Text(u"Second")});
    ASSERT_EQ(cli.Run({"save", (dir / "two.s3p").string()}), 0);
    const std::string whole = test::ReadFileBytes(dir / "two.s3p");
    test::WriteFileBytes(dir / "cut.s3p", whole.substr(0, whole.size() - 60));
    test::WriteFileBytes(dir / "cut_end.s3p", whole.substr(0, whole.size() - 10));
    // The two-profile list was needed only to make the files to cut, so the store goes back to one
    // known profile before its bytes are remembered.
    WriteContents(cli.store, {Text(u"Keep")});
    const std::string before = test::ReadFileBytes(dir / "r.reg");
    for (const std::string file : {"missing.s3p", "foreign.xml", "junk.s3p", "cut.s3p", "cut_end.s3p"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(cli.Run({"load", (dir / file).string()}), 1);
        EXPECT_NE(cli.err.str().find(file), std::string::npos) << cli.err.str();
        EXPECT_EQ(test::ReadFileBytes(dir / "r.reg"), before);
    }

    // A damaged store: named with its line, and neither the store nor the
    // target file is written.
    test::WriteFileBytes(dir / "bad.reg",
                         "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\nxx\r\n");
    Cli bad(dir / "bad.reg");
    EXPECT_EQ(bad.Run({"save", (dir / "out.s3p").string()}), 1);
    EXPECT_NE(bad.err.str().find("bad.reg, line 4"), std::string::npos) << bad.err.str();
    EXPECT_FALSE(fs::exists(dir / "out.s3p"));
    EXPECT_EQ(bad.Run({"load", "--append", (dir / "foreign.xml").string()}), 1);
}

TEST(VelmoraCli, DamagedProfileFilesAreRefusedWhole) {
    test::TempDir dir;
    Cli cli(dir / "r.reg");
    WriteContents(cli.store, {Text(u"Keep")});
    const std::string before = test::ReadFileBytes(dir / "r.reg");
    for (const auto& c : DamagedProfileFiles(Text)) {
        SCOPED_TRACE(c.what);
        test::WriteFileBytes(dir / "damaged.s3p", c.bytes);
        for (const char* append : {"", "--append"}) {
            std::vector<std::string> args = {"load", (dir / "damaged.s3p").string()};
            if (*append) args.push_back(append);
            EXPECT_EQ(cli.Run(args), 1);
            EXPECT_NE(cli.err.str().find("damaged.s3p"), std::string::npos) << cli.err.str();
            // Each damaged entry's number must appear in the message after a space, so that the
            // user learns which profiles are broken and not only which file.
            for (int i : c.damagedEntries)
                EXPECT_NE(cli.err.str().find(" " + std::to_string(i)), std::string::npos) << cli.err.str();
            EXPECT_EQ(test::ReadFileBytes(dir / "r.reg"), before);
        }
    }
    // The refusal comes before the raw copy of the store is made, so a load that was never going
    // to write leaves no backup folder behind.
    EXPECT_FALSE(fs::exists(dir / "Kopie profili"));
}

TEST(VelmoraCli, DamagedStoredProfilesStopUnlessSkipped) {
    test::TempDir dir;
    Cli cli(dir / "r.reg");
    // The middle text stops inside its <a> element, so it cannot be read as a profile, while those
    // on either side of it can.
    WriteContents(cli.store, {Text(u"One"), u"<?xml version=\"1.0\"?>\n<profile name=\"Two\">\n  <a>", Text(u"Three")});
    {
        // Writes the names separately, so that the unreadable text at position 1 has the name
        // "Two" for the messages to report. The block releases the key before the store's bytes
        // are read below.
        auto key = cli.store.CreateKey(kKluczS3D);
        ASSERT_TRUE(TRegistryHelper(*key).WriteMultiString(kWartoscNazwy, {u"One", u"Two", u"Three"}));
    }
    const std::string store = test::ReadFileBytes(dir / "r.reg");
    const std::string s3p = (dir / "p.s3p").string();
    test::WriteFileBytes(dir / "p.s3p", ProfileFileOf({Text(u"New")}));

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out; // what stdout begins with
    };
    // Without --skip-damaged, list still prints the readable profiles but ends with 4, while
    // backup, save and load stop without doing their work. The listing numbers only what could be
    // read, so "Three" is shown as 1 although it is at position 2 in the store.
    const std::vector<Case> cases = {
        {{"list"}, 4, "0\tOne\n1\tThree\n"},
        {{"list", "--skip-damaged"}, 0, "0\tOne\n1\tThree\n"},
        {{"backup", (dir / "b.s3p").string()}, 4, ""},
        {{"save", (dir / "s.s3p").string()}, 4, ""},
        {{"load", s3p, "--append"}, 4, ""},
        {{"backup", (dir / "b.s3p").string(), "--skip-damaged"}, 0, "backup written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        EXPECT_EQ(cli.Run(c.args), c.code);
        // Compares just as many characters as the case gives, so the rest of the output, such as a
        // file name after "backup written", is left unchecked.
        EXPECT_EQ(cli.out.str().substr(0, c.out.size()), c.out);
        // The damaged profile is reported on the error stream in every case, also when it is
        // skipped and the code is 0. Its position is the one in the store, counted from 0.
        EXPECT_NE(cli.err.str().find("position 1\tTwo"), std::string::npos) << cli.err.str();
        EXPECT_EQ(test::ReadFileBytes(dir / "r.reg"), store);
    }
    EXPECT_FALSE(fs::exists(dir / "s.s3p"));
    TS3DProfile backup;
    backup.CzytajZPliku(PathToU16(dir / "b.s3p"));
    // Of the three stored profiles, the two readable ones are in the backup.
    EXPECT_EQ(backup.Count(), 2);
}

TEST(VelmoraCli, LoadKeepsARawCopyFirst) {
    test::TempDir dir;
    Cli cli(dir / "r.reg");
    WriteContents(cli.store, {Text(u"Before")});
    // Takes the stored value itself and not the parsed profiles, because the copy has to preserve
    // exactly what was there. The key and the value must exist, which the line above ensures.
    const auto before = *cli.store.OpenKeyReadOnly(kKluczS3D)->ReadValue(kWartoscProfile);
    test::WriteFileBytes(dir / "p.s3p", ProfileFileOf({Text(u"After")}));

    // No copy, no write.
    cli.ctx.folderProgramu = PathToU16(dir / "p.s3p") + u"/";
    // The program folder now lies "inside" p.s3p, an ordinary file, so no backup folder can be
    // created there. The load has to fail at that point and leave the store's bytes alone.
    const std::string store = test::ReadFileBytes(dir / "r.reg");
    EXPECT_EQ(cli.Run({"load", (dir / "p.s3p").string()}), 1);
    EXPECT_NE(cli.err.str().find("cannot be backed up"), std::string::npos) << cli.err.str();
    EXPECT_EQ(test::ReadFileBytes(dir / "r.reg"), store);

    cli.ctx.folderProgramu = PathToU16(dir.Path()) + u"/";
    ASSERT_EQ(cli.Run({"load", (dir / "p.s3p").string()}), 0) << cli.err.str();
    const fs::path copy = dir / "Kopie profili" / "20260102_030405.reg";
    EXPECT_NE(cli.out.str().find("20260102_030405.reg)"), std::string::npos) << cli.out.str();
    // The copy is itself a registry export, so it can be opened as a store and its value compared
    // with the one read before the load.
    platform::RegFileStore old(copy);
    EXPECT_EQ(*old.OpenKeyReadOnly(kKluczS3D)->ReadValue(kWartoscProfile), before);
    cli.Run({"list"});
    EXPECT_EQ(cli.out.str(), "0\tAfter\n");
}

TEST(VelmoraCli, LoadReportsARegistryThatRefusesTheWrite) {
    test::TempDir dir;
    Cli cli(dir / "r.reg");
    WriteContents(cli.store, {Text(u"Keep")});
    ASSERT_EQ(cli.Run({"save", (dir / "p.s3p").string()}), 0);
    for (bool refuseKey : {true, false}) {
        SCOPED_TRACE(refuseKey ? "key refused" : "writes refused");
        // With true the key itself is refused, with false the writes to it are, so both places
        // where a load can fail are tried. The wrapper lives for one round only, which is why the
        // context is pointed at a new one each time before the run.
        RefusingRegistry refusing(cli.store, refuseKey);
        cli.ctx.registry = &refusing;
        EXPECT_EQ(cli.Run({"load", (dir / "p.s3p").string()}), 1);
        // A load that failed must not have printed a success message first.
        EXPECT_EQ(cli.out.str(), "");
        EXPECT_NE(cli.err.str().find("cannot be written"), std::string::npos) << cli.err.str();
    }
}

TEST(VelmoraCli, BackupToAGivenOrTheDatedFile) {
    test::TempDir dir;
    Cli cli(dir / "r.reg");
    WriteContents(cli.store, {Text(u"A")});
    cli.ctx.folderProgramu = PathToU16(dir.Path()) + u"/";
    ASSERT_EQ(cli.Run({"backup"}), 0) << cli.err.str();
    const fs::path dated = dir / "Kopie profili" / "20260102_030405.s3p";
    EXPECT_TRUE(fs::exists(dated));
    ASSERT_EQ(cli.Run({"backup", (dir / "b.s3p").string()}), 0);
    // The two backups are of the same unchanged store, so a given name and the dated default must
    // yield identical bytes.
    EXPECT_EQ(test::ReadFileBytes(dir / "b.s3p"), test::ReadFileBytes(dated));
}

TEST(VelmoraCli, Usage) {
    test::TempDir dir;
    Cli cli(dir / "r.reg");
    // Covers no command, an unknown one, missing and surplus arguments, an unknown option, and an
    // option that belongs to another command: --append is accepted by load but not by list.
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"frobnicate"},
                                                                  {"save"},
                                                                  {"load"},
                                                                  {"load", "a.s3p", "--bogus"},
                                                                  {"list", "x"},
                                                                  {"backup", "a", "b"},
                                                                  {"list", "--append"}}) {
        EXPECT_EQ(cli.Run(args), 2);
        EXPECT_NE(cli.err.str().find("usage:"), std::string::npos);
    }
    // Bad usage is found before the store is written, so not even an empty store file appears.
    EXPECT_FALSE(fs::exists(dir / "r.reg"));
}

#ifndef _WIN32
TEST(VelmoraCli, SimplifyThreeDsSettingsFileAsTheStore) {
    test::TempDir dir;
    const fs::path file = dir / "S3D-Software.conf";
    // Settings that belong to other parts of the program, in forms that a careless rewrite would
    // change: an escaped byte array and an unquoted list. They have to survive byte for byte.
    const std::string others = "[MainWindow]\ngeometry=@ByteArray(\\x1\\xd9)\nrecent=a, b\n";
    test::WriteFileBytes(file, others + "\n[FFFWindow]\nprofileDatabaseContents=\nprofileDatabaseNames=\n");
    const std::string before = test::ReadFileBytes(file);
    platform::S3DSettingsStore store(file);
    // This store is never used, since the registry pointer is redirected to the settings file
    // next; only the context and the streams of the Cli are needed.
    Cli cli(dir / "unused.reg");
    cli.ctx.registry = &store;
    cli.ctx.wybor = {platform::UserRegistryChoice::S3DSettings, PathToU16(file)};
    cli.ctx.folderProgramu = PathToU16(dir.Path()) + u"/";

    ASSERT_EQ(cli.Run({"where"}), 0);
    EXPECT_EQ(cli.out.str(), "Simplify3D settings file: " + file.string() + "\n");
    ASSERT_EQ(cli.Run({"list"}), 0);
    EXPECT_EQ(cli.out.str(), "");

    test::WriteFileBytes(dir / "p.s3p",
                         ProfileFileOf({Text(u"Pierwszy \u0105"), Text(u"Drugi, 'cudzys\u0142\u00f3w' \\ kreska")}));
    cli.s3d = true;
    EXPECT_EQ(cli.Run({"load", (dir / "p.s3p").string()}), 3);
    EXPECT_EQ(test::ReadFileBytes(file), before);
    cli.s3d = false;
    ASSERT_EQ(cli.Run({"load", (dir / "p.s3p").string()}), 0) << cli.err.str();
    EXPECT_NE(cli.out.str().find("20260102_030405.conf)"), std::string::npos) << cli.out.str();
    // The copy is compared with the bytes from before the load and keeps the .conf ending, so it
    // can be put back simply as a file.
    EXPECT_EQ(test::ReadFileBytes(dir / "Kopie profili" / "20260102_030405.conf"), before);

    ASSERT_EQ(cli.Run({"list"}), 0);
    EXPECT_EQ(cli.out.str(), "0\tPierwszy \xC4\x85\n1\tDrugi, 'cudzys\xC5\x82\xC3\xB3w' \\ kreska\n");
    const std::string after = test::ReadFileBytes(file);

    // Every writing command copies the settings file as it is, not as a
    // regedit export.
    ASSERT_EQ(cli.Run({"sort"}), 0) << cli.err.str();
    // The clock stands still, so the second copy would get the name of the first. It gets the
    // suffix _2 instead, and the first copy is not overwritten.
    EXPECT_NE(cli.out.str().find("20260102_030405_2.conf)"), std::string::npos) << cli.out.str();
    EXPECT_EQ(test::ReadFileBytes(dir / "Kopie profili" / "20260102_030405_2.conf"), after);
    ASSERT_EQ(cli.Run({"list"}), 0);
    EXPECT_EQ(cli.out.str(), "0\tDrugi, 'cudzys\xC5\x82\xC3\xB3w' \\ kreska\n1\tPierwszy \xC4\x85\n");
    EXPECT_EQ(after.substr(0, others.size()), others);
    // This text was read after the load and before the sort, so "Pierwszy" comes first. U+0105 is
    // written as \x105, the name with a comma is put in quotes, and its backslash is doubled; the
    // C++ literal doubles each backslash once more.
    EXPECT_NE(after.find("profileDatabaseNames=Pierwszy \\x105, \"Drugi, 'cudzys\\x142\\xf3w' \\\\ kreska\"\n"),
              std::string::npos)
        << after;
}
#endif

TEST(VelmoraCli, CorpusRoundTripThroughRegAndS3p) {
    const auto corpus = test::CorpusProfiles();
    if (corpus.empty()) GTEST_SKIP() << "corpus not present";
    test::TempDir dir;
    Cli a(dir / "a.reg");
    std::vector<std::u16string> texts;
    for (const auto& f : corpus) texts.push_back(Utf8ToUtf16(test::ReadFileBytes(f)));
    WriteContents(a.store, texts);
    ASSERT_EQ(a.Run({"list"}), 0);
    const std::string listing = a.out.str();
    ASSERT_EQ(a.Run({"save", (dir / "all.s3p").string()}), 0);

    Cli b(dir / "b.reg");
    ASSERT_EQ(b.Run({"load", (dir / "all.s3p").string()}), 0) << b.err.str();
    ASSERT_EQ(b.Run({"list"}), 0);
    EXPECT_EQ(b.out.str(), listing);
    // One line per profile is expected. Comparing the listings alone would miss a profile absent
    // from both stores, for example one already dropped when the first was filled.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), static_cast<long>(corpus.size()));
}

TEST(VelmoraCli, FoldersFifosAndUnreachableStoresAreRefused) {
    test::TempDir dir;
    Cli cli(dir / "r.reg");
    WriteContents(cli.store, {Text(u"Keep")});
    ASSERT_EQ(cli.Run({"save", (dir / "p.s3p").string()}), 0);
    const std::string store = test::ReadFileBytes(dir / "r.reg");
    const std::string s3p = test::ReadFileBytes(dir / "p.s3p");

    fs::create_directory(dir / "folder.s3p");
    std::vector<std::pair<std::string, std::string>> loads = {{"folder.s3p", "a folder"}};
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir / "fifo.s3p").c_str(), 0600), 0);
    loads.push_back({"fifo.s3p", "a FIFO"}); // reading it would wait forever
#endif
    for (const auto& [file, what] : loads) {
        SCOPED_TRACE(file);
        EXPECT_EQ(cli.Run({"load", "--append", (dir / file).string()}), 1);
        EXPECT_NE(cli.err.str().find("not a profile file but " + what), std::string::npos) << cli.err.str();
        EXPECT_EQ(test::ReadFileBytes(dir / "r.reg"), store);
    }

    // A store that is a folder is no empty store: nothing is listed, saved
    // over a good profile file, or loaded into it.
    Cli folder(dir / "folder.s3p");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list"}, {"save", (dir / "p.s3p").string()}, {"load", (dir / "p.s3p").string()}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(folder.Run(args), 1);
        EXPECT_NE(folder.err.str().find("is a folder"), std::string::npos) << folder.err.str();
        EXPECT_EQ(folder.out.str(), "");
    }
    // The save failed before it opened its target, so the good file from the start of the test is
    // intact.
    EXPECT_EQ(test::ReadFileBytes(dir / "p.s3p"), s3p);
    EXPECT_TRUE(fs::is_directory(dir / "folder.s3p"));
}

#ifndef _WIN32
// velmora-cli itself, run on a store as a script runs it: a copy in the
// store's folder, so that the copies of the registry it keeps beside itself
// go there.
class CliProcess {
public:
    // Starts the program at once and returns without waiting, so that two objects made in a row
    // run side by side. A failed start does not throw; Started() tells.
    CliProcess(const fs::path& store, const std::vector<std::string>& args) {
        const fs::path program = store.parent_path() / "velmora-cli";
        // The copy is made once per folder and shared by later processes on stores in the same
        // folder.
        if (!fs::exists(program)) fs::copy_file(VELMORA_CLI_PATH, program);
        std::vector<std::string> env;
        // Drops a VELMORA_REGISTRY inherited from the caller, so that the one added below is the
        // only one; 17 is the length of the name with its equals sign.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "VELMORA_REGISTRY=", 17) != 0) env.emplace_back(*e);
        env.push_back("VELMORA_REGISTRY=" + store.string());
        std::vector<std::string> argv = {program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv, cenv;
        // The pointers lead into the strings of argv and env, so both vectors must be complete by
        // now: adding a string later could move the others. Each array ends with a null pointer,
        // as posix_spawn requires.
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and not -1, so any result other than 0 is a failure,
        // and the pid is set to a value that Started() rejects.
        if (posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // When an ASSERT leaves the test early, the child is ended and reaped here, so it cannot go on
    // writing to a folder that is being removed.
    ~CliProcess() {
        if (m_pid > 0) Kill();
    }
    // Two objects with the same pid would both wait for it, and the second could kill a process
    // that has been given the number since.
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // The exit code, -1 when it did not end normally.
    int Wait() {
        int status = 0;
        const pid_t pid = m_pid;
        // Cleared before waiting, so that a second Wait() returns -1 and the destructor leaves a
        // process that was already waited for alone.
        m_pid = -1;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Call it only while Started() is true, because kill with pid -1 addresses every process the
    // caller may signal. A child that has ended but was not waited for still holds its pid, so
    // killing it late does no harm.
    void Kill() {
        ::kill(m_pid, SIGKILL);
        Wait();
    }

private:
    pid_t m_pid = -1;
};

// The store's profile names and its number of profile texts.
std::pair<std::vector<std::u16string>, std::size_t> StoredProfiles(const fs::path& store) {
    platform::RegFileStore reg(store);
    std::vector<std::u16string> names, texts;
    // A store without the key gives no names and a count of 0. Callers compare the count with the
    // number of names, which shows a write that reached only one of the two values.
    if (auto key = reg.OpenKeyReadOnly(kKluczS3D)) {
        TRegistryHelper(*key).ReadMultiString(kWartoscNazwy, names);
        TRegistryHelper(*key).ReadMultiString(kWartoscProfile, texts);
    }
    return {names, texts.size()};
}

// A profile file of `count` profiles named prefix + number.
void WriteProfileFile(const fs::path& file, const std::string& prefix, int count, int lines = 1) {
    test::TempDir temp;
    platform::RegFileStore reg(temp / "r.reg");
    std::vector<std::u16string> texts;
    for (int i = 0; i < count; ++i) {
        std::u16string text = Text(Utf8ToUtf16(prefix + std::to_string(i)));
        // Starts at 1 because the plain text counts as the first line. Each addition is 8 + 40 + 7
        // + 1 = 56 units, so 20 lines add 19 * 56 = 1064 units to a profile, placed just before
        // its closing tag.
        for (int j = 1; j < lines; ++j)
            text.insert(text.size() - 11, u"  <line>" + std::u16string(40, u'x') + u"</line>\n");
        texts.push_back(text);
    }
    WriteContents(reg, texts);
    TS3DProfile list;
    list.ImportujZRejestru(reg);
    list.ZapiszDoPliku(PathToU16(file));
}

// Two commands that read the list and write it back, run at once on one
// store: each keeps what the other wrote.
TEST(VelmoraCliProcess, ConcurrentWritersKeepEveryProfile) {
    test::TempDir dir;
    WriteProfileFile(dir / "base.s3p", "Base", 1);
    WriteProfileFile(dir / "a.s3p", "A", 3);
    WriteProfileFile(dir / "b.s3p", "B", 3);
    std::vector<std::string> fffA{"import-fff"}, fffB{"import-fff"};
    for (int i = 0; i < 3; ++i) {
        for (const char* prefix : {"A", "B"}) {
            const std::string name = prefix + std::to_string(i);
            const fs::path file = dir / (name + ".fff");
            test::WriteFileBytes(file, Utf16ToUtf8(Text(Utf8ToUtf16(name))));
            (*prefix == 'A' ? fffA : fffB).push_back(file.string());
        }
    }
    // The starting store is made once and its bytes are written back before every trial, so that
    // no trial builds on the result of another.
    Cli setup(dir / "start.reg");
    ASSERT_EQ(setup.Run({"load", (dir / "base.s3p").string()}), 0) << setup.err.str();
    const std::string start = test::ReadFileBytes(dir / "start.reg");

    // In sorted order, as the names read back are sorted before the comparison: which writer comes
    // first is left to chance, and both orders are right.
    const std::vector<std::u16string> both{u"A0", u"A1", u"A2", u"B0", u"B1", u"B2", u"Base0"};
    const struct {
        std::vector<std::string> first, second;
        std::vector<std::u16string> names;
    } cases[] = {
        {{"load", "--append", (dir / "a.s3p").string()}, {"load", "--append", (dir / "b.s3p").string()}, both},
        {fffA, fffB, both},
        {fffA, {"sort"}, {u"A0", u"A1", u"A2", u"Base0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first[0] + " and " + c.second[0]);
        // One run may happen not to overlap, so each pair is repeated to give the two processes
        // many chances to collide.
        for (int trial = 0; trial < 20; ++trial) {
            SCOPED_TRACE(trial);
            const fs::path store = dir / "r.reg";
            test::WriteFileBytes(store, start);
            CliProcess a(store, c.first);
            CliProcess b(store, c.second);
            ASSERT_TRUE(a.Started() && b.Started());
            // Both must succeed: the later writer has to wait for its turn or try again, and may
            // not give up because the store is in use.
            EXPECT_EQ(a.Wait(), 0);
            EXPECT_EQ(b.Wait(), 0);
            auto [names, texts] = StoredProfiles(store);
            EXPECT_EQ(texts, names.size());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, c.names);
            for (const auto& name : FolderEntries(dir.Path())) // no lock file or temporary left
                EXPECT_FALSE(name.ends_with(".tmp") || name.ends_with(".lock")) << name;
        }
    }
}

TEST(VelmoraCliProcess, AKilledLoadLeavesTheOldOrTheNewStoreWhole) {
    test::TempDir dir;
    WriteProfileFile(dir / "old.s3p", "Old", 3);
    // 200 profiles of 20 lines make the load long enough for a kill to fall in the middle of it,
    // and the count cannot be confused with the 3 old ones.
    WriteProfileFile(dir / "large.s3p", "New", 200, 20);
    Cli setup(dir / "start.reg");
    ASSERT_EQ(setup.Run({"load", (dir / "old.s3p").string()}), 0) << setup.err.str();
    const std::string start = test::ReadFileBytes(dir / "start.reg");
    const fs::path store = dir / "r.reg";

    // How long a whole load takes here: the kills fall anywhere in it.
    test::WriteFileBytes(store, start);
    const auto began = std::chrono::steady_clock::now();
    {
        // The measured time includes copying the program into the folder, which later rounds skip,
        // so some kills can fall after the load has ended. That is allowed, as the store then
        // holds all 200 profiles.
        CliProcess whole(store, {"load", (dir / "large.s3p").string()});
        ASSERT_EQ(whole.Wait(), 0);
    }
    const auto loadTime =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    ASSERT_EQ(StoredProfiles(store).first.size(), 200u);

    std::mt19937 random(12345);
    std::uniform_int_distribution<long long> moment(0, loadTime.count());
    // Limits the test on slow machines, where 20 rounds could take long; fewer rounds are then
    // accepted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (int round = 0; round < 20 && std::chrono::steady_clock::now() < deadline; ++round) {
        SCOPED_TRACE(round);
        // Only the store is restored. Temporary and lock files left by a killed load stay in the
        // folder, so each round also starts among the remains of earlier ones, and the last check
        // can see whether they get cleared.
        test::WriteFileBytes(store, start);
        CliProcess load(store, {"load", (dir / "large.s3p").string()});
        ASSERT_TRUE(load.Started());
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        load.Kill();
        auto [names, texts] = StoredProfiles(store); // raises when the store is damaged
        EXPECT_EQ(texts, names.size());
        // Any other number would mean that a half-finished write had become visible.
        EXPECT_TRUE(names.size() == 3u || names.size() == 200u) << names.size();
    }

    // The next writer clears what the killed ones left.
    Cli next(store);
    ASSERT_EQ(next.Run({"load", "--append", (dir / "old.s3p").string()}), 0) << next.err.str();
    std::vector<std::string> left;
    for (const auto& name : FolderEntries(dir.Path()))
        if (name.ends_with(".tmp") || name.ends_with(".lock")) left.push_back(name);
    EXPECT_EQ(left, std::vector<std::string>{});
}
#endif

} // namespace
} // namespace velmora
