/*
 * Tests the host and folder rows of the projects list. SetUp installs fake project operations that
 * record port closes, PHP switches and opened addresses, plus an alert runner that keeps
 * confirmation sheets until the test answers them. Host rows are built from fake host blocks for a
 * "shop" project and placed in a shown window. The tests cover which buttons a row has, the
 * close-port confirmation and its per-port shared state, the PHP menu, and buttons that are first
 * only drawn and become real widgets on pointer entry, a click or an assistive technology.
 */
#include "app/projects/LHFolderRowView.h"
#include "app/projects/LHProjectOperations.h"
#include "app/projects/LHProjectsSection.h"
#include "app/projects/LHVHostRowView.h"
#include "foundation/ui/LHAlertRunner.h"
#include "foundation/ui/LHAlerts.h"
#include "foundation/ui/LHButton.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "testmain/LHProjectsFakes.h"
#include "testmain/TestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace LHProjectsFakes;

namespace {

// Keeps each sheet it is given on screen, window-modal on its host, until the test answers it.
class HeldAlerts : public LHAlertRunner {
public:
    // A modal alert is only recorded, with no completion kept, so answer() works only for sheets
    // begun with beginSheet.
    void runModal(QMessageBox* alert) override { alerts.push_back(alert); }
    void beginSheet(QMessageBox* alert, QWidget* host, std::function<void()> completion) override
    {
        // Passing the alert's own flags keeps it a window of its own while it becomes window-modal
        // to the host.
        alert->setParent(host, alert->windowFlags());
        alert->setWindowModality(Qt::WindowModal);
        alert->show();
        alerts.push_back(alert);
        completions.push_back(std::move(completion));
    }
    // Clicks button `index` of the last sheet and reports its answer.
    void answer(int index)
    {
        // The last sheet is answered first. value(index) gives null for an index the sheet does
        // not have.
        alerts.back()->buttons().value(index)->click();
        alerts.back()->hide();
        // The completion is taken off the list before it runs, so a completion that begins another
        // sheet pushes onto a list that is already consistent.
        auto done = std::move(completions.back());
        completions.pop_back();
        done();
    }
    // QPointer turns a sheet deleted with its host into null; TearDown then deletes null, which
    // does nothing.
    std::vector<QPointer<QMessageBox>> alerts;
    std::vector<std::function<void()>> completions;
};

class LHProjectRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The built-in 8.2.20 serves hosts without a socket, and the 8.3.14 core package serves
        // the socket given here. row(port, that socket) is therefore served by m_core.
        m_bundled = version(QStringLiteral("8.2.20"), LHPhpVersion::Bundled);
        m_core = version(QStringLiteral("8.3.14"), LHPhpVersion::CorePackage);
        m_facts.setInstallations(m_bundled, {{QStringLiteral("/tmp/norba-php83.sock"), m_core}});
        LHProjectOperations ops;
        // The answer is read at each call. Tests flip m_blocked and post
        // LHCoreOperationDidChangeNotification so the rows ask again.
        ops.phpChoiceBlocked = [this] { return m_blocked; };
        // The port is recorded and the completion kept but not called, so the port stays closing
        // until a test calls m_closeCompletion.
        ops.closePort = [this](const LHVirtualHost& host, std::function<void(bool)> completion) {
            m_closed.append(host.port());
            m_closeCompletion = std::move(completion);
        };
        // Always reports the folder as existing and returning, which selects the "returns" wording
        // of the confirmation.
        ops.closePortFolder = [](const LHVirtualHost&, bool* exists, bool* returns) {
            *exists = true;
            *returns = true;
        };
        ops.closePortName = [](const LHVirtualHost& host) { return host.name(); };
        ops.setPhpVersion = [this](const LHPhpVersionPtr& php, const LHVirtualHost& host) {
            m_switched.append({php, host.port()});
        };
        ops.openUrl = [this](const QUrl& url) { m_opened.append(url); };
        LHProjectOperations::setForTesting(ops);
        m_alerts = std::make_shared<HeldAlerts>();
        LHAlerts::setRunner(m_alerts);
        // row() builds its host blocks from this project, so every test needs it.
        ASSERT_TRUE(m_stack.makeProject(QStringLiteral("shop")));
        m_window.resize(640, 200);
        new QVBoxLayout(&m_window);
        m_window.show();
    }
    void TearDown() override
    {
        // The port sets are shared by all rows. Clearing them stops an unanswered confirmation or
        // an unfinished close from disabling rows in the next test.
        for (const auto& alert : m_alerts->alerts)
            delete alert.data();
        LHAlerts::setRunner(nullptr);
        LHProjectOperations::setForTesting({});
        LHVHostRowView::confirmingPorts().clear();
        LHVHostRowView::closingPorts().clear();
    }

    // Builds one host from a host block for "shop" on the given port, with an optional PHP socket,
    // commented out if asked. It uses EXPECT, not ASSERT, because it returns a value; with an
    // empty list, value(0) gives a default host.
    LHVHostRowView* row(int port, const QString& socket = {}, bool commented = false)
    {
        const QList<LHVirtualHost> list = hosts(hostBlock(port, m_stack.project(QStringLiteral("shop")), socket, commented), {port});
        EXPECT_EQ(list.size(), 1);
        auto* view = new LHVHostRowView(list.value(0), &m_window);
        m_window.layout()->addWidget(view);
        view->show();
        return view;
    }

    Stack m_stack;
    Facts m_facts;
    QWidget m_window;
    LHPhpVersionPtr m_bundled;
    LHPhpVersionPtr m_core;
    bool m_blocked = false;
    QList<int> m_closed;
    std::function<void(bool)> m_closeCompletion;
    QList<QPair<LHPhpVersionPtr, int>> m_switched;
    QList<QUrl> m_opened;
    std::shared_ptr<HeldAlerts> m_alerts;
};

struct PortCase {
    const char* name;
    int port;
    bool closable;
};

class LHProjectRowsPortTest : public LHProjectRowsTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(LHProjectRowsPortTest, OnlyOtherPortsThan80And443CanBeClosed)
{
    LHVHostRowView* view = row(GetParam().port);
    // The close button and the context menu go together: both exist only for a closable port.
    EXPECT_EQ(view->closeButton() != nullptr, GetParam().closable);
    std::unique_ptr<QMenu> menu(view->menuForEvent());
    EXPECT_EQ(menu != nullptr, GetParam().closable);
    EXPECT_NE(view->openButton(), nullptr);
    EXPECT_NE(view->phpButton(), nullptr);
}

// Ports 80 and 443 keep no close button and no menu; project port 4006 has both.
INSTANTIATE_TEST_SUITE_P(Ports, LHProjectRowsPortTest,
                         ::testing::Values(PortCase{"http", 80, false}, PortCase{"https", 443, false},
                                           PortCase{"project", 4006, true}),
                         LHCaseName());

TEST_F(LHProjectRowsTest, CommentedOutHostHasNoButtons)
{
    LHVHostRowView* view = row(4006, {}, true);
    ASSERT_EQ(view->host().state(), LHVirtualHost::Disabled);
    EXPECT_EQ(view->openButton(), nullptr);
    EXPECT_EQ(view->phpButton(), nullptr);
    EXPECT_EQ(view->closeButton(), nullptr);
    EXPECT_EQ(view->menuForEvent(), nullptr);
}

TEST_F(LHProjectRowsTest, CloseConfirmationDisablesEveryRowOfThePortUntilAnswered)
{
    LHVHostRowView* first = row(4006);
    // The port goes into the shared confirmingPorts set while the sheet is open, and every row of
    // port 4006 reads it: one made afterwards starts disabled, while port 4007 is untouched.
    first->closePortClicked();
    ASSERT_EQ(m_alerts->alerts.size(), 1u);
    EXPECT_TRUE(LHVHostRowView::confirmingPorts().contains(4006));
    EXPECT_FALSE(first->closeButton()->isEnabled());
    // A row made by a rebuild while the confirmation is open starts disabled.
    LHVHostRowView* rebuilt = row(4006);
    EXPECT_FALSE(rebuilt->closeButton()->isEnabled());
    LHVHostRowView* other = row(4007);
    EXPECT_TRUE(other->closeButton()->isEnabled());
    // A second request for the same port does nothing.
    rebuilt->closePortClicked();
    EXPECT_EQ(m_alerts->alerts.size(), 1u);

    // Button 0 cancels: nothing is closed, and the port leaves the set, so both rows of 4006 are
    // enabled again.
    m_alerts->answer(0);  // cancel
    EXPECT_TRUE(m_closed.isEmpty());
    EXPECT_TRUE(rebuilt->closeButton()->isEnabled());
    EXPECT_TRUE(first->closeButton()->isEnabled());
}

TEST_F(LHProjectRowsTest, ConfirmedCloseRunsAndEndsOnTheMainThread)
{
    LHVHostRowView* view = row(4006);
    view->closePortClicked();
    // Button 1 confirms. The port moves from confirming to closingPorts and stays there until the
    // held completion is called.
    m_alerts->answer(1);  // close
    ASSERT_EQ(m_closed, QList<int>{4006});
    EXPECT_TRUE(LHVHostRowView::closingPorts().contains(4006));
    EXPECT_FALSE(view->closeButton()->isEnabled());
    // The command object may finish on another thread.
    std::thread([done = m_closeCompletion] { done(true); }).join();
    // The completion runs on another thread; the rows' update reaches the main thread later, hence
    // the wait.
    ASSERT_TRUE(LHTestSupport::waitUntil([] { return LHVHostRowView::closingPorts().isEmpty(); }));
    EXPECT_TRUE(view->closeButton()->isEnabled());
}

TEST_F(LHProjectRowsTest, AConfirmationThatVanishedIsForgottenWhenARowComesIntoTheWindow)
{
    LHVHostRowView* view = row(4006);
    view->closePortClicked();
    EXPECT_FALSE(view->closeButton()->isEnabled());
    // The sheet is gone without an answer, so no completion ever runs and 4006 would stay in
    // confirmingPorts.
    m_alerts->alerts.back()->hide();  // gone without an answer
    LHVHostRowView* rebuilt = row(4006);
    // Making a row while no sheet for the port is still shown drops the stale entry, which
    // re-enables the older row too.
    EXPECT_FALSE(LHVHostRowView::confirmingPorts().contains(4006));
    EXPECT_TRUE(rebuilt->closeButton()->isEnabled());
    EXPECT_TRUE(view->closeButton()->isEnabled());
}

TEST_F(LHProjectRowsTest, TheAnswerIsHandledAfterTheRowIsGone)
{
    LHVHostRowView* view = row(4006);
    view->closePortClicked();
    delete view;  // the list rebuilt meanwhile
    // The confirmation still closes the port after its row is deleted, so the completion does not
    // depend on the row.
    m_alerts->answer(1);
    EXPECT_EQ(m_closed, QList<int>{4006});
}

TEST_F(LHProjectRowsTest, ConfirmationWordsFolderFate)
{
    const QString base = LHLocalized(QStringLiteral("vhost.closePort.confirm.text"));
    // With the folder existing and returning, the "returns" line follows the base text; with
    // neither, the "missing" line. Existing but not returning gives the base text alone.
    EXPECT_EQ(LHVHostRowView::closePortConfirmationText(true, true),
              base + QLatin1Char('\n') + LHLocalized(QStringLiteral("vhost.closePort.confirm.returns")));
    EXPECT_EQ(LHVHostRowView::closePortConfirmationText(false, false),
              base + QLatin1Char('\n') + LHLocalized(QStringLiteral("vhost.closePort.confirm.missing")));
    EXPECT_EQ(LHVHostRowView::closePortConfirmationText(true, false), base);
}

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool cancels;
};

class LHProjectRowsKeyTest : public LHProjectRowsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(LHProjectRowsKeyTest, OnlyCancellingKeysAnswerTheConfirmation)
{
    std::unique_ptr<QMessageBox> alert(LHVHostRowView::closePortAlert(QStringLiteral("t"), QStringLiteral("x")));
    alert->show();
    QKeyEvent event(QEvent::KeyPress, GetParam().key, GetParam().modifiers,
                    GetParam().key == Qt::Key_Escape ? QStringLiteral("\x1b") : QString());
    QAbstractButton* button = LHVHostRowView::closePortAlertButtonForKeyEvent(alert.get(), &event);
    // A cancelling key maps to button 0, the cancel button; any other key maps to nothing, so the
    // sheet ignores it.
    EXPECT_EQ(button, GetParam().cancels ? alert->buttons().value(0) : nullptr);
    // Return presses the default button, which is cancel.
    EXPECT_EQ(static_cast<QAbstractButton*>(alert->defaultButton()), alert->buttons().value(0));
}

// Escape, and Control with Period, cancel; a bare Period or a letter does not.
INSTANTIATE_TEST_SUITE_P(Keys, LHProjectRowsKeyTest,
                         ::testing::Values(KeyCase{"escape", Qt::Key_Escape, Qt::NoModifier, true},
                                           KeyCase{"controlPeriod", Qt::Key_Period, Qt::ControlModifier, true},
                                           KeyCase{"period", Qt::Key_Period, Qt::NoModifier, false},
                                           KeyCase{"letter", Qt::Key_C, Qt::NoModifier, false}),
                         LHCaseName());

TEST_F(LHProjectRowsTest, PhpMenuChecksTheCurrentVersionAndPassesNoneForTheBuiltIn)
{
    LHVHostRowView* view = row(4006, QStringLiteral("/tmp/norba-php83.sock"));
    // The 8.3 socket names the core package, so the button shows its short version.
    EXPECT_EQ(view->phpButton()->title(), QStringLiteral("PHP 8.3"));
    std::unique_ptr<QMenu> menu(view->phpMenu());
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 2);
    // The first item is the built-in PHP and the second the package serving this host, which is
    // the one checked.
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[1]->isChecked());
    items[0]->trigger();
    items[1]->trigger();
    ASSERT_EQ(m_switched.size(), 2);
    // Choosing the built-in passes null to setPhpVersion, while choosing the package passes its
    // version object.
    EXPECT_EQ(m_switched[0].first, nullptr);
    EXPECT_EQ(m_switched[1].first, m_core);
}

// The built-in PHP and a core package of the very same release: only the one that serves the host
// carries the check mark.
TEST_F(LHProjectRowsTest, PhpMenuChecksOnlyTheInstallationServingTheHostAmongEqualVersions)
{
    const LHPhpVersionPtr bundled = version(QStringLiteral("8.2.20"), LHPhpVersion::Bundled);
    LHPhpVersionPtr core = version(QStringLiteral("8.2.20"), LHPhpVersion::CorePackage);
    // Both installations are 8.2.20; the package differs only by its prefix and socket, so the
    // check mark must follow the host's socket, not the version number.
    core->setPrefix(QStringLiteral("/stack/php/8.2"));
    m_facts.setInstallations(bundled, {{QStringLiteral("/tmp/norba-php82.sock"), core}});
    const struct {
        const char* name;
        QString socket;
        QList<bool> checked;
    } cases[] = {
        {"no socket: the module", QString(), {true, false}},
        {"the package's socket", QStringLiteral("/tmp/norba-php82.sock"), {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LHVHostRowView* view = row(4006, c.socket);
        std::unique_ptr<QMenu> menu(view->phpMenu());
        QList<bool> checked;
        for (QAction* item : menu->actions())
            checked.append(item->isChecked());
        EXPECT_EQ(checked, c.checked);
        // Each case deletes its row before the next case builds another on the same port.
        delete view;
    }
}

TEST_F(LHProjectRowsTest, UnknownSocketShowsUnknownAndChecksNothing)
{
    // No installation serves this socket, so the title says unknown and the tooltip names the
    // missing socket.
    LHVHostRowView* view = row(4006, QStringLiteral("/tmp/gone.sock"));
    EXPECT_EQ(view->phpButton()->title(), LHLocalized(QStringLiteral("php.unknown")));
    EXPECT_EQ(view->phpToolTip(), LHLocalizedFormat(QStringLiteral("php.tooltip.missing"), {QStringLiteral("/tmp/gone.sock")}));
    std::unique_ptr<QMenu> menu(view->phpMenu());
    for (QAction* item : menu->actions())
        EXPECT_FALSE(item->isChecked());
}

TEST_F(LHProjectRowsTest, ProblemWinsOverNotice)
{
    // Both are set for 8.3: the warning symbol and the tooltip show the problem, and the notice is
    // left out.
    m_facts.setProblem(QStringLiteral("8.3"), QStringLiteral("pool down"));
    m_facts.setNotice(QStringLiteral("8.3"), QStringLiteral("still Homebrew"));
    LHVHostRowView* view = row(4006, QStringLiteral("/tmp/norba-php83.sock"));
    EXPECT_EQ(view->phpButton()->symbolName(), QStringLiteral("exclamationmark.triangle"));
    EXPECT_TRUE(view->phpToolTip().contains(QStringLiteral("pool down")));
    EXPECT_FALSE(view->phpToolTip().contains(QStringLiteral("still Homebrew")));
}

TEST_F(LHProjectRowsTest, BlockedPhpChoicesDisableThePhpAndCloseButtonsUntilTheyEnd)
{
    LHVHostRowView* view = row(4006);
    m_blocked = true;
    LHNotificationCenter::shared().post(LHCoreOperationDidChangeNotification);
    EXPECT_FALSE(view->phpChoiceEnabled());
    EXPECT_FALSE(view->closeButton()->isEnabled());
    EXPECT_TRUE(view->phpButton()->toolTip().startsWith(LHLocalized(QStringLiteral("update.core.phpBusy"))));
    // While blocked, a click on close opens no confirmation.
    view->closePortClicked();
    EXPECT_TRUE(m_alerts->alerts.empty());
    m_blocked = false;
    LHNotificationCenter::shared().post(LHCoreOperationDidChangeNotification);
    EXPECT_TRUE(view->phpChoiceEnabled());
    EXPECT_TRUE(view->closeButton()->isEnabled());
}

TEST_F(LHProjectRowsTest, RepositoryButtonShowsGitFactsAsPlainText)
{
    const QString shop = m_stack.project(QStringLiteral("shop"));
    // The branch name in HEAD contains markup; the tooltip must show it escaped, so it reads as
    // text.
    ASSERT_TRUE(LHTestSupport::writeFile(shop + QStringLiteral("/.git/HEAD"), "ref: refs/heads/<b>main</b>\n"));
    ASSERT_TRUE(LHTestSupport::writeFile(shop + QStringLiteral("/.git/config"),
                                         "[remote \"origin\"]\n\turl = https://github.com/acme/shop.git\n"));
    const QList<LHVirtualHost> list = hosts(hostBlock(4006, shop), {4006}, true);
    ASSERT_EQ(list.size(), 1);
    LHVHostRowView view(list[0]);
    ASSERT_NE(view.repoButton(), nullptr);
    // The title is the owner and name taken from the origin address, and a click opens the address
    // on its host.
    EXPECT_EQ(view.repoButton()->title(), QStringLiteral("acme/shop"));
    EXPECT_EQ(view.repoButton()->symbolName(), QStringLiteral("chevron.left.forwardslash.chevron.right"));
    EXPECT_TRUE(view.repoButton()->toolTip().contains(QStringLiteral("&lt;b&gt;main&lt;/b&gt;")));
    view.repoButton()->onClick()(view.repoButton());
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_EQ(m_opened[0].host(), QStringLiteral("github.com"));
}

TEST_F(LHProjectRowsTest, RowListPutsHostsFirstAndAHeaderOnlyWithFolders)
{
    const QList<LHVirtualHost> list = hosts(hostBlock(4006, m_stack.project(QStringLiteral("shop"))), {});
    // One host and no loose folders gives a single row and no header.
    QList<QWidget*> rows = LHFolderRowView::projectRowsForHosts(list, {}, m_stack.projectsRoot());
    ASSERT_EQ(rows.size(), 1);
    qDeleteAll(rows);
    rows = LHFolderRowView::projectRowsForHosts({}, {QStringLiteral("a"), QStringLiteral("b")}, m_stack.projectsRoot());
    // Two folders and no hosts give a header (not a folder row, and kHeaderHeight tall) followed
    // by "a" and "b", in that order.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(dynamic_cast<LHFolderRowView*>(rows[0]), nullptr);
    EXPECT_EQ(rows[0]->height(), LHFolderRowView::kHeaderHeight);
    EXPECT_EQ(static_cast<LHFolderRowView*>(rows[2])->folderName(), QStringLiteral("b"));
    qDeleteAll(rows);
}

TEST_F(LHProjectRowsTest, FolderRowAddressAndMirroredButtons)
{
    LHFolderRowView view(QStringLiteral("shop"), m_stack.projectsRoot());
    view.show();
    // The address ends in exactly one slash after the folder name, without doubling it.
    EXPECT_TRUE(view.address().endsWith(QStringLiteral("/projects/shop/")));
    EXPECT_FALSE(view.address().endsWith(QStringLiteral("//")));
    view.resize(500, 30);
    // At width 500 the assign button's right edge is 489: a 10-point margin, and QRect::right() is
    // inclusive, so one less.
    EXPECT_EQ(view.assignButton()->geometry().right(), 500 - 10 - 1);
    EXPECT_LT(view.openButton()->x(), view.folderButton()->x());
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    // In right-to-left, the button order mirrors: assign sits at the 10-point margin, and open
    // lies to the right of the folder button.
    EXPECT_EQ(view.assignButton()->x(), 10);
    EXPECT_GT(view.openButton()->x(), view.folderButton()->x());
    // The name moves to the right half of the 500-wide row.
    EXPECT_GT(view.nameRect().x(), 250);
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    // A row no wider than 310 leaves no room for texts but keeps its buttons.
    view.resize(300, 30);
    EXPECT_EQ(view.nameRect().width(), 0);
    EXPECT_EQ(view.addressRect().width(), 0);
}

TEST_F(LHProjectRowsTest, AssignOpensTheActionWithTheFolderAndWindow)
{
    auto* view = new LHFolderRowView(QStringLiteral("shop"), m_stack.projectsRoot(), &m_window);
    QString folder;
    QWidget* window = nullptr;
    // The action receives the folder name and the row's window, here the test window the row was
    // made in.
    view->setAssignPortAction([&](const QString& f, QWidget* w) {
        folder = f;
        window = w;
    });
    view->assignButton()->onClick()(view->assignButton());
    EXPECT_EQ(folder, QStringLiteral("shop"));
    EXPECT_EQ(window, &m_window);
}

// ---- Drawn buttons ----

// The pixels of a row as shown, buttons included, at one device pixel per point.
QImage shot(QWidget* view)
{
    // Converting to one format makes two shots comparable pixel by pixel, whatever format the grab
    // gives.
    return view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The buttons under a view (LHButton has no meta-object of its own, so findChildren cannot tell).
QList<LHButton*> buttonsIn(const QWidget* view)
{
    QList<LHButton*> result;
    for (QWidget* child : view->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<LHButton*>(child))
            result.append(button);
    return result;
}

// How many colours a rectangle of an image holds (a drawn button holds several; a blank one, one).
int coloursIn(const QImage& image, const QRect& rect)
{
    // The set keeps only distinct values, so a plain fill counts 1 and a drawn button counts more.
    QSet<QRgb> colours;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

struct LookCase {
    const char* name;
    bool folder;          // a folder row, else a host row on port 4006
    bool rightToLeft;
    bool problem;         // the host's PHP has a problem (a symbol on its button)
    bool blocked;         // a PHP installation is under way (PHP and close disabled)
    bool rowDisabled;     // the whole row is disabled
};

class LHProjectRowsLookTest : public LHProjectRowsTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(LHProjectRowsLookTest, DrawnButtonsLookExactlyLikeTheirWidgets)
{
    const LookCase& c = GetParam();
    // The direction is set before the row is built, so the row lays out its buttons mirrored from
    // the start.
    if (c.rightToLeft)
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    m_blocked = c.blocked;
    if (c.problem)
        m_facts.setProblem(QStringLiteral("8.3"), QStringLiteral("pool down"));
    QWidget* view = nullptr;
    LHRowButtons* buttons = nullptr;
    QRect openRect;
    if (c.folder) {
        auto* folder = new LHFolderRowView(QStringLiteral("shop"), m_stack.projectsRoot(), &m_window);
        m_window.layout()->addWidget(folder);
        view = folder;
        buttons = &folder->buttons();
    } else {
        // The problem is set for 8.3, so only a host on the 8.3 socket shows it; the other host
        // cases use no socket and so the built-in PHP.
        LHVHostRowView* host = row(4006, c.problem ? QStringLiteral("/tmp/norba-php83.sock") : QString());
        view = host;
        buttons = &host->buttons();
    }
    view->setFixedSize(600, LHFolderRowView::kRowHeight);
    view->setEnabled(!c.rowDisabled);
    view->show();
    // Posted events are delivered first, so the button positions are laid out before geometry(0)
    // is read.
    QCoreApplication::sendPostedEvents();
    openRect = buttons->geometry(0);

    // The buttons exist only as drawing at this point; no LHButton child is present yet.
    ASSERT_FALSE(buttons->widgetsMade());
    EXPECT_TRUE(buttonsIn(view).isEmpty());
    const QImage drawn = shot(view);
    EXPECT_GT(coloursIn(drawn, openRect), 2) << "the open button was drawn";

    buttons->makeWidgets();
    const QList<LHButton*> widgets = buttonsIn(view);
    // A host row on port 4006 has four buttons, including close, and a folder row has three.
    EXPECT_EQ(widgets.size(), c.folder ? 3 : 4);
    const QImage real = shot(view);
    // The row is grabbed again after making the widgets, and the two images must be identical, so
    // the drawn and real buttons look exactly alike.
    EXPECT_TRUE(drawn == real) << "drawn and real buttons differ";
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

INSTANTIATE_TEST_SUITE_P(Rows, LHProjectRowsLookTest,
                         ::testing::Values(LookCase{"host", false, false, false, false, false},
                                           LookCase{"hostRightToLeft", false, true, false, false, false},
                                           LookCase{"hostProblemBlocked", false, false, true, true, false},
                                           LookCase{"hostProblemRightToLeft", false, true, true, false, false},
                                           LookCase{"hostRowDisabled", false, false, false, false, true},
                                           LookCase{"folder", true, false, false, false, false},
                                           LookCase{"folderRightToLeft", true, true, false, false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(LHProjectRowsTest, ButtonsBecomeWidgetsWhenThePointerComesInWithTheStateTheyHad)
{
    LHVHostRowView* view = row(4006);
    m_blocked = true;
    LHNotificationCenter::shared().post(LHCoreOperationDidChangeNotification);
    EXPECT_TRUE(buttonsIn(view).isEmpty());
    EXPECT_FALSE(view->phpChoiceEnabled());

    // Entering at (5, 5) is enough to make the widgets; the test never hovers over any button.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(view, &enter);
    const QList<LHButton*> widgets = buttonsIn(view);
    ASSERT_EQ(widgets.size(), 4);
    for (LHButton* button : widgets) {
        EXPECT_TRUE(button->isVisible()) << button->title().toStdString();
        // Each widget takes the geometry drawn at its index in the row.
        EXPECT_EQ(button->geometry(), view->buttons().geometry(static_cast<int>(widgets.indexOf(button))));
    }
    const LHButton* close = buttonsIn(view).last();
    EXPECT_EQ(close->accessibleName(), LHLocalized(QStringLiteral("vhost.closePort")));
    // The close widget starts disabled, with the busy reason as its tooltip, because the block was
    // posted before the widgets existed.
    EXPECT_FALSE(close->isEnabled()) << "made disabled, as the row had drawn it";
    EXPECT_TRUE(close->toolTip().startsWith(LHLocalized(QStringLiteral("update.core.phpBusy"))));

    // Changes after that reach the widgets.
    m_blocked = false;
    LHNotificationCenter::shared().post(LHCoreOperationDidChangeNotification);
    EXPECT_TRUE(close->isEnabled());
    // The later notification updates the existing widgets, and a second entry is not needed.
    EXPECT_EQ(buttonsIn(view).size(), 4) << "no second set of widgets";
}

TEST_F(LHProjectRowsTest, APressOnADrawnButtonClicksItAndOneBesideItDoesNot)
{
    auto* view = new LHFolderRowView(QStringLiteral("shop"), m_stack.projectsRoot(), &m_window);
    m_window.layout()->addWidget(view);
    view->setFixedSize(600, LHFolderRowView::kRowHeight);
    view->show();
    QCoreApplication::sendPostedEvents();
    const QRect open = view->buttons().geometry(0);
    ASSERT_TRUE(open.isValid());

    // Sent to the row itself, as when no movement told it the pointer was there.
    QTest::mouseClick(view, Qt::LeftButton, {}, open.center());
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_TRUE(m_opened[0].toString().endsWith(QStringLiteral("/projects/shop/")));
    EXPECT_TRUE(view->buttons().widgetsMade());

    auto* other = new LHFolderRowView(QStringLiteral("blog"), m_stack.projectsRoot(), &m_window);
    m_window.layout()->addWidget(other);
    other->setFixedSize(600, LHFolderRowView::kRowHeight);
    other->show();
    // The other row has the same size, so the first row's open rectangle applies to it: 3 points
    // to the left and 2 below it are outside the button, and neither click opens anything.
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(open.left() - 3, open.center().y()));
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(open.center().x(), open.bottom() + 2));
    EXPECT_EQ(m_opened.size(), 1) << "a press beside a button clicks nothing";
}

TEST_F(LHProjectRowsTest, AnAssistiveTechnologyFindsWidgetsInEveryRow)
{
    LHProjectsSection section;
    m_window.layout()->addWidget(section.rowsView());
    const QList<LHVirtualHost> list = hosts(hostBlock(4006, m_stack.project(QStringLiteral("shop"))), {4006});
    // One host, a header and the folder "loose" make three rows, and their buttons are still only
    // drawn.
    section.applyHosts(list, {QStringLiteral("loose")}, m_stack.projectsRoot(), QStringLiteral("one"));
    ASSERT_EQ(section.rows().size(), 3);
    EXPECT_TRUE(buttonsIn(section.rowsView()).isEmpty());

    QAccessible::setActive(true);
    // Turning accessibility on makes widgets in every shown row: 4 for the host row and 3 for the
    // folder row. The header has none.
    EXPECT_EQ(buttonsIn(section.rowsView()).size(), 4 + 3) << "rows shown when it came on";
    section.applyHosts(list, {}, m_stack.projectsRoot(), QStringLiteral("two"));
    // The old rows are deleted later, so deferred deletes are flushed before counting. The rebuilt
    // host row alone must then hold 4 widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(buttonsIn(section.rowsView()).size(), 4) << "rows built while it is on";
    QAccessible::setActive(false);
    m_window.layout()->removeWidget(section.rowsView());
}

}  // namespace
