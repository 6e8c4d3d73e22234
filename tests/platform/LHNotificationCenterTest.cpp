#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "testmain/TestSupport.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

namespace {

TEST(LHNotificationCenter, DeliversBySenderAndStopsWhenTheContextDies)
{
    auto& center = LHNotificationCenter::shared();
    int any = 0;
    int fromA = 0;
    QVariantMap seen;
    int a = 0;
    int b = 0;
    auto context = std::make_unique<QObject>();
    center.addObserver(QStringLiteral("T1"), nullptr, context.get(), [&](const LHNotification& n) {
        ++any;
        seen = n.userInfo;
    });
    center.addObserver(QStringLiteral("T1"), &a, context.get(), [&](const LHNotification&) { ++fromA; });

    center.post(QStringLiteral("T1"), &a, {{QStringLiteral("k"), 1}});
    center.post(QStringLiteral("T1"), &b);
    center.post(QStringLiteral("T2"), &a);
    EXPECT_EQ(any, 2);
    EXPECT_EQ(fromA, 1);
    EXPECT_TRUE(seen.isEmpty());

    context.reset();
    center.post(QStringLiteral("T1"), &a);
    EXPECT_EQ(any, 2);
}

TEST(LHNotificationCenter, AnObserverRemovedDuringAPostIsNotCalled)
{
    auto& center = LHNotificationCenter::shared();
    QObject context;
    quint64 second = 0;
    int secondCalls = 0;
    center.addObserver(QStringLiteral("T3"), nullptr, &context,
                       [&](const LHNotification&) { center.removeObserver(second); });
    second = center.addObserver(QStringLiteral("T3"), nullptr, &context,
                                [&](const LHNotification&) { ++secondCalls; });
    center.post(QStringLiteral("T3"));
    EXPECT_EQ(secondCalls, 0);
}

TEST(LHNotifications, NamesAreTheirOwnStringsExceptTheTwoNamedOtherwise)
{
    EXPECT_EQ(LHServicesDidChangeNotification, QStringLiteral("LHServicesDidChangeNotification"));
    EXPECT_EQ(LHThemeDidChangeNotification, QStringLiteral("LHThemeDidChangeNotification"));
    EXPECT_EQ(LHUpdateCheckDidFinishNotification, QStringLiteral("LHUpdateCheckDidFinish"));
    EXPECT_EQ(LHVHostRowClosingPortsDidChangeNotification, QStringLiteral("LHVHostRowClosingPortsDidChange"));
    EXPECT_EQ(LHActionMessageBackgroundKey, QStringLiteral("background"));
}

TEST(LHDispatch, SerialQueueRunsInOrderOffTheMainThread)
{
    LHSerialQueue queue(QStringLiteral("it.tramelda.norba-manager.test"));
    std::vector<int> order;
    std::atomic<bool> offMain{true};
    for (int i = 0; i < 50; ++i)
        queue.async([&, i] {
            if (LHDispatch::isMainThread())
                offMain = false;
            order.push_back(i);
        });
    queue.sync([] {});
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_TRUE(offMain);
}

TEST(LHDispatch, GlobalPoolRunsManyBlockingTasksAtOnce)
{
    // Forty tasks that each wait for all the others can finish only when they all run at once.
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 40; ++i)
        LHDispatch::global([&] {
            ++started;
            for (int spin = 0; spin < 5000 && started < 40; ++spin)
                QThread::msleep(1);
            if (started >= 40)
                ++finished;
        });
    ASSERT_TRUE(LHDispatch::waitForGlobalIdle(10000));
    EXPECT_EQ(finished, 40);
}

TEST(LHDispatch, AfterSkipsADeadContextAndMainRunsOnTheMainThread)
{
    bool ranDead = false;
    bool ranAlive = false;
    bool onMain = false;
    auto dead = std::make_unique<QObject>();
    QObject alive;
    LHDispatch::after(0.01, dead.get(), [&] { ranDead = true; });
    LHDispatch::after(0.01, &alive, [&] { ranAlive = true; });
    dead.reset();
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        LHDispatch::main([&] { onMain = LHDispatch::isMainThread(); });
        posted = true;
    });
    worker.join();
    EXPECT_TRUE(LHTestSupport::waitUntil([&] { return ranAlive && onMain; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ranDead);
}

}  // namespace
