/*
 * Tests LHNotificationCenter's delivery and removal rules, the notification name constants, and
 * LHDispatch's serial queue, global pool, delayed calls and main-thread calls. The center is one
 * shared instance for all tests, so each test posts its own name, from "T1" to "T6", and observers
 * left by one test do not fire in another. Observers are filtered by name and by sender, where a
 * null sender matches any sender. They go away through a token, through removeObservers on a
 * context, or when the context object is destroyed. Order of addition is order of calls.
 */
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "testmain/TestSupport.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The observer with a null sender gets "T1" from both &a and &b; the one for &a gets only the
// first post; the "T2" post reaches neither.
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
    // seen ends empty because the later post from &b, which has no userInfo, overwrote the map
    // from the first post.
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
    // The removal happens while the post is running, before the second observer's turn, and the
    // test expects it to be skipped.
    EXPECT_EQ(secondCalls, 0);
}

TEST(LHNotificationCenter, RemovingSomeObserversKeepsTheOthersInTheirOrder)
{
    // Each case removes some of six observers (by token, by context, or by destroying a context)
    // and expects the rest to be called, in the order they were added.
    struct Case {
        const char* what;
        std::vector<int> removedTokens;  // indexes of observers removed by token
        int removedContext;              // -1, or the context (0 or 1) removed with removeObservers
        int destroyedContext;            // -1, or the context (0 or 1) destroyed
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"nothing removed", {}, -1, -1, {0, 1, 2, 3, 4, 5}},
        {"the first", {0}, -1, -1, {1, 2, 3, 4, 5}},
        {"one in the middle", {3}, -1, -1, {0, 1, 2, 4, 5}},
        {"the last and the first", {5, 0}, -1, -1, {1, 2, 3, 4}},
        {"one twice", {2, 2}, -1, -1, {0, 1, 3, 4, 5}},
        {"the observers of one context", {}, 0, -1, {1, 3, 5}},
        {"a destroyed context", {}, -1, 1, {0, 2, 4}},
        {"a token, then its context", {1}, 1, -1, {0, 2, 4}},
    };
    auto& center = LHNotificationCenter::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Observers alternate between contexts: even indexes go to context 0 and odd ones to 1.
        // That is why removing context 0 leaves 1, 3 and 5.
        std::unique_ptr<QObject> contexts[2] = {std::make_unique<QObject>(), std::make_unique<QObject>()};
        std::vector<int> called;
        std::vector<quint64> tokens;
        for (int i = 0; i < 6; ++i)
            tokens.push_back(center.addObserver(QStringLiteral("T4"), nullptr, contexts[i % 2].get(),
                                                [&called, i](const LHNotification&) { called.push_back(i); }));
        for (int index : c.removedTokens)
            center.removeObserver(tokens[static_cast<size_t>(index)]);
        if (c.removedContext >= 0)
            center.removeObservers(contexts[c.removedContext].get());
        if (c.destroyedContext >= 0)
            contexts[c.destroyedContext].reset();
        center.post(QStringLiteral("T4"));
        EXPECT_EQ(called, c.expected);
        // Observers added after removals come last.
        called.clear();
        QObject late;
        center.addObserver(QStringLiteral("T4"), nullptr, &late, [&called](const LHNotification&) { called.push_back(9); });
        center.post(QStringLiteral("T4"));
        std::vector<int> withLate = c.expected;
        withLate.push_back(9);
        EXPECT_EQ(called, withLate);
        // Destroyed contexts are null and skipped. The other observers are removed so the next
        // case starts with no "T4" observers, which the empty post below confirms.
        for (auto& context : contexts)
            if (context)
                center.removeObservers(context.get());
        center.removeObservers(&late);
        called.clear();
        center.post(QStringLiteral("T4"));
        EXPECT_TRUE(called.empty());
    }
}

// The first observer destroys one context and removes another during the post. Their observers
// come later in the list, so they are skipped, while observer 3 and the one with no context still
// run.
TEST(LHNotificationCenter, ObserversGoneDuringAPostAreNotCalledAndTheRestAre)
{
    auto& center = LHNotificationCenter::shared();
    auto doomed = std::make_unique<QObject>();
    QObject keeper;
    std::vector<int> called;
    // The first observer destroys one context and removes another's observers by context.
    auto removedByContext = std::make_unique<QObject>();
    center.addObserver(QStringLiteral("T5"), nullptr, &keeper, [&](const LHNotification&) {
        called.push_back(0);
        doomed.reset();
        center.removeObservers(removedByContext.get());
    });
    center.addObserver(QStringLiteral("T5"), nullptr, doomed.get(), [&](const LHNotification&) { called.push_back(1); });
    center.addObserver(QStringLiteral("T5"), nullptr, removedByContext.get(),
                       [&](const LHNotification&) { called.push_back(2); });
    center.addObserver(QStringLiteral("T5"), nullptr, &keeper, [&](const LHNotification&) { called.push_back(3); });
    // An observer without a context stays until removed by its token.
    const quint64 free = center.addObserver(QStringLiteral("T5"), nullptr, nullptr,
                                            [&](const LHNotification&) { called.push_back(4); });
    center.post(QStringLiteral("T5"));
    EXPECT_EQ(called, (std::vector<int>{0, 3, 4}));
    called.clear();
    center.removeObserver(free);
    center.removeObservers(&keeper);
    center.post(QStringLiteral("T5"));
    EXPECT_TRUE(called.empty());
}

// Every 100th row is kept: indexes 0, 100, …, 2900, which is 30 of 3000, so exactly 30 calls are
// expected.
TEST(LHNotificationCenter, ManyContextsGoingAwayLeaveOnlyTheSurvivors)
{
    // A list's rows: thousands of observers, most of them removed as their rows are destroyed.
    auto& center = LHNotificationCenter::shared();
    std::vector<std::unique_ptr<QObject>> rows;
    int calls = 0;
    for (int i = 0; i < 3000; ++i) {
        rows.push_back(std::make_unique<QObject>());
        center.addObserver(QStringLiteral("T6"), nullptr, rows.back().get(), [&calls](const LHNotification&) { ++calls; });
    }
    for (size_t i = 0; i < rows.size(); ++i)
        if (i % 100 != 0)
            rows[i].reset();
    center.post(QStringLiteral("T6"));
    EXPECT_EQ(calls, 30);
    rows.clear();
    calls = 0;
    center.post(QStringLiteral("T6"));
    EXPECT_EQ(calls, 0);
}

// Two constants have values without the "Notification" suffix, and the test pins them so observers
// keyed on those strings keep matching.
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
    // The flag starts true, and any task that finds itself on the main thread clears it.
    std::atomic<bool> offMain{true};
    for (int i = 0; i < 50; ++i)
        queue.async([&, i] {
            if (LHDispatch::isMainThread())
                offMain = false;
            order.push_back(i);
        });
    // An empty sync block returns only after the earlier async blocks have run. That makes reading
    // order safe without a lock, since the serial queue runs one block at a time.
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
            // Each task waits up to 5000 one-millisecond sleeps for all 40 to start. finished only
            // counts tasks that saw all 40 started, so 40 shows they ran at the same time.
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
    // Both calls are due after 0.01 seconds. dead is destroyed before the delay ends, so its call
    // must not run.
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
    // Running pending events once more gives a call wrongly kept for the dead context the chance
    // to run before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ranDead);
}

}  // namespace
