/*
 * Tests LHProjectsSection on fake facts and a fake stack: a hosts loader installed on the
 * section's list turns configuration text into virtual hosts. setNeedsCheck queues a read on the
 * list's queue, whose answer comes back on the main thread, while reloadNow reads and rebuilds at
 * once. Several tests hold the queue with a spinning task to control the order in which reads and
 * answers meet. The tests cover dropping stale answers, keeping rows when the shown signature is
 * equal, the folder watcher, and summary and PHP labels. A final test covers keeping the scroll
 * position when rows are added above an anchor.
 */
#include "app/projects/LHFolderRowView.h"
#include "app/projects/LHProjectsSection.h"
#include "app/projects/LHVHostRowView.h"
#include "foundation/ui/LHTextLabel.h"
#include "platform/LHStrings.h"
#include "testmain/LHProjectsFakes.h"
#include "testmain/TestSupport.h"

#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace LHProjectsFakes;

namespace {

class LHProjectsSectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // PHP 8.2.20 is the bundled default and 8.3.14 a core package behind the 8.3 socket path,
        // so hosts naming that socket get 8.3 labels and all others get 8.2.
        m_facts.setInstallations(version(QStringLiteral("8.2.20"), LHPhpVersion::Bundled),
                                 {{QStringLiteral("/tmp/norba-php83.sock"), version(QStringLiteral("8.3.14"), LHPhpVersion::CorePackage)}});
        // The loader can run on the queue's thread, so it reads the configuration under m_mutex,
        // and m_loads is atomic; each call counts as one read.
        m_section.list().setHostsLoader([this] {
            ++m_loads;
            std::lock_guard lock(m_mutex);
            return hosts(m_text, m_listening);
        });
        m_summary = std::make_unique<LHTextLabel>(QFont(), QColor());
        m_section.setSummaryLabel(m_summary.get());
    }

    void setConfiguration(const QString& text, const QSet<int>& listening = {})
    {
        std::lock_guard lock(m_mutex);
        m_text = text;
        m_listening = listening;
    }

    // Waits for every read queued so far and for the answers they handed to the main thread.
    void drain()
    {
        // sync returns only after every task queued before it has run.
        m_section.list().queue().sync([] {});
        QCoreApplication::processEvents();
        // A second pass delivers anything the first pass posted.
        QCoreApplication::processEvents();
    }

    // The project folder's path inside the fake stack, as written into host blocks.
    QString root(const QString& name) const { return m_stack.project(name); }

    Stack m_stack;
    Facts m_facts;
    LHProjectsSection m_section;
    std::unique_ptr<LHTextLabel> m_summary;
    std::mutex m_mutex;
    QString m_text;
    QSet<int> m_listening;
    std::atomic<int> m_loads{0};
};

TEST_F(LHProjectsSectionTest, TwoQuickChecksRebuildOnceForTheLatest)
{
    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("one")));
    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("two")));
    setConfiguration(hostBlock(4001, root(QStringLiteral("one"))));
    // The first read is held until the second request has been made.
    std::atomic<bool> release{false};
    // Blocks the queue so both checks below queue up behind it.
    m_section.list().queue().async([&] {
        while (!release)
            std::this_thread::yield();
    });
    // This first read will run only after release and will still see one host.
    m_section.setNeedsCheck();
    // Queued between the two reads, so the second read sees both hosts.
    m_section.list().queue().async([this] {
        setConfiguration(hostBlock(4001, root(QStringLiteral("one"))) + hostBlock(4002, root(QStringLiteral("two"))));
    });
    m_section.setNeedsCheck();
    release = true;
    drain();
    // Both reads happened, but the first answer was no longer the latest when it arrived, so only
    // the second rebuilt the rows: hosts 4001 and 4002, and no folder rows since both projects are
    // hosts.
    EXPECT_EQ(m_loads, 2);                // both reads ran
    EXPECT_EQ(m_section.rebuildCount(), 1);  // only the second rebuilt
    const QList<QWidget*> rows = m_section.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(static_cast<LHVHostRowView*>(rows[1])->host().port(), 4002);
}

TEST_F(LHProjectsSectionTest, ReloadNowDropsAnAnswerStillUnderWay)
{
    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("one")));
    std::atomic<bool> release{false};
    m_section.list().queue().async([&] {
        while (!release)
            std::this_thread::yield();
    });
    // The queued read runs after release, when the configuration has been emptied again.
    m_section.setNeedsCheck();  // would show no host
    setConfiguration(hostBlock(4001, root(QStringLiteral("one"))));
    // reloadNow reads and rebuilds synchronously, so the row exists before the queue is released,
    // and the answer still under way must be dropped.
    m_section.reloadNow();
    ASSERT_EQ(m_section.rows().size(), 1);
    setConfiguration(QString());
    release = true;
    drain();
    // The dropped answer caused no second rebuild, so the row for 4001 remains.
    EXPECT_EQ(m_section.rebuildCount(), 1);
    EXPECT_EQ(m_section.rows().size(), 1);
}

TEST_F(LHProjectsSectionTest, EqualSignatureKeepsTheSameRowsAndReloadNowRebuilds)
{
    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("one")));
    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("loose")));
    setConfiguration(hostBlock(4001, root(QStringLiteral("one"))), {4001});
    m_section.reloadNow();
    const QList<QWidget*> before = m_section.rows();
    // Host 4001 for "one", then a header and a folder row for "loose".
    ASSERT_EQ(before.size(), 3);  // host, header, folder
    m_section.setNeedsCheck();
    drain();
    // Same data gives the same signature, so the very same widgets stay and nothing rebuilds.
    EXPECT_EQ(m_section.rows(), before);
    EXPECT_EQ(m_section.rebuildCount(), 1);

    m_section.reloadNow();
    EXPECT_EQ(m_section.rebuildCount(), 2);
    // reloadNow rebuilds even when nothing changed, making new row widgets.
    EXPECT_NE(m_section.rows().first(), before.first());
}

TEST_F(LHProjectsSectionTest, APoolProblemAloneForcesARebuild)
{
    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("one")));
    setConfiguration(hostBlock(4001, root(QStringLiteral("one")), QStringLiteral("/tmp/norba-php83.sock")), {4001});
    m_section.reloadNow();
    const QString before = m_section.shownSignature();
    // The host list is unchanged, but a problem on the 8.3 pool the host uses changes the
    // signature and forces a rebuild.
    m_facts.setProblem(QStringLiteral("8.3"), QStringLiteral("php-fpm did not start"));
    m_section.setNeedsCheck();
    drain();
    EXPECT_EQ(m_section.rebuildCount(), 2);
    EXPECT_NE(m_section.shownSignature(), before);
    auto* row = static_cast<LHVHostRowView*>(m_section.rows().first());
    // The problem text reaches the host row's PHP tooltip.
    EXPECT_TRUE(row->phpToolTip().contains(QStringLiteral("php-fpm did not start")));
}

TEST_F(LHProjectsSectionTest, NewFolderAppearsThroughTheWatcher)
{
    m_section.reloadNow();
    // With no folders and no hosts, the rows view is not shown.
    EXPECT_FALSE(m_section.rowsView()->isVisibleTo(nullptr) && !m_section.rowsView()->isHidden());
    m_section.setWatching(true);
    ASSERT_TRUE(m_section.isWatching());
    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("fresh")));
    // A header and the new folder, two rows.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return m_section.rows().size() == 2; }));
    EXPECT_EQ(static_cast<LHFolderRowView*>(m_section.rows()[1])->folderName(), QStringLiteral("fresh"));
    EXPECT_FALSE(m_section.rowsView()->isHidden());

    // The projects root deleted and made again: the watch ends, the next check makes a new one.
    ASSERT_TRUE(QDir(m_stack.projectsRoot()).removeRecursively());
    // Removing the watched root ends the watch by itself.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return !m_section.isWatching(); }));
    ASSERT_TRUE(QDir().mkpath(m_stack.projectsRoot()));
    m_section.setNeedsCheck();
    // setNeedsCheck restarts the watch right away, with no drain needed.
    EXPECT_TRUE(m_section.isWatching());
    m_section.setWatching(false);
    EXPECT_FALSE(m_section.isWatching());
}

TEST_F(LHProjectsSectionTest, EmptyListHidesTheRowsAndCountsZero)
{
    m_section.reloadNow();
    EXPECT_TRUE(m_section.rowsView()->isHidden());
    // The summary counts zero hosts.
    EXPECT_EQ(m_summary->text(), LHLocalizedFormat(QStringLiteral("vhost.summary"), {qint64(0)}));
}

// A parameter set: which ports listen, whether a disabled fourth host on 4004 is added, and the
// listening count the summary must show.
struct SummaryCase {
    const char* name;
    QSet<int> listening;
    bool withDisabled;
    qint64 expectListening;
};

class LHProjectsSummaryTest : public LHProjectsSectionTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(LHProjectsSummaryTest, CountsListeningAndDisabledHosts)
{
    for (const char* name : {"a", "b", "c", "d"})
        ASSERT_TRUE(m_stack.makeProject(QString::fromLatin1(name)));
    QString text = hostBlock(4001, root(QStringLiteral("a"))) + hostBlock(4002, root(QStringLiteral("b")))
                   + hostBlock(4003, root(QStringLiteral("c")));
    if (GetParam().withDisabled)
        text += hostBlock(4004, root(QStringLiteral("d")), {}, true);
    const QList<LHVirtualHost> list = hosts(text, GetParam().listening);
    // With a disabled host, the summary uses a separate string that also gives the disabled count,
    // here 1.
    const QString expected = GetParam().withDisabled
                                 ? LHLocalizedFormat(QStringLiteral("vhost.summary.withDisabled"), {GetParam().expectListening, qint64(1)})
                                 : LHLocalizedFormat(QStringLiteral("vhost.summary"), {GetParam().expectListening});
    EXPECT_EQ(LHProjectsList::summaryForHosts(list), expected);
}

INSTANTIATE_TEST_SUITE_P(Hosts, LHProjectsSummaryTest,
                         ::testing::Values(SummaryCase{"twoListeningOneSilentOneDisabled", {4001, 4002}, true, 2},
                                           SummaryCase{"noneListening", {}, false, 0},
                                           SummaryCase{"allListening", {4001, 4002, 4003}, false, 3}),
                         LHCaseName());

// Problems and notices show only for the core-package version: the 8.2 problem is never shown.
TEST_F(LHProjectsSectionTest, PhpLabelCarriesProblemAndNoticeOfCorePackagesOnly)
{
    m_facts.setProblem(QStringLiteral("8.3"), QStringLiteral("down"));
    m_facts.setNotice(QStringLiteral("8.3"), QStringLiteral("still Homebrew"));
    m_facts.setProblem(QStringLiteral("8.2"), QStringLiteral("ignored"));
    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("a")));
    const QList<LHVirtualHost> list = hosts(hostBlock(4001, root(QStringLiteral("a")), QStringLiteral("/tmp/norba-php83.sock"))
                                                + hostBlock(4002, root(QStringLiteral("a")))
                                                + hostBlock(4003, root(QStringLiteral("a")), QStringLiteral("/tmp/other.sock")),
                                            {});
    ASSERT_EQ(list.size(), 3);
    // The 8.3 host's label is the package label followed by " ! " and the problem, then " i " and
    // the notice.
    EXPECT_EQ(LHProjectsList::phpLabelForHost(list[0]),
              LHLocalizedFormat(QStringLiteral("php.origin.package"), {QStringLiteral("8.3.14")})
                  + QStringLiteral(" ! down i still Homebrew"));
    // A host with no socket gets the bundled version's label without its problem.
    EXPECT_EQ(LHProjectsList::phpLabelForHost(list[1]), QStringLiteral("PHP 8.2.20 (in the box)"));
    // A socket with no known installation gives a null label.
    EXPECT_TRUE(LHProjectsList::phpLabelForHost(list[2]).isNull());
}

// Scrolled below the list, a host added above leaves the content under the viewport's top in place.
TEST_F(LHProjectsSectionTest, ScrolledBelowTheListKeepsTheContentInPlace)
{
    // Active hosts need no folder: p10 and p11 are not made, so no folder row comes or goes.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(m_stack.makeProject(QStringLiteral("p%1").arg(i)));
    QString text;
    for (int i = 0; i < 10; ++i)
        text += hostBlock(4001 + i, root(QStringLiteral("p%1").arg(i)));
    setConfiguration(text);

    QScrollArea scroll;
    // A 200-high viewport over the rows view, a 32-high anchor and 600 of filler, so the view can
    // scroll past the anchor.
    scroll.resize(400, 200);
    scroll.setWidgetResizable(true);
    auto* document = new QWidget;
    auto* column = new QVBoxLayout(document);
    column->addWidget(m_section.rowsView());
    auto* anchor = new QWidget;
    anchor->setFixedHeight(32);
    column->addWidget(anchor);
    auto* below = new QWidget;
    below->setFixedHeight(600);
    column->addWidget(below);
    scroll.setWidget(document);
    m_section.setScrollView(&scroll);
    m_section.setScrollAnchorView(anchor);
    scroll.show();
    m_section.reloadNow();
    QCoreApplication::processEvents();

    const int anchorTop = anchor->mapTo(document, QPoint(0, 0)).y();
    // Scrolls 50 past the anchor's top, so the viewport's top lies below the list.
    scroll.verticalScrollBar()->setValue(anchorTop + 50);
    const int onScreenBefore = anchor->mapTo(scroll.viewport(), QPoint(0, 0)).y();

    setConfiguration(text + hostBlock(4020, root(QStringLiteral("p10"))) + hostBlock(4021, root(QStringLiteral("p11"))));
    m_section.reloadNow();
    QCoreApplication::processEvents();
    // Two more host rows push the anchor down in the document, but the scroll value moved by the
    // same amount, so it stays in place on screen.
    EXPECT_GT(anchor->mapTo(document, QPoint(0, 0)).y(), anchorTop);
    EXPECT_EQ(anchor->mapTo(scroll.viewport(), QPoint(0, 0)).y(), onScreenBefore);

    // Above the anchor the absolute offset survives.
    scroll.verticalScrollBar()->setValue(10);
    setConfiguration(text);
    m_section.reloadNow();
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll.verticalScrollBar()->value(), 10);
    // The scroll area is destroyed at the end of the scope and deletes its widget's children.
    m_section.rowsView()->setParent(nullptr);  // the section keeps its rows view
}

}  // namespace
