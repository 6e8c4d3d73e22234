/*
 * Checks the queue that decides which error message is on screen and which wait. A message
 * submitted with nothing shown comes back as the one to show and gets a fresh token; later ones
 * wait in order, up to five, and dismissing the shown token brings up the next. Repeats of the
 * shown or a waiting message, empty messages and anything sent while an inline window is open are
 * dropped. The parameterised cases check which user-info maps count as a presentable error, and
 * that submitUserInfo shows exactly those, by their message text.
 */
#include "foundation/LHErrorQueue.h"
#include "platform/LHNotifications.h"
#include "testmain/TestSupport.h"

#include <gtest/gtest.h>

namespace {

QString msg(int n)
{
    // Numbered texts keep every submitted message distinct, so only the queue's own rules drop
    // any.
    return QStringLiteral("error %1").arg(n);
}

TEST(LHErrorQueueTest, RepeatOfTheMessageOnScreenIsDroppedButComesBackAfterDismissal)
{
    LHErrorQueue queue;
    EXPECT_EQ(queue.submitMessage(QStringLiteral("disk full")), QStringLiteral("disk full"));
    const quint64 first = queue.currentToken();
    EXPECT_NE(first, 0u);
    // Same text as the one on screen: dropped, and not put in the waiting list either.
    EXPECT_EQ(queue.submitMessage(QStringLiteral("disk full")), std::nullopt);
    EXPECT_TRUE(queue.pending().isEmpty());

    // Dismissing with nothing waiting returns nullopt and clears the screen; a token of zero
    // stands for nothing shown.
    EXPECT_EQ(queue.dismissToken(first), std::nullopt);
    EXPECT_TRUE(queue.current().isNull());
    EXPECT_EQ(queue.currentToken(), 0u);

    // Once dismissed, the same text counts as new and is shown with a larger token, which is also
    // the last one handed out.
    EXPECT_EQ(queue.submitMessage(QStringLiteral("disk full")), QStringLiteral("disk full"));
    EXPECT_GT(queue.currentToken(), first);
    EXPECT_EQ(queue.lastToken(), queue.currentToken());
}

TEST(LHErrorQueueTest, FiveWaitTheSeventhIsDroppedAndEachDismissalShowsTheNextInOrder)
{
    LHErrorQueue queue;
    // msg(1) is shown at once; msg(2) to msg(6) fill the five places and msg(7) finds them full.
    EXPECT_EQ(queue.submitMessage(msg(1)), msg(1));
    for (int n = 2; n <= 7; ++n)
        EXPECT_EQ(queue.submitMessage(msg(n)), std::nullopt) << n;
    EXPECT_EQ(queue.pending(), (QStringList{msg(2), msg(3), msg(4), msg(5), msg(6)}));

    quint64 previous = queue.currentToken();
    for (int n = 2; n <= 6; ++n) {
        // Each dismissal of the shown token returns the next waiting message in submission order
        // and shows it with a larger token than before.
        EXPECT_EQ(queue.dismissToken(queue.currentToken()), msg(n));
        EXPECT_EQ(queue.current(), msg(n));
        EXPECT_GT(queue.currentToken(), previous);
        previous = queue.currentToken();
    }
    // After msg(6) nothing waits, so dismissing returns nullopt and leaves the screen empty.
    EXPECT_EQ(queue.dismissCurrent(), std::nullopt);
    EXPECT_TRUE(queue.current().isNull());
    EXPECT_TRUE(queue.pending().isEmpty());
}

TEST(LHErrorQueueTest, AMessageEqualToAWaitingOneIsDropped)
{
    LHErrorQueue queue;
    queue.submitMessage(msg(1));
    queue.submitMessage(msg(2));
    queue.submitMessage(msg(3));
    // msg(2) is already waiting behind the shown msg(1), so the repeat is not queued a second
    // time.
    EXPECT_EQ(queue.submitMessage(msg(2)), std::nullopt);
    EXPECT_EQ(queue.pending(), (QStringList{msg(2), msg(3)}));
    // A dropped repeat does not take one of the five places either.
    for (int n = 4; n <= 6; ++n)
        queue.submitMessage(msg(n));
    // msg(2) to msg(6) now wait, five in all, so the dropped repeat left room for msg(6).
    EXPECT_EQ(queue.pending().size(), 5);
}

TEST(LHErrorQueueTest, EmptyMessageIsDropped)
{
    LHErrorQueue queue;
    // Both a null and an empty string are refused, and no token is used up: lastToken stays 0.
    EXPECT_EQ(queue.submitMessage(QString()), std::nullopt);
    EXPECT_EQ(queue.submitMessage(QStringLiteral("")), std::nullopt);
    EXPECT_TRUE(queue.current().isNull());
    EXPECT_EQ(queue.lastToken(), 0u);
}

TEST(LHErrorQueueTest, NothingIsQueuedWhileInlineReportingIsOn)
{
    LHErrorQueue queue;
    queue.submitMessage(msg(1));
    queue.submitMessage(msg(2));
    // From here submissions are refused, but msg(2), already waiting, stays in the list.
    queue.beginInline();
    EXPECT_EQ(queue.submitMessage(msg(3)), std::nullopt);
    EXPECT_EQ(queue.pending(), QStringList{msg(2)});
    // What was already waiting is still shown while inline reporting is on.
    EXPECT_EQ(queue.dismissCurrent(), msg(2));
    queue.dismissCurrent();
    // The screen is empty now, yet with inline reporting on msg(4) is still not shown.
    EXPECT_EQ(queue.submitMessage(msg(4)), std::nullopt);
    EXPECT_TRUE(queue.current().isNull());

    // Windows nest as a count: two begins need two ends before messages are shown again.
    queue.beginInline();
    queue.endInline();
    EXPECT_EQ(queue.submitMessage(msg(5)), std::nullopt) << "still one inline window";
    queue.endInline();
    EXPECT_EQ(queue.inlineCount(), 0);
    EXPECT_EQ(queue.submitMessage(msg(6)), msg(6));
}

TEST(LHErrorQueueTest, EndInlineWithoutBeginStaysAtZero)
{
    LHErrorQueue queue;
    // Ends without a matching begin do not take the count below zero, so one begin afterwards
    // opens exactly one window.
    queue.endInline();
    queue.endInline();
    EXPECT_EQ(queue.inlineCount(), 0);
    queue.beginInline();
    EXPECT_EQ(queue.inlineCount(), 1);
}

TEST(LHErrorQueueTest, LateOrZeroTokenDismissalChangesNothing)
{
    LHErrorQueue queue;
    // Token 0, and any token while nothing is on screen, are ignored.
    EXPECT_EQ(queue.dismissToken(0), std::nullopt);
    EXPECT_EQ(queue.dismissToken(1), std::nullopt) << "nothing on screen";

    queue.submitMessage(msg(1));
    const quint64 first = queue.currentToken();
    queue.submitMessage(msg(2));
    // first is still the shown token, so this dismisses msg(1) and shows msg(2).
    EXPECT_EQ(queue.dismissToken(first), msg(2));
    const quint64 second = queue.currentToken();
    queue.submitMessage(msg(3));

    // A stale token, like 0, leaves msg(2) shown with its token and msg(3) waiting.
    EXPECT_EQ(queue.dismissToken(first), std::nullopt);
    EXPECT_EQ(queue.dismissToken(0), std::nullopt);
    EXPECT_EQ(queue.current(), msg(2));
    EXPECT_EQ(queue.currentToken(), second);
    EXPECT_EQ(queue.pending(), QStringList{msg(3)});
}

TEST(LHErrorQueueTest, ResetForgetsTheCurrentAndWaitingMessagesButKeepsCounting)
{
    LHErrorQueue queue;
    queue.submitMessage(msg(1));
    queue.submitMessage(msg(2));
    // reset clears the screen and the waiting list but not the counter, so the next shown message
    // gets last + 1.
    const quint64 last = queue.lastToken();
    queue.reset();
    EXPECT_TRUE(queue.current().isNull());
    EXPECT_EQ(queue.currentToken(), 0u);
    EXPECT_TRUE(queue.pending().isEmpty());
    EXPECT_EQ(queue.submitMessage(msg(1)), msg(1));
    EXPECT_EQ(queue.currentToken(), last + 1);
}

TEST(LHErrorQueueTest, PendingIsACopy)
{
    LHErrorQueue queue;
    queue.submitMessage(msg(1));
    queue.submitMessage(msg(2));
    // pending() hands out its own list; clearing it leaves msg(2) waiting in the queue.
    QStringList copy = queue.pending();
    copy.clear();
    EXPECT_EQ(queue.pending(), QStringList{msg(2)});
}

struct PresentableCase {
    const char* name;
    QVariant userInfo;
    bool presentable;
};

// Starts from a presentable error (isError true, message "boom"); each extra pair overrides its
// key, and an invalid QVariant removes it, so a case states only what differs.
QVariantMap errorInfo(std::initializer_list<std::pair<const QString, QVariant>> extra)
{
    QVariantMap info{{QStringLiteral("isError"), true}, {QStringLiteral("message"), QStringLiteral("boom")}};
    for (const auto& [key, value] : extra) {
        if (value.isValid())
            info.insert(key, value);
        else
            info.remove(key);
    }
    return info;
}

class LHErrorQueuePresentableTest : public ::testing::TestWithParam<PresentableCase> {};

TEST_P(LHErrorQueuePresentableTest, DecidesWhetherAMessageBecomesAnAlert)
{
    const PresentableCase& c = GetParam();
    EXPECT_EQ(LHErrorQueue::userInfoIsPresentableError(c.userInfo), c.presentable);
    LHErrorQueue queue;
    // For the non-map case toMap() gives an empty map, which must not be shown.
    const auto shown = queue.submitUserInfo(c.userInfo.toMap());
    EXPECT_EQ(shown.has_value(), c.presentable);
    if (shown) {
        EXPECT_EQ(*shown, c.userInfo.toMap().value(QStringLiteral("message")).toString());
    }
}

// Defined above the instantiation because its case values are built during static initialisation,
// in order of definition within this file.
const QString kIsError = QStringLiteral("isError");
const QString kIsWarning = QStringLiteral("isWarning");
const QString kMessage = QStringLiteral("message");

// A truth-valueless isWarning counts as absent, while a truth-valueless isError counts as not an
// error; the message must be non-empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHErrorQueuePresentableTest,
    ::testing::Values(
        PresentableCase{"Error", errorInfo({}), true},
        PresentableCase{"ErrorAsNumber", errorInfo({{kIsError, 1}}), true},
        PresentableCase{"WarningFalse", errorInfo({{kIsWarning, false}}), true},
        PresentableCase{"BackgroundFalse", errorInfo({{LHActionMessageBackgroundKey, false}}), true},
        PresentableCase{"WarningWithoutTruthValueCountsAsAbsent",
                        errorInfo({{kIsWarning, QVariantList{true}}}), true},
        PresentableCase{"NotAnError", errorInfo({{kIsError, false}}), false},
        PresentableCase{"IsErrorMissing", errorInfo({{kIsError, QVariant()}}), false},
        PresentableCase{"IsErrorWithoutTruthValue", errorInfo({{kIsError, QVariantMap{}}}), false},
        PresentableCase{"Warning", errorInfo({{kIsWarning, true}}), false},
        PresentableCase{"Background", errorInfo({{LHActionMessageBackgroundKey, true}}), false},
        PresentableCase{"EmptyMessage", errorInfo({{kMessage, QStringLiteral("")}}), false},
        PresentableCase{"MessageMissing", errorInfo({{kMessage, QVariant()}}), false},
        PresentableCase{"MessageNotText", errorInfo({{kMessage, 42}}), false},
        PresentableCase{"NotADictionary", QVariant(QStringLiteral("isError")), false}),
    LHCaseName());

}  // namespace
