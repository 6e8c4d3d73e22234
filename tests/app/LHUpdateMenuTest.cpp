/*
 * Builds the main menu bar from the application delegate and checks the manual update item in its
 * first menu. The item's enabled state follows the command object's updateOperationInProgress
 * hook, read again when the menu is about to show. Triggering the item calls the
 * checkForUpdatesNow hook once.
 */
#include "app/LHAppDelegate.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "testmain/LHCommandObjectScope.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <memory>

namespace {

QAction* findAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The application menu offers the manual update check; it is disabled while an update runs.
TEST(LHUpdateMenuTest, CheckForUpdatesItemAsksTheCommandObject)
{
    auto monitor = LHQuietMonitor();
    LHCommandObjectScope scope(*monitor);
    bool busy = false;
    int checks = 0;
    LHActions::shared().hooks().updateOperationInProgress = [&busy] { return busy; };
    LHActions::shared().hooks().checkForUpdatesNow = [&checks] { ++checks; };

    LHAppDelegate delegate;
    std::unique_ptr<QMenuBar> bar(delegate.buildMainMenu());
    // value(0) gives null when the bar has no actions, so a missing application menu fails the
    // assert instead of being dereferenced.
    QMenu* app = bar->actions().value(0) ? bar->actions().value(0)->menu() : nullptr;
    ASSERT_NE(app, nullptr);
    QAction* check = findAction(app, LHLocalized(QStringLiteral("update.check")));
    ASSERT_NE(check, nullptr);

    Q_EMIT app->aboutToShow();
    EXPECT_TRUE(check->isEnabled());
    check->trigger();
    EXPECT_EQ(checks, 1);

    // Changing the flag alone is not enough here; the test emits aboutToShow again, and only after
    // that expects the item to be disabled.
    busy = true;
    Q_EMIT app->aboutToShow();
    EXPECT_FALSE(check->isEnabled());
}

}  // namespace
