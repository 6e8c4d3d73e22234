/*
 * Tests the main menu that LHAppDelegate builds: each shortcut belongs to a single item, Ctrl+M
 * reaches phpMyAdmin instead of minimizing, Ctrl+L opens the log viewer from the application menu,
 * and the start keys follow the interrupted-update guard. LHCommandObjectScope hooks stand in for
 * URL opening and service starts, so a key press records what it would have run. itemsWithKey
 * walks the built menu tree to find the items that carry a key. LHKeepFirstShortcuts is checked
 * separately on a hand-built bar.
 */
#include "LHServiceTestStack.h"

#include "app/LHAppDelegate.h"
#include "app/logs/LHLogWindowController.h"
#include "foundation/LHServiceMonitor.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/TestSupport.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Every item of the bar with its key, in menu order.
QList<QAction*> itemsWithKey(QMenuBar* bar, const QKeySequence& key)
{
    QList<QAction*> found;
    // A std::function rather than a plain lambda so that walk can call itself. An item with a
    // submenu is descended into, and its own shortcuts are never checked.
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& items) {
        for (QAction* item : items) {
            if (item->menu())
                walk(item->menu()->actions());
            else if (item->shortcuts().contains(key))
                found << item;
        }
    };
    // Depth-first in menu order, so a nested item appears before the items that follow its parent
    // menu.
    walk(bar->actions());
    return found;
}

TEST(LHMainMenuTest, EveryKeyBelongsToOneItemAndCtrlMOpensPhpMyAdmin)
{
    LHServiceTestStack stack;
    LHServiceTestStack::setState(stack.apache(), LHService::Running);
    LHCommandObjectScope scope(*stack.monitor);
    QList<QUrl> opened;
    // Records the URL and reports success through done(true), so no browser opens and the caller
    // carries on as if the open worked.
    scope.hooks().openUrl = [&opened](const QUrl& url, std::function<void(bool)> done) {
        opened << url;
        done(true);
    };

    LHAppDelegate delegate;
    QMainWindow window;
    QMenuBar* bar = delegate.buildMainMenu();
    window.setMenuBar(bar);

    // The minimize item keeps its entry; only the phpMyAdmin item answers the key.
    const QKeySequence ctrlM(Qt::CTRL | Qt::Key_M);
    const QList<QAction*> withCtrlM = itemsWithKey(bar, ctrlM);
    ASSERT_EQ(withCtrlM.size(), 1);
    EXPECT_EQ(withCtrlM.first()->text(), LHLocalized(QStringLiteral("menu.openPhpMyAdmin")));
    bool minimizeListed = false;
    // Looks only one level below the bar, matching on the localized title rather than on any key.
    for (QAction* menu : bar->actions())
        if (menu->menu())
            for (QAction* item : menu->menu()->actions())
                minimizeListed |= item->text() == LHLocalized(QStringLiteral("menu.minimize"));
    EXPECT_TRUE(minimizeListed);

    // Window shortcuts fire only while their window is active, so the key click waits until
    // activation is confirmed.
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().toString().endsWith(QStringLiteral("/phpmyadmin/"))) << opened.first().toString().toStdString();
    // A single opened URL and an unminimized window show that the one press went to phpMyAdmin
    // alone.
    EXPECT_FALSE(window.isMinimized());
}

// a and b both ask for Ctrl+K. a comes first in depth-first order, so b loses the key. c loses
// only Ctrl+K and keeps Ctrl+J, which shows that only the duplicate key is stripped.
TEST(LHMainMenuTest, OnlyTheFirstOfTwoItemsWithOneKeyKeepsIt)
{
    QMenuBar bar;
    QMenu* first = bar.addMenu(QStringLiteral("first"));
    QMenu* second = bar.addMenu(QStringLiteral("second"));
    QAction* a = first->addAction(QStringLiteral("a"), QKeySequence(Qt::CTRL | Qt::Key_K));
    QMenu* nested = first->addMenu(QStringLiteral("nested"));
    QAction* b = nested->addAction(QStringLiteral("b"), QKeySequence(Qt::CTRL | Qt::Key_K));
    QAction* c = second->addAction(QStringLiteral("c"));
    c->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_K), QKeySequence(Qt::CTRL | Qt::Key_J)});
    LHKeepFirstShortcuts(&bar);
    EXPECT_EQ(a->shortcuts(), QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_K)});
    EXPECT_TRUE(b->shortcuts().isEmpty());
    EXPECT_EQ(c->shortcuts(), QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_J)});
}

}  // namespace

namespace {

// The application menu opens the log viewer, with Ctrl+L.
TEST(LHMainMenuTest, ViewLogsItemOpensTheLogViewer)
{
    LHServiceTestStack stack;
    LHCommandObjectScope scope(*stack.monitor);
    LHAppDelegate delegate;
    // No window takes this bar, so the unique_ptr owns and deletes it.
    std::unique_ptr<QMenuBar> bar(delegate.buildMainMenu());
    const QList<QAction*> withCtrlL = itemsWithKey(bar.get(), QKeySequence(Qt::CTRL | Qt::Key_L));
    ASSERT_EQ(withCtrlL.size(), 1);
    EXPECT_EQ(withCtrlL.first()->text(), LHLocalized(QStringLiteral("menu.viewLogs")));
    // value(0) gives null on an empty bar instead of indexing out of range.
    QMenu* app = bar->actions().value(0) ? bar->actions().value(0)->menu() : nullptr;
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->actions().contains(withCtrlL.first())) << "it sits in the application menu";

    // trigger() runs the action directly, with no key press and no active window needed.
    withCtrlL.first()->trigger();
    QWidget* viewer = LHLogWindowController::shared().window();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    // Closed so the shared viewer is not left visible for later tests.
    viewer->close();
}

}  // namespace

namespace {

// Start all (Ctrl+R) and restart (Ctrl+Shift+R) follow the interrupted-update guard as it changes:
// their keys are dead while an update is interrupted and come back once it is cleared, without the
// services menu ever being opened.
TEST(LHMainMenuTest, StartKeysFollowTheInterruptedUpdateGuard)
{
    LHServiceTestStack stack;
    LHCommandObjectScope scope(*stack.monitor);
    QStringList asked;
    // Records the control-script word each action asks about and lets it through.
    scope.hooks().actionStartsServices = [&asked](const QString& word) {
        asked << word;
        return true;
    };
    scope.hooks().refuseStartIfInterrupted = [] { return true; };  // nothing runs
    // The guard is set before the menu is built, so the first presses meet a menu built under it.
    stack.setInterrupted(true);

    LHAppDelegate delegate;
    QMainWindow window;
    window.setMenuBar(delegate.buildMainMenu());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto pressBoth = [&window] {
        QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    };

    pressBoth();
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char(' ')).toStdString();

    stack.setInterrupted(false);
    pressBoth();
    // With the guard cleared, the plain key asks for "start" and the shifted key for "restart", in
    // press order.
    EXPECT_EQ(asked, (QStringList {QStringLiteral("start"), QStringLiteral("restart")}));

    asked.clear();
    stack.setInterrupted(true);
    pressBoth();
    // Setting the guard again kills the keys a second time, so they follow each change and not
    // only the first one.
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
