/*
 * Drives the message box through its test hooks instead of a user: a test queues answers or typed
 * texts, makes the call that consumes them, then reads back the record each box leaves. The
 * queues, the record and the error display are static and shared by all tests, so the fixture
 * resets them on both sides of each test.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QTest>

#include <stdexcept>

#include "base/Error.h"
#include "common/ui/TZuMessageBox.h"
#include "common/ui/TZuThread.h"

namespace velmora {
namespace {

struct MessageBoxFixture : ::testing::Test {
    void SetUp() override {
        TZuMessageBox::WyczyscOdpowiedzi();
        TZuMessageBox::WyczyscPokazane();
        // Without a display of its own, an error becomes a recorded box again.
        TZuMessageBox::UstawWyswietlanieBledow(nullptr);
    }
    // One test installs a display that captures a local by reference; resetting here keeps it from
    // outliving that local.
    void TearDown() override { SetUp(); }
};

TEST_F(MessageBoxFixture, QueuedAnswersAreUsedInOrderAndEveryBoxIsRecorded) {
    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    TZuMessageBox::SetNextAnswer(QMessageBox::No);
    EXPECT_EQ(TZuMessageBox::Pytanie(nullptr, QStringLiteral("T"), QStringLiteral("pierwsze?")), QMessageBox::Yes);
    EXPECT_EQ(TZuMessageBox::Pytanie(nullptr, QStringLiteral("T"), QStringLiteral("drugie?")), QMessageBox::No);
    ASSERT_EQ(TZuMessageBox::Pokazane().size(), 2u);
    EXPECT_EQ(TZuMessageBox::Pokazane()[0].tekst, QStringLiteral("pierwsze?"));
    EXPECT_EQ(TZuMessageBox::Pokazane()[1].odpowiedz, QMessageBox::No);
}

TEST_F(MessageBoxFixture, UnansweredBoxOnTheOffscreenPlatformNeverBlocks) {
    // Default button if given, else the button Escape would press.
    EXPECT_EQ(TZuMessageBox::Pytanie(nullptr, {}, QStringLiteral("?")), QMessageBox::No);
    // The explicit default Yes wins here, while the call above, which names no default, gets No.
    EXPECT_EQ(
        TZuMessageBox::Pytanie(nullptr, {}, QStringLiteral("?"), QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
        QMessageBox::Yes);
    EXPECT_EQ(TZuMessageBox::Pokaz(QMessageBox::Information, nullptr, {}, {}, QMessageBox::Ok), QMessageBox::Ok);
}

TEST_F(MessageBoxFixture, ErrorDisplayShowsTheErrorsOwnText) {
    TZuMessageBox::PokazBlad(Error(u"Nie można zapisać pliku „a.s3p”."));
    ASSERT_EQ(TZuMessageBox::Pokazane().size(), 1u);
    EXPECT_EQ(TZuMessageBox::Pokazane()[0].ikona, QMessageBox::Critical);
    EXPECT_EQ(TZuMessageBox::Pokazane()[0].tekst, QStringLiteral("Nie można zapisać pliku „a.s3p”."));

    QStringList routed;
    // Once a display is set, the error text goes to it and no box is made, so the record stays at
    // the one box shown before.
    TZuMessageBox::UstawWyswietlanieBledow([&](const QString& t) { routed << t; });
    TZuMessageBox::PokazBlad(std::make_exception_ptr(std::runtime_error("zły plik")));
    EXPECT_EQ(routed, QStringList{QStringLiteral("zły plik")});
    EXPECT_EQ(TZuMessageBox::Pokazane().size(), 1u);
}

TEST_F(MessageBoxFixture, InputBoxAnsweredInAdvanceOrCancelled) {
    QString name = QStringLiteral("PLA 0.2");
    TZuMessageBox::SetNextInput(QStringLiteral("PETG 0.3"));
    // An empty optional stands for Cancel. Each call takes one entry, so the third call below
    // finds the queue empty and is cancelled too.
    TZuMessageBox::SetNextInput(std::nullopt);
    EXPECT_TRUE(TZuMessageBox::Wprowadz(nullptr, QStringLiteral("Nazwa"), QStringLiteral("Nowa nazwa:"), name));
    EXPECT_EQ(name, QStringLiteral("PETG 0.3"));
    EXPECT_FALSE(TZuMessageBox::Wprowadz(nullptr, QStringLiteral("Nazwa"), QStringLiteral("Nowa nazwa:"), name));
    EXPECT_FALSE(TZuMessageBox::Wprowadz(nullptr, QStringLiteral("Nazwa"), QStringLiteral("Nowa nazwa:"), name))
        << "unanswered on the offscreen platform";
    EXPECT_EQ(name, QStringLiteral("PETG 0.3")) << "Cancel leaves the text";
    // Cancelled and unanswered input boxes are recorded as well as the accepted one.
    EXPECT_EQ(TZuMessageBox::Pokazane().size(), 3u);
}

TEST_F(MessageBoxFixture, AWorkersBoxIsShownOnTheMainThread) {
    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    TZuThread th;
    std::atomic<int> answer{0};
    th.OnExecute = [&](TZuThread*, const TZuThread::TSynchProc&) {
        answer = TZuMessageBox::Pytanie(nullptr, {}, QStringLiteral("z wątku?"));
    };
    th.Execute();
    // No event loop runs in this test, so the worker's box can reach the main thread only while
    // WaitFor is serving calls.
    th.WaitFor();
    EXPECT_EQ(answer.load(), QMessageBox::Yes);
}

} // namespace
} // namespace velmora
