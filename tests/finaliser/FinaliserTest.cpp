// Updrax's own rules: the self-removal script's name and lines, the check
// that keeps a list from deleting what it cannot replace, the waiting for
// the program that started it, and the progress window's layout and frame
// order (computed, not drawn).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/Utf.h"
#include "finaliser/OknoUpdrax.h"
#include "finaliser/Updrax.h"
#include "platform/FileSystem.h"
#include "platform/ShellArgs.h"
#include "support/TestSupport.h"
#include "update/Updrax_Data.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::u16string U(const fs::path& p) { return PathToU16(p); }

TEST(NazwaPlikuCMD, FirstFreeNumberAfterTheExecutablesName) {
    TempDir dir;
    const std::u16string exe = U(dir / "Temp0.exe");
    EXPECT_EQ(NazwaPlikuCMD(exe, u".cmd"), U(dir / "Temp00.cmd"));
    test::WriteFileBytes(dir / "Temp00.cmd", "");
    test::WriteFileBytes(dir / "Temp01.cmd", "");
    EXPECT_EQ(NazwaPlikuCMD(exe, u".cmd"), U(dir / "Temp02.cmd"));
    // Only names of the same extension are taken.
    EXPECT_EQ(NazwaPlikuCMD(exe, u".sh"), U(dir / "Temp00.sh"));
    // A dot in a folder name is no extension.
    fs::create_directories(dir / "a.b");
    EXPECT_EQ(NazwaPlikuCMD(U(dir / "a.b" / "Updrax"), u".sh"), U(dir / "a.b" / "Updrax0.sh"));
}

TEST(Batch, SixLinesInOrder) {
    const std::u16string s = u"C:\\Dokumenty i ustawienia\\Łukasz\\Temp\\Temp0.exe";
    const std::u16string cmd = u"C:\\Dokumenty i ustawienia\\Łukasz\\Temp\\Temp00.cmd";
    EXPECT_EQ(LinieBatch(s, cmd), (std::vector<std::u16string>{
                                      u"@echo off",
                                      u":XXX",
                                      u"@del \"" + s + u"\" > NUL",
                                      u"@cls",
                                      u"@if exist \"" + s + u"\" @goto XXX",
                                      u"@del \"" + cmd + u"\" > NUL",
                                  }));
}

#ifdef _WIN32
TEST(Batch, AnsiBytesWithCrLfAndNoByteOrderMark) {
    // Central European code page: Ł is A3, ó F3, ż BF.
    const std::string text =
        TekstBatch(LinieBatch(u"C:\\Moje pliki\\Łódź żółw\\Temp0.exe", u"C:\\Moje pliki\\Łódź żółw\\Temp00.cmd"), 1250);
    const std::string folder =
        "C:\\Moje pliki\\\xA3\xF3"
        "d\x9F \xBF\xF3\xB3w\\";
    EXPECT_EQ(text,
              "@echo off\r\n"
              ":XXX\r\n"
              "@del \"" +
                  folder +
                  "Temp0.exe\" > NUL\r\n"
                  "@cls\r\n"
                  "@if exist \"" +
                  folder +
                  "Temp0.exe\" @goto XXX\r\n"
                  "@del \"" +
                  folder + "Temp00.cmd\" > NUL\r\n");
}
#endif

TEST(Parametr, QuotedSoThatTheCommandLineRulesGiveItBack) {
    for (const std::u16string text :
         {u"/tmp/Temp0.exe", u"/tmp/with blank/x", u"a\"b", u"end\\", u"C:\\a b\\", u"\\\\\"x", u"Łódź"}) {
        const std::vector<std::u16string> back = platform::SplitCommandLine(CytujParametr(text));
        ASSERT_EQ(back.size(), 1u) << Utf16ToUtf8(text);
        EXPECT_EQ(back[0], text);
    }
}

// --- the check before the list runs --------------------------------------

class Brakujace : public ::testing::Test {
protected:
    std::u16string P(const std::string& name) { return U(dir / name); }
    void Put(const std::string& name) { test::WriteFileBytes(dir / name, name); }
    void Copy(const std::string& src, const std::string& dest, bool move = true) {
        data.Add(std::make_unique<TItem_CopyFile>(P(src), P(dest), move));
    }
    void Del(const std::string& name) { data.Add(std::make_unique<TItem_DelFile>(P(name))); }

    TempDir dir;
    TUpdrax_Data data;
};

TEST_F(Brakujace, UpdateWithEveryDownloadPresentPasses) {
    Put("prog");
    Put("dl1.tmp");
    Put("prog.puv");
    Put("ver.tmp");
    Copy("prog", "prog.OLD");
    Copy("dl1.tmp", "prog");
    Copy("new.txt", "new.txt.OLD"); // a file not installed yet has no backup
    Put("dl2.tmp");
    Copy("dl2.tmp", "new.txt");
    Copy("prog.puv", "prog.puv.OLD");
    Copy("ver.tmp", "prog.puv");
    Del("Temp0.xml");
    data.Add(std::make_unique<TItem_ShellExecute>(u"open", P("prog"), u"", 5));
    EXPECT_TRUE(BrakujacePliki(data).empty());
}

TEST_F(Brakujace, AMissingDownloadIsFound) {
    Put("prog");
    Put("dane");
    Put("dl1.tmp");
    Copy("prog", "prog.OLD");
    Copy("dl1.tmp", "prog");
    Copy("dane", "dane.OLD");
    Copy("dl2.tmp", "dane");
    EXPECT_EQ(BrakujacePliki(data), std::vector<std::u16string>{P("dl2.tmp")});
}

TEST_F(Brakujace, RollbackNeedsEveryBackup) {
    Put("prog");
    Put("prog.OLD");
    Put("dane");
    Del("prog");
    Copy("prog.OLD", "prog");
    Del("dane");
    Copy("dane.OLD", "dane");
    EXPECT_EQ(BrakujacePliki(data), std::vector<std::u16string>{P("dane.OLD")});
}

TEST_F(Brakujace, FollowsWhatEarlierItemsDo) {
    // A file moved away earlier is gone for a later item; one put in place
    // earlier is there.
    Put("a");
    Copy("a", "b");
    Copy("a", "c");
    Copy("b", "d", false);
    EXPECT_EQ(BrakujacePliki(data), std::vector<std::u16string>{P("a")});
    data.Clear();
    Put("x");
    Del("x");
    Copy("x", "y");
    EXPECT_EQ(BrakujacePliki(data), std::vector<std::u16string>{P("x")});
}

// --- the window's layout and frames ----------------------------------------

TEST(Okno, FrameOrderForwardAndBackward) {
    std::vector<int> forward, backward;
    int f = 0, b = 0;
    for (int k = 0; k < 17; ++k) {
        forward.push_back(f);
        backward.push_back(b);
        f = NastepnaKlatka(f, 15, true);
        b = NastepnaKlatka(b, 15, false);
    }
    EXPECT_EQ(forward, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 1}));
    EXPECT_EQ(backward, (std::vector<int>{0, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 14}));
    // A set without frames: the index stays out of range and nothing is drawn.
    EXPECT_EQ(NastepnaKlatka(0, 0, true), 0);
    EXPECT_EQ(NastepnaKlatka(0, 0, false), -1);
}

TEST(Okno, ModelFollowsTheDirectionItIsGiven) {
    TOknoData dane(3);
    EXPECT_EQ(dane.FrameName(0), u"TNT_ANI_0");
    EXPECT_EQ(dane.FrameName(14), u"TNT_ANI_14");
    EXPECT_EQ(dane.NextFrame(0, 15), 1);
    dane.UstawKierunek(false);
    EXPECT_EQ(dane.NextFrame(0, 15), 14);
    EXPECT_EQ(dane.Text(), u"...");
    EXPECT_EQ(NazwaKlatki(4, 25), u"USSD_ANI_25");
    EXPECT_EQ(NazwaKlatki(5, 0), u"");
}

TEST(Okno, Layout) {
    struct Case {
        const char* what;
        int fw, fh, tw, th;
        int W, H, frameX, frameY, textX, textY;
    };
    const Case cases[] = {
        // The frame wider than the text and 32 pixels.
        {"narrow text", 32, 32, 0, 13, 32, 85, 0, 16, 16, 56},
        // A text wider than the frame: text width + 32, the frame centred.
        {"wide text", 32, 32, 189, 14, 221, 86, 94, 16, 16, 56},
        {"odd widths", 32, 32, 75, 15, 107, 87, 37, 16, 16, 56},
        // No frames: text width + 64 by text height + 32.
        {"no frames", 0, 0, 189, 14, 253, 46, 7, 9, 32, 16},
    };
    for (const Case& c : cases) {
        const platform::ProgressLayout l = ObliczUklad(c.fw, c.fh, c.tw, c.th, Punkt{7, 9});
        EXPECT_EQ(l.width, c.W) << c.what;
        EXPECT_EQ(l.height, c.H) << c.what;
        EXPECT_EQ(l.frameX, c.frameX) << c.what;
        EXPECT_EQ(l.frameY, c.frameY) << c.what;
        EXPECT_EQ(l.textX, c.textX) << c.what;
        EXPECT_EQ(l.textY, c.textY) << c.what;
    }
    // The model keeps the frame position for a set that loses its frames.
    TOknoData dane(0);
    dane.Arrange(32, 32, 189, 14);
    const platform::ProgressLayout l = dane.Arrange(0, 0, 100, 14);
    EXPECT_EQ(l.frameX, 94);
    EXPECT_EQ(l.width, 164);
}

#ifndef _WIN32
TEST(SelfRemoval, ScriptRemovesTheExecutableThenItself) {
    TempDir dir;
    const fs::path exe = dir / "Temp0.exe";
    test::WriteFileBytes(exe, "finaliser");
    const std::u16string script = NazwaPlikuCMD(U(exe), u".sh");
    std::string text(SkryptUsuwania());
    test::WriteFileBytes(PathFromU16(script), text);
    fs::permissions(PathFromU16(script), fs::perms::owner_all);
    // No path is part of the script's text.
    EXPECT_EQ(text.find(dir.Path().string()), std::string::npos);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string s = Utf16ToUtf8(script), e = exe.string();
        ::execl(s.c_str(), s.c_str(), e.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(exe));
    EXPECT_FALSE(fs::exists(PathFromU16(script)));
}
#endif

#ifdef VELMORA_EXE
TEST(Velmora, CarriesTheUpdraxOfThisBuild) {
    const std::string velmora = test::ReadFileBytes(VELMORA_EXE);
    const std::string updrax = test::ReadFileBytes(VELMORA_UPDRAX_EXE);
    ASSERT_FALSE(updrax.empty());
    const auto at =
        std::search(velmora.begin(), velmora.end(), std::boyer_moore_horspool_searcher(updrax.begin(), updrax.end()));
    EXPECT_NE(at, velmora.end());
}
#endif

} // namespace
} // namespace velmora
