// The main window's projects section: where it sits, when it watches the projects folder, and what
// makes it check again.
#include "app/LHMainWindowController.h"
#include "app/projects/LHFolderRowView.h"
#include "app/projects/LHProjectsSection.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/LHProjectsFakes.h"
#include "testmain/TestSupport.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QScrollArea>

#include <gtest/gtest.h>

using namespace LHProjectsFakes;
using LHTestSupport::waitUntil;

namespace {

// Each test gets a quiet monitor, a command object scope on it, and a main window controller on
// that monitor. TearDown destroys them in reverse, so the controller goes before the scope and
// monitor it was built with.
class LHMainWindowProjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_monitor = LHQuietMonitor();
        m_scope.emplace(*m_monitor);
        m_controller = std::make_unique<LHMainWindowController>(*m_monitor);
    }
    void TearDown() override
    {
        m_controller.reset();
        m_scope.reset();
        m_monitor.reset();
    }

    // Reads the section's current rows. The dynamic_cast skips host rows and the header, so only
    // folder rows are matched by name.
    bool showsFolder(const QString& name)
    {
        for (QWidget* row : m_controller->projects().rows())
            if (auto* folder = dynamic_cast<LHFolderRowView*>(row); folder && folder->folderName() == name)
                return true;
        return false;
    }

    Stack m_stack;
    std::unique_ptr<LHServiceMonitor> m_monitor;
    std::optional<LHCommandObjectScope> m_scope;
    std::unique_ptr<LHMainWindowController> m_controller;
};

TEST_F(LHMainWindowProjectsTest, SectionSitsInTheColumnWithTheNewProjectRowAsAnchor)
{
    LHProjectsSection& section = m_controller->projects();
    EXPECT_EQ(section.rowsView()->parentWidget(), m_controller->column());
    EXPECT_EQ(section.summaryLabel(), m_controller->hostsSummary());
    EXPECT_EQ(section.scrollView(), m_controller->scrollView());
    ASSERT_NE(m_controller->newProjectButton(), nullptr);
    EXPECT_EQ(section.scrollAnchorView(), m_controller->newProjectButton()->parentWidget());
    // shownSignature is already set right after construction, before any event loop runs.
    EXPECT_FALSE(section.shownSignature().isNull()) << "the first fill is synchronous";

    // A theme change builds a new column around the same list and its rows view.
    QWidget* rowsView = section.rowsView();
    // After the rebuild, the section and its rows view are the same objects, now placed in the new
    // column.
    m_controller->themeDidChange();
    EXPECT_EQ(&m_controller->projects(), &section);
    EXPECT_EQ(section.rowsView(), rowsView);
    EXPECT_EQ(rowsView->parentWidget(), m_controller->column());
    EXPECT_EQ(section.summaryLabel(), m_controller->hostsSummary());
}

TEST_F(LHMainWindowProjectsTest, WatchesOnlyWhileTheWindowIsOnScreen)
{
    LHProjectsSection& section = m_controller->projects();
    // A recheck while the window has never been presented must not start watching.
    m_controller->recheckProjects();
    EXPECT_FALSE(section.isWatching()) << "hidden: nothing";
    m_controller->present();
    EXPECT_TRUE(section.isWatching());

    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("fresh")));
    ASSERT_TRUE(waitUntil([&] { return showsFolder(QStringLiteral("fresh")); }));

    auto* window = static_cast<QMainWindow*>(m_controller->window());
    // Minimising and restoring are state changes that reach the section through the event loop,
    // hence processEvents before each check.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    QCoreApplication::processEvents();
    EXPECT_FALSE(section.isWatching());
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    QCoreApplication::processEvents();
    EXPECT_TRUE(section.isWatching());

    // Closing is checked with no processEvents, so watching must stop right away.
    window->close();
    EXPECT_FALSE(section.isWatching());
}

TEST_F(LHMainWindowProjectsTest, ProjectsMayHaveChangedChecksAgain)
{
    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("later")));
    // The window was never presented, so nothing watches the folder: the project made after the
    // first fill stays unseen.
    EXPECT_FALSE(showsFolder(QStringLiteral("later"))) << "made after the first fill, not watched";
    LHNotificationCenter::shared().post(LHProjectsMayHaveChangedNotification);
    // The notification makes the section check again, and the rows arrive asynchronously, hence
    // waitUntil.
    EXPECT_TRUE(waitUntil([&] { return showsFolder(QStringLiteral("later")); }));
}

}  // namespace
