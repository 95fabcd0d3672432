/*
 * Checks how the program's ID and its name with version are put together from numbers, a name and
 * a version text, and that the running program has one shared record of them.
 */
#include <gtest/gtest.h>

#include "base/Utf.h"
#include "common/Tpf_GlobalProgramInfo.h"
#include "velmora/BuildConfig.h"

namespace velmora {
namespace {

TEST(Tpf_GlobalProgramInfo, ProgIDAndNames) {
    Tpf_GlobalProgramInfo info(u"1.2.3.4");
    // Before UstawProgID the numbers are zero and the name is empty, but the dashes are there.
    EXPECT_EQ(info.ProgID(), u"00-000-00-");
    info.UstawProgID(1, 63, 0, u"Velmora");
    EXPECT_EQ(info.ProgID(), u"01-063-00-Velmora");
    EXPECT_EQ(info.NazwaProgramu(), u"Velmora");
    EXPECT_EQ(info.NazwaProgramuZWersja(), u"Velmora v1.2.3.4");

    info.UstawProgID(255, 65535, 123, u"X");
    EXPECT_EQ(info.ProgID(), u"255-65535-123-X"); // minimum widths, never cut

    info.SetNazwaProgramu(u"Program");
    EXPECT_EQ(info.NazwaProgramuZWersja(), u"Program v1.2.3.4");
    // A full name set directly replaces the one built from name and version.
    info.SetNazwaProgramuZWersja(u"Własna nazwa");
    EXPECT_EQ(info.NazwaProgramuZWersja(), u"Własna nazwa");

    Tpf_GlobalProgramInfo noVersion(u"");
    noVersion.UstawProgID(1, 63, 0, u"Velmora");
    EXPECT_EQ(noVersion.NazwaProgramuZWersja(), u"Velmora v");
}

TEST(Tpf_GlobalProgramInfo, TheInstanceCarriesTheRunningProgramsVersion) {
    EXPECT_EQ(ProgramInfo().Wersja(), Utf8ToUtf16(VELMORA_VERSION_TEXT));
    // Equal addresses show that each call returns the same object.
    EXPECT_EQ(&ProgramInfo(), &ProgramInfo());
}

} // namespace
} // namespace velmora
