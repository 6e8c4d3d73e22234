/*
 * Tests the PHP-choice bookkeeping. LHBeginPhpChoice marks a choice in progress and returns a
 * callback that ends it. LHActions::phpChoiceInProgress and LHPhpChoiceDidChangeNotification
 * report that state to the rest of the app. The fixture resets the shared state before and after
 * each test and counts every posted notification in m_posted. The last test covers
 * LHPhpChoice::blocked, which reports an installer being busy or any busy window.
 */
#include "stack/actions/LHPhpChoice.h"

#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "stack/actions/LHActions.h"

#include <gtest/gtest.h>

namespace {

class PhpChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The choice state is shared across the process, so resetting before each test keeps
        // counts from earlier tests out of m_posted.
        LHPhpChoice::resetForTesting();
        // Every LHPhpChoiceDidChangeNotification bumps m_posted. Registering against m_context
        // ties the observer to the fixture's lifetime.
        LHNotificationCenter::shared().addObserver(LHPhpChoiceDidChangeNotification, nullptr, &m_context,
                                                   [this](const LHNotification&) { ++m_posted; });
    }
    void TearDown() override { LHPhpChoice::resetForTesting(); }

    // Only the origin differs between calls; the version string is the same each time.
    static LHPhpVersionPtr version(qint64 origin)
    {
        auto v = std::make_shared<LHPhpVersion>();
        v->setVersion(QStringLiteral("8.3.14"));
        v->setOrigin(origin);
        return v;
    }

    QObject m_context;
    int m_posted = 0;
};

TEST_F(PhpChoice, AChoiceEndsOnceHoweverOftenItsCallbackRuns)
{
    const auto end = LHBeginPhpChoice(version(LHPhpVersion::CorePackage));
    EXPECT_TRUE(LHActions::phpChoiceInProgress());
    const auto copy = end;
    end();
    copy();
    end();
    EXPECT_FALSE(LHActions::phpChoiceInProgress());
    // Two posts: one when the choice began and one at the single effective end. The copied
    // callback and the repeated calls add nothing.
    EXPECT_EQ(m_posted, 2);
}

TEST_F(PhpChoice, TheBuiltInOrNoVersionIsNeverCounted)
{
    // A Bundled origin and a null version start no tracked choice, so their end callbacks post
    // nothing.
    LHBeginPhpChoice(version(LHPhpVersion::Bundled))();
    LHBeginPhpChoice(nullptr)();
    EXPECT_FALSE(LHActions::phpChoiceInProgress());
    EXPECT_EQ(m_posted, 0);
}

TEST_F(PhpChoice, OverlappingChoicesHoldUntilBothEnd)
{
    const auto first = LHBeginPhpChoice(version(LHPhpVersion::CorePackage));
    const auto second = LHBeginPhpChoice(version(LHPhpVersion::Homebrew));
    first();
    EXPECT_TRUE(LHActions::phpChoiceInProgress());
    second();
    EXPECT_FALSE(LHActions::phpChoiceInProgress());
    // Two begins and two ends give four posts. Only the second end clears the in-progress state.
    EXPECT_EQ(m_posted, 4);
}

TEST_F(PhpChoice, AnInstallOrABusyWindowBlocksChoices)
{
    EXPECT_FALSE(LHPhpChoice::blocked());
    LHPhpChoice::setInstallerBusy(true);
    EXPECT_TRUE(LHPhpChoice::blocked());
    LHPhpChoice::setInstallerBusy(false);
    LHPhpChoice::addBusyWindow();
    LHPhpChoice::addBusyWindow();
    LHPhpChoice::removeBusyWindow();
    EXPECT_TRUE(LHPhpChoice::blocked());
    LHPhpChoice::removeBusyWindow();
    LHPhpChoice::removeBusyWindow();  // never below zero
    EXPECT_FALSE(LHPhpChoice::blocked());
    LHPhpChoice::addBusyWindow();
    // The busy-window count is 1 again here, after being clamped at zero above.
    EXPECT_TRUE(LHPhpChoice::windowOperationInProgress());
    // A PHP choice in progress does not block other choices: only the core side waits for it.
    LHPhpChoice::removeBusyWindow();
    const auto end = LHBeginPhpChoice(version(LHPhpVersion::CorePackage));
    EXPECT_FALSE(LHPhpChoice::blocked());
    end();
}

}  // namespace
