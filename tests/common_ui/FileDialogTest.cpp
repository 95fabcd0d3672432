/*
 * Drives the save and open dialogs without showing a window. An answer is left with SetNextResult,
 * the next Execute uses it up, and the file name and starting folder are then read back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QVariant>

#include "common/ui/TZuFileDialog.h"

namespace velmora {
namespace {

TEST(ZuFileDialog, AnsweredInAdvanceAndRemembersTheChosenFolder) {
    // An absolute folder on every system (with its drive on Windows).
    const QString dane = QDir::rootPath() + QStringLiteral("dane/profile");
    TSaveDialog sd;
    sd.setObjectName(QStringLiteral("sdProf"));
    // A different folder to begin with, so the check below proves that Execute replaced it.
    sd.SetInitialDir(QStringLiteral("/nie/ma"));
    sd.SetDefaultExt(QStringLiteral("s3p"));

    TZuFileDialog::SetNextResult(dane + QStringLiteral("/Kopia"));
    ASSERT_TRUE(sd.Execute());
    EXPECT_EQ(sd.FileName(), dane + QStringLiteral("/Kopia.s3p")) << "the default extension is added";
    EXPECT_EQ(sd.InitialDir(), dane);
    EXPECT_EQ(sd.property("InitialDir").toString(), dane) << "reachable by name";

    // No value plays Cancel: Execute returns false and the name chosen before is kept.
    TZuFileDialog::SetNextResult(std::nullopt);
    EXPECT_FALSE(sd.Execute()) << "Cancel";
    EXPECT_EQ(sd.FileName(), dane + QStringLiteral("/Kopia.s3p"));

    TOpenDialog od;
    EXPECT_FALSE(od.Execute()) << "unanswered on the offscreen platform: Cancel, no window";
}

} // namespace
} // namespace velmora
