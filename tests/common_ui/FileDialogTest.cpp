#include <gtest/gtest.h>

#include <QVariant>

#include "common/ui/TZuFileDialog.h"

namespace velmora {
namespace {

TEST(ZuFileDialog, AnsweredInAdvanceAndRemembersTheChosenFolder) {
    TSaveDialog sd;
    sd.setObjectName(QStringLiteral("sdProf"));
    sd.SetInitialDir(QStringLiteral("/nie/ma"));
    sd.SetDefaultExt(QStringLiteral("s3p"));

    TZuFileDialog::SetNextResult(QStringLiteral("/dane/profile/Kopia"));
    ASSERT_TRUE(sd.Execute());
    EXPECT_EQ(sd.FileName(), QStringLiteral("/dane/profile/Kopia.s3p")) << "the default extension is added";
    EXPECT_EQ(sd.InitialDir(), QStringLiteral("/dane/profile"));
    EXPECT_EQ(sd.property("InitialDir").toString(), QStringLiteral("/dane/profile")) << "reachable by name";

    TZuFileDialog::SetNextResult(std::nullopt);
    EXPECT_FALSE(sd.Execute()) << "Cancel";
    EXPECT_EQ(sd.FileName(), QStringLiteral("/dane/profile/Kopia.s3p"));

    TOpenDialog od;
    EXPECT_FALSE(od.Execute()) << "unanswered on the offscreen platform: Cancel, no window";
}

} // namespace
} // namespace velmora
