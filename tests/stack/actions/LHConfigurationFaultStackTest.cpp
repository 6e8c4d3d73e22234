// A configuration change against a real demo stack, stopped at each of its steps by SIGKILL to the
// root script's whole process group, then NORBA's recovery: the files are always all old or all
// new, Apache serves what is on disk, no backup is lost and nothing private is left. Also two
// changes at once, the syntax test with the stack's defines, and a restore onto a full disk.
// Needs root, as on CI.

#include "foundation/LHPaths.h"
#include "foundation/LHServiceMonitor.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHRootChange.h"
#include "stack/apache/LHStagedConfiguration.h"
#include "stack/actions/LHActions.h"
#include "stack/actions/LHConfigurationFaultSupport.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace LHConfigurationFault;

class LHConfigurationFaultStackTest : public ::testing::Test, protected Commands {
protected:
    static void SetUpTestSuite()
    {
        if (!LHDemoStack::unavailableReason().isEmpty())
            return;
        s_stack = new LHDemoStack;
        if (!s_stack->make()) {
            s_failure = s_stack->error();
            return;
        }
        // Apache alone: no change here touches MariaDB.
        QString output;
        if (!s_stack->control(QStringLiteral("startapache"), &output))
            s_failure = QStringLiteral("the demo stack's Apache did not start: ") + output;
    }
    static void TearDownTestSuite()
    {
        delete s_stack;
        s_stack = nullptr;
    }

    void SetUp() override
    {
        const QString why = LHDemoStack::unavailableReason();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(s_stack && s_failure.isEmpty()) << s_failure.toStdString();
        beginCommands(root());
        // A known state: Apache up on the stack's own files.
        ASSERT_TRUE(s_stack->control(QStringLiteral("startapache")));
        ASSERT_TRUE(LHTestSupport::waitUntil([this] { return serves(s_stack->httpPort()); }, kLong));
    }
    void TearDown() override
    {
        QFile::remove(norbaDir() + QStringLiteral("/pause-at"));
        QFile::remove(norbaDir() + QStringLiteral("/paused"));
        endCommands();
    }

    static QString root() { return s_stack->root(); }
    static QString path(const QString& relative) { return root() + QLatin1Char('/') + relative; }
    static QString norbaDir() { return path(QStringLiteral("etc/norba")); }
    static QString vhosts() { return path(QStringLiteral("etc/extra/httpd-vhosts.conf")); }
    static QString ssl() { return path(QStringLiteral("etc/extra/httpd-ssl.conf")); }
    static qint64 apachePid() { return readAll(path(QStringLiteral("logs/httpd.pid"))).trimmed().toLongLong(); }

    // A script stops at `step` (the test pause hook of the root scripts).
    static void pauseAt(const QString& step) { ASSERT_TRUE(LHConfigurationFault::pauseAt(root(), step)); }
    static bool paused() { return pausedIn(root()); }
    static void resume() { resumeIn(root()); }
    // Runs `script` in a process group of its own until it pauses at `step`, calls `atPause`, then
    // kills the group whole and lets the step go. `killed`: whether the kill ended the run.
    static ::testing::AssertionResult killAt(const QString& step, const QString& script, bool& killed,
                                             const std::function<void()>& atPause = {})
    {
        pauseAt(step);
        GroupRun run(script);
        if (!LHTestSupport::waitUntil(paused, kLong))
            return ::testing::AssertionFailure() << "never paused at " << step.toStdString() << ": " << run.output().toStdString();
        if (atPause)
            atPause();
        run.killGroup();
        killed = run.endedByKill();
        resume();
        return ::testing::AssertionSuccess();
    }
    // The same for a staged change, whose staging folder goes after it.
    static ::testing::AssertionResult killAt(const QString& step, const LHStagedScript& staged, bool& killed,
                                             const std::function<void()>& atPause = {})
    {
        const ::testing::AssertionResult result = killAt(step, staged.script, killed, atPause);
        QDir(staged.folder).removeRecursively();
        return result;
    }

    // Every backup of the configuration files, by path, with its bytes.
    static QMap<QString, QByteArray> backups() { return backupsIn(root()); }
    // What a killed run may leave: the journal, new files beside the targets, private scratch.
    static QStringList leftovers() { return leftoversIn(root()); }

    // Asks for a new change and waits for its answer: a project's append of `name` on `port`, or a
    // staged change that adds a comment line to `file`.
    std::optional<bool> askForChange(bool project, const QString& name, const QString& folder, quint16 port,
                                     const QString& file, const QByteArray& oldText)
    {
        if (!project)
            return replace({{file, oldText + "\n# asked for later\n"}});
        std::optional<bool> done;
        m_actions.installVirtualHostForProject(name, {}, folder, port, nullptr, [&](bool ok, bool, const QString&) { done = ok; });
        LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong);
        return done;
    }
    // The run had completed the change: both files new and the journal gone.
    static bool concluded(const QByteArray& newVhosts, const QByteArray& newSsl)
    {
        return !QFileInfo::exists(path(LHRootChangeJournal())) && readAll(vhosts()) == newVhosts && readAll(ssl()) == newSsl;
    }

    static inline LHDemoStack* s_stack = nullptr;
    static inline QString s_failure;
};

struct KillCase {
    const char* step;
    bool failingRestart;  // the new files cannot start, so the run reaches its rollback
};

// The steps a few at a time, each group on a stack of its own, so that the groups run beside each
// other.
struct KillGroup {
    const char* name;
    std::vector<KillCase> cases;
};
void PrintTo(const KillGroup& group, std::ostream* os)
{
    *os << group.name;
}

class LHConfigurationKillStackTest : public LHConfigurationFaultStackTest, public ::testing::WithParamInterface<KillGroup> {};

TEST_P(LHConfigurationKillStackTest, AChangeKilledAtAnyStepEndsAllOldOrAllNewWithApacheServingIt)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    for (const KillCase& c : GetParam().cases) {
        SCOPED_TRACE(c.step);
        const QByteArray oldVhosts = readAll(vhosts());
        const QByteArray oldSsl = readAll(ssl());
        const QMap<QString, QByteArray> backupsBefore = backups();
        // Two files: the SSL file is installed first ("…/httpd-ssl.conf" sorts first), then the hosts.
        const quint16 port = c.failingRestart ? taken.serverPort() : LHDemoStack::freePort();
        const QByteArray newVhosts =
            oldVhosts + QStringLiteral("\nListen 127.0.0.1:%1\n<VirtualHost *:%1>\n    DocumentRoot \"%2/www\"\n</VirtualHost>\n")
                            .arg(port)
                            .arg(root())
                            .toUtf8();
        const QByteArray newSsl = oldSsl + "\n# " + c.step + "\n";
        const auto staged = LHStageConfiguration({{vhosts(), newVhosts}, {ssl(), newSsl}});
        ASSERT_TRUE(staged.has_value());
        const qint64 pidBefore = apachePid();

        bool killed = false;
        ASSERT_TRUE(killAt(QString::fromLatin1(c.step), *staged, killed, [&] {
            // During the restart: once the old server is gone, the control script is mid-way.
            if (QByteArray(c.step) == "restart")
                LHTestSupport::waitUntil([&] { return !alive(pidBefore); }, kLong);
        }));
        // Whether the change was still open when the kill landed, read from what the run left: the
        // exit status alone says "killed" also for a run killed on its way out, after it had
        // completed the change and removed its journal.
        const bool cutShort = killed && !concluded(newVhosts, newSsl);

        const std::optional<bool> recovered = recover();
        ASSERT_TRUE(recovered.has_value());

        const bool allOld = readAll(vhosts()) == oldVhosts && readAll(ssl()) == oldSsl;
        const bool allNew = readAll(vhosts()) == newVhosts && readAll(ssl()) == newSsl;
        EXPECT_TRUE(allOld || allNew) << "files mixed or damaged";
        // With the journal every cut-short change is put back; a run that ended before the kill
        // (a fast machine at the restart step) is complete.
        if (cutShort)
            EXPECT_TRUE(allOld) << "recovered: " << *recovered;
        else
            EXPECT_TRUE(allNew) << "the run had ended before the kill";
        // Apache serves what is on disk.
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(s_stack->httpPort()); }, kLong)) << lastMessage().toStdString();
        if (!c.failingRestart) {
            EXPECT_EQ(serves(port), allNew) << "the added host answers only with the new files";
        }
        // No backup lost or overwritten; the new ones hold what the files held before.
        const QMap<QString, QByteArray> backupsAfter = backups();
        for (auto it = backupsBefore.begin(); it != backupsBefore.end(); ++it)
            EXPECT_EQ(backupsAfter.value(it.key()), it.value()) << it.key().toStdString();
        for (auto it = backupsAfter.begin(); it != backupsAfter.end(); ++it) {
            if (backupsBefore.contains(it.key()))
                continue;
            const QByteArray expected = it.key().startsWith(vhosts()) ? oldVhosts : oldSsl;
            EXPECT_EQ(it.value(), expected) << it.key().toStdString();
        }
        EXPECT_EQ(backupsAfter.size(), backupsBefore.size() + 2);
        EXPECT_EQ(leftovers(), QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LHConfigurationKillStackTest,
    ::testing::Values(KillGroup{"BeforeTheSyntaxTest", {{"backup", false}, {"install-0", false}, {"install-1", false}}},
                      KillGroup{"AroundTheRestart", {{"configtest", false}, {"restart-before", false}, {"restart", false}}},
                      KillGroup{"AfterTheRestart", {{"restart-after", false}, {"verify", false}, {"restore-1", true}}}),
    LHCaseName());

// The signals the shell can catch end a run with its private files gone, without waiting for the
// next run.
TEST_F(LHConfigurationFaultStackTest, ATerminatedRunLeavesNoPrivateFiles)
{
    const QByteArray original = readAll(vhosts());
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        const auto staged = LHStageConfiguration({{vhosts(), original + "\n# signalled\n"}});
        ASSERT_TRUE(staged.has_value());
        pauseAt(QStringLiteral("backup"));
        GroupRun run(staged->script);
        ASSERT_TRUE(LHTestSupport::waitUntil(paused, kLong));
        EXPECT_FALSE(leftovers().isEmpty()) << "the run's root folder exists while it is paused";
        run.signalGroup(signal);
        ASSERT_TRUE(run.finish());
        resume();
        QDir(staged->folder).removeRecursively();
        EXPECT_EQ(leftovers(), QStringList());
        EXPECT_EQ(readAll(vhosts()), original);
    }
}

TEST_F(LHConfigurationFaultStackTest, TwoChangesAtOnceRunOneAfterTheOtherWithDistinctBackups)
{
    const QByteArray original = readAll(vhosts());
    const QByteArray first = original + "\n# first\n";
    const QByteArray second = original + "\n# second\n";
    const auto a = LHStageConfiguration({{vhosts(), first}});
    const auto b = LHStageConfiguration({{vhosts(), second}});
    ASSERT_TRUE(a && b);
    const QMap<QString, QByteArray> before = backups();
    {
        GroupRun runA(a->script);
        GroupRun runB(b->script);
        ASSERT_TRUE(runA.finish());
        ASSERT_TRUE(runB.finish());
        EXPECT_TRUE(runA.output().contains(QStringLiteral("NORBA_OK\n"))) << runA.output().toStdString();
        EXPECT_TRUE(runB.output().contains(QStringLiteral("NORBA_OK\n"))) << runB.output().toStdString();
    }
    QDir(a->folder).removeRecursively();
    QDir(b->folder).removeRecursively();
    // Whichever ran second backed up what the first installed; the original is in the other backup.
    const QByteArray last = readAll(vhosts());
    ASSERT_TRUE(last == first || last == second);
    QList<QByteArray> made;
    const QMap<QString, QByteArray> after = backups();
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()))
            made.append(it.value());
    std::sort(made.begin(), made.end());
    QList<QByteArray> expected{original, last == first ? second : first};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(made, expected);
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_EQ(replace({{vhosts(), original}}), true) << lastMessage().toStdString();
}

TEST_F(LHConfigurationFaultStackTest, TheSyntaxTestUsesTheStacksDefinesAndApachesOwnVerdict)
{
    const QByteArray original = readAll(vhosts());
    // Valid only where the PHP module is loaded, which the stack does under its PHP define.
    EXPECT_EQ(replace({{vhosts(), original + "\nphp_admin_value engine On\n"}}), true) << lastMessage().toStdString();
    EXPECT_EQ(lastMessage(), QStringLiteral("installed"));
    EXPECT_TRUE(serves(s_stack->httpPort()));

    // An error whose message happens to say "Syntax OK" is still an error.
    const QByteArray before = readAll(vhosts());
    const qint64 pid = apachePid();
    EXPECT_EQ(replace({{vhosts(), original + "\nInclude \"/nonexistent-norba/Syntax OK\"\n"}}), false);
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.failed.configtest")));
    EXPECT_EQ(readAll(vhosts()), before);
    EXPECT_EQ(apachePid(), pid) << "no restart";

    EXPECT_EQ(replace({{vhosts(), original}}), true) << lastMessage().toStdString();
}

// New files that move Apache's pid file cannot be proven; the rollback must leave Apache running
// the restored files, not the server that still runs the new ones under the other pid file.
TEST_F(LHConfigurationFaultStackTest, ARollbackRestartsAServerThatMovedItsPidFile)
{
    const QString httpd = path(QStringLiteral("etc/httpd.conf"));
    const QByteArray original = readAll(httpd);
    ASSERT_TRUE(original.contains("PidFile logs/httpd.pid"));
    QByteArray moved = original;
    moved.replace("PidFile logs/httpd.pid", "PidFile logs/moved.pid");
    EXPECT_EQ(replace({{httpd, moved}}), false);
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.failed.restart")));
    EXPECT_EQ(readAll(httpd), original);
    // Every httpd of the stack is the restored server or one of its children.
    const qint64 main = apachePid();
    EXPECT_TRUE(alive(main)) << "Apache runs under the restored pid file";
    for (const qint64 pid : LHDemoStack::processesUnder(root())) {
        if (!QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).endsWith(QLatin1String("/bin/httpd")))
            continue;
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const qint64 parent = stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
        EXPECT_TRUE(pid == main || parent == main) << pid << " (parent " << parent << ") is not the restored server";
    }
    EXPECT_TRUE(serves(s_stack->httpPort()));
    QFile::remove(path(QStringLiteral("logs/moved.pid")));
}

// A tiny file system mounted over one folder of the test's stack, with room for what the folder
// holds and a little more; a test fills it at the moment it wants. Unmounted however the test
// ends, the folder then holding exactly what the small disk held.
class SmallDisk {
public:
    SmallDisk(const QString& folder) : m_folder(folder), m_keep(folder + QStringLiteral(".keep"))
    {
        if (!copy(m_folder, m_keep))
            return;
        const QByteArray options = "size=" + QByteArray::number(kilobytes(m_keep) + 512) + "k,mode=755";
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", 0, options.constData()) == 0;
        m_ready = m_mounted && copy(m_keep, m_folder);
    }
    ~SmallDisk()
    {
        if (m_mounted) {
            makeRoom();
            QDir(m_keep).removeRecursively();
            copy(m_folder, m_keep);
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
            QDir(m_folder).removeRecursively();
            copy(m_keep, m_folder);
        }
        QDir(m_keep).removeRecursively();
    }
    bool ready() const { return m_ready; }
    void fill()
    {
        QFile filler(m_folder + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    void makeRoom() { QFile::remove(m_folder + QStringLiteral("/filler")); }

private:
    static bool copy(const QString& from, const QString& to)
    {
        return QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), QStringLiteral("-T"), from, to}) == 0;
    }
    // What the folder's files take on a file system of 4 KiB pages.
    static qint64 kilobytes(const QString& folder)
    {
        qint64 total = 0;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            total += (QFileInfo(it.next()).size() + 4095) / 4096 * 4;
        return total;
    }
    QString m_folder;
    QString m_keep;
    bool m_mounted = false;
    bool m_ready = false;
};

// A change whose own rollback cannot write its file says so, naming the backup. A change that meets
// it later, while the file still cannot be written, is not made: the recovery of the earlier change
// fails first and restarts Apache on the files as they are, and the message says that this change
// was not made. With room again NORBA's recovery puts the file back.
TEST_F(LHConfigurationFaultStackTest, ARestoreThatCannotWriteIsReportedAsFailedNamingTheBackup)
{
    const QString httpd = path(QStringLiteral("etc/httpd.conf"));
    const QString journal = path(LHRootChangeJournal());
    const QByteArray original = readAll(vhosts());
    const QByteArray oldHttpd = readAll(httpd);
    const QByteArray oldSsl = readAll(ssl());
    const QString folder = path(QStringLiteral("www/projects/unrestored"));
    ASSERT_TRUE(LHTestSupport::writeFile(folder + QStringLiteral("/index.html"), "ok\n"));
    auto taken = std::make_unique<QTcpServer>();
    ASSERT_TRUE(taken->listen(QHostAddress::LocalHost, 0));
    const quint16 takenPort = taken->serverPort();
    const QByteArray failed = original + QStringLiteral("\nListen 127.0.0.1:%1\n").arg(takenPort).toUtf8();
    {
        SmallDisk disk(path(QStringLiteral("etc/extra")));
        ASSERT_TRUE(disk.ready());
        pauseAt(QStringLiteral("restore-0"));
        std::optional<bool> done;
        m_actions.replaceConfigurationWith({{vhosts(), failed}}, QString(), QStringLiteral("installed"), [&](bool ok) { done = ok; });
        ASSERT_TRUE(LHTestSupport::waitUntil(paused, kLong));
        disk.fill();
        resume();
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong));
        EXPECT_EQ(done, false);
        QString backup;
        const QMap<QString, QByteArray> all = backups();
        for (auto it = all.begin(); it != all.end(); ++it)
            if (it.key().startsWith(vhosts()) && it.value() == original)
                backup = it.key();
        ASSERT_FALSE(backup.isEmpty());
        const QString named = backup + QStringLiteral(" -> ") + vhosts();
        EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.failed.restore"), {named}));
        EXPECT_TRUE(QFileInfo::exists(journal)) << "kept for the next recovery";
        ASSERT_EQ(readAll(vhosts()), failed);

        // The port free again, so that Apache can run what the file holds; the disk still full.
        taken.reset();
        for (const bool project : {false, true}) {
            SCOPED_TRACE(project ? "a project's append" : "a staged change");
            m_messages.clear();
            const qint64 pidBefore = apachePid();
            const QMap<QString, QByteArray> backupsBefore = backups();
            const quint16 port = LHDemoStack::freePort();
            done = askForChange(project, QStringLiteral("unrestored"), folder, port, ssl(), oldSsl);
            ASSERT_TRUE(done.has_value());
            EXPECT_EQ(done, false);
            EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.failed.unrestored"), {named}));
            EXPECT_EQ(m_messages.size(), project ? 2 : 1) << "one report (after the project's progress)";
            // What the message says is on disk: the earlier change's file as it was left, nothing of
            // this change, and Apache restarted on those files.
            EXPECT_EQ(readAll(vhosts()), failed);
            EXPECT_EQ(readAll(httpd), oldHttpd);
            EXPECT_EQ(readAll(ssl()), oldSsl);
            EXPECT_EQ(backups(), backupsBefore) << "this change backed nothing up";
            EXPECT_TRUE(QFileInfo::exists(journal)) << "kept for the next recovery";
            EXPECT_NE(apachePid(), pidBefore) << "restarted on the files as they are";
            EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(takenPort); }, kLong)) << "the file left unrestored is served";
            EXPECT_FALSE(serves(port));
        }

        // With room again, NORBA's recovery puts the file back and Apache serves it.
        disk.makeRoom();
        EXPECT_EQ(recover(), true) << lastMessage().toStdString();
        EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.recovered")));
        EXPECT_EQ(readAll(vhosts()), original);
    }
    EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(s_stack->httpPort()); }, kLong));
    EXPECT_FALSE(serves(takenPort));
    EXPECT_EQ(leftovers(), QStringList());
}

// Whether the journal, when there is one, is whole: its first line, then pairs of a target and its
// backup.
bool journalIsWhole(const QString& journal)
{
    if (!QFileInfo::exists(journal))
        return true;
    const QList<QByteArray> lines = readAll(journal).split('\n');
    // Written as lines, each ending in a line feed: the last piece is empty.
    return lines.size() >= 4 && lines.first().startsWith("norba-change-journal 2 ") && lines.last().isEmpty()
           && (lines.size() - 2) % 2 == 0;
}

struct FullDiskCase {
    bool project;        // a new project's append, else a staged change of the SSL and hosts files
    const char* folder;  // the folder on the small disk
    const char* step;    // the step at which the disk fills up; empty: before the change starts
    const char* key;     // the outcome's message key; null: the change's success message
};

// The cases of one kind of change and one full folder, each group on a stack of its own, so that
// the groups run beside each other.
struct FullDiskGroup {
    const char* name;
    std::vector<FullDiskCase> cases;
};
void PrintTo(const FullDiskGroup& group, std::ostream* os)
{
    *os << group.name;
}

class LHConfigurationFullDiskStackTest : public LHConfigurationFaultStackTest,
                                         public ::testing::WithParamInterface<FullDiskGroup> {};

// A full disk at each step of a change and of a project creation: the message says what happened to
// the files, the journal is never left empty, Apache is restarted only when a file changed, and
// nothing stays blocked once there is room again.
TEST_P(LHConfigurationFullDiskStackTest, AFullDiskAtAnyStepIsReportedAsItIsAndBlocksNothingAfter)
{
    const QString httpd = path(QStringLiteral("etc/httpd.conf"));
    const QString journal = path(LHRootChangeJournal());
    int round = 0;
    for (const FullDiskCase& c : GetParam().cases) {
        const QString name = QStringLiteral("full%1").arg(++round);
        SCOPED_TRACE(QStringLiteral("%1 %2 at \"%3\"").arg(c.project ? "project" : "change", c.folder, c.step).toStdString());
        const QByteArray oldHttpd = readAll(httpd);
        const QByteArray oldVhosts = readAll(vhosts());
        const QByteArray oldSsl = readAll(ssl());
        const QMap<QString, QByteArray> backupsBefore = backups();
        const quint16 port = LHDemoStack::freePort();
        const QString folder = path(QStringLiteral("www/projects/") + name);
        ASSERT_TRUE(LHTestSupport::writeFile(folder + QStringLiteral("/index.html"), "ok\n"));
        const QByteArray newVhosts =
            oldVhosts + QStringLiteral("\nListen 127.0.0.1:%1\n<VirtualHost *:%1>\n    DocumentRoot \"%2\"\n</VirtualHost>\n")
                            .arg(port)
                            .arg(folder)
                            .toUtf8();
        const QByteArray newSsl = oldSsl + "\n# " + name.toUtf8() + "\n";
        const qint64 pidBefore = apachePid();
        std::optional<bool> done;
        m_messages.clear();
        {
            SmallDisk disk(path(QString::fromLatin1(c.folder)));
            ASSERT_TRUE(disk.ready());
            const bool atStart = QByteArray(c.step).isEmpty();
            if (atStart)
                disk.fill();
            else
                pauseAt(QString::fromLatin1(c.step));
            if (c.project)
                m_actions.installVirtualHostForProject(name, {}, folder, port, nullptr,
                                                       [&](bool ok, bool, const QString&) { done = ok; });
            else
                m_actions.replaceConfigurationWith({{vhosts(), newVhosts}, {ssl(), newSsl}}, QString(), QStringLiteral("installed"),
                                                   [&](bool ok) { done = ok; });
            if (!atStart) {
                ASSERT_TRUE(LHTestSupport::waitUntil(paused, kLong));
                EXPECT_TRUE(journalIsWhole(journal)) << readAll(journal).toStdString();
                disk.fill();
                // The step's name stays until the end: removing it would free room on the small disk.
                QFile::remove(norbaDir() + QStringLiteral("/paused"));
            }
            ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong));
            EXPECT_TRUE(journalIsWhole(journal)) << readAll(journal).toStdString();
            resume();
        }
        const bool allOld = readAll(httpd) == oldHttpd && readAll(vhosts()) == oldVhosts && readAll(ssl()) == oldSsl;
        const bool allNew = c.project ? readAll(httpd).startsWith(oldHttpd + "\n# NORBA wizard: " + name.toUtf8() + "\n")
                                            && readAll(vhosts()).startsWith(oldVhosts + "\n# NORBA wizard: " + name.toUtf8() + "\n")
                                      : readAll(vhosts()) == newVhosts && readAll(ssl()) == newSsl;
        const QString message = lastMessage();

        if (!c.key) {
            EXPECT_EQ(done, true) << message.toStdString();
            EXPECT_TRUE(allNew);
            EXPECT_NE(apachePid(), pidBefore) << "restarted on the new files";
            EXPECT_TRUE(serves(port)) << "the new host answers";
            EXPECT_FALSE(QFileInfo::exists(journal));
        } else {
            EXPECT_EQ(done, false);
            EXPECT_EQ(message, LHLocalized(QString::fromLatin1(c.key)));
            EXPECT_TRUE(allOld) << "the message says the files are as they were";
            EXPECT_EQ(apachePid(), pidBefore) << "no file changed: no restart";
            EXPECT_FALSE(serves(port));
            EXPECT_FALSE(QFileInfo::exists(journal)) << "nothing left for a recovery";
        }
        // Backups of a project carry the whole date and time.
        static const QRegularExpression stamped(QStringLiteral("\\.norba-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.bak$"));
        const QMap<QString, QByteArray> backupsAfter = backups();
        for (auto it = backupsAfter.begin(); it != backupsAfter.end(); ++it) {
            if (!backupsBefore.contains(it.key())) {
                EXPECT_TRUE(stamped.match(it.key()).hasMatch()) << it.key().toStdString();
            }
        }

        // With room again, NORBA's next start finds nothing to put back and leaves Apache alone,
        // and the next change runs.
        const qint64 pidAfter = apachePid();
        EXPECT_EQ(recover(), false);
        EXPECT_EQ(apachePid(), pidAfter);
        EXPECT_FALSE(LHRootChangeNeedsRecovery());
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(s_stack->httpPort()); }, kLong));
        // A later change gets past every check of an earlier one: here as far as Apache's syntax test.
        const QByteArray current = readAll(vhosts());
        EXPECT_EQ(replace({{vhosts(), current + "\nNotADirectiveOfApache\n"}}), false);
        EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.failed.configtest")));
        EXPECT_EQ(readAll(vhosts()), current);
        EXPECT_EQ(leftovers(), QStringList());
    }
}

// The staged change installs the SSL file (index 0) before the hosts file, both in etc/extra; the
// project installs httpd.conf (in etc) before the hosts file.
INSTANTIATE_TEST_SUITE_P(
    Steps, LHConfigurationFullDiskStackTest,
    ::testing::Values(FullDiskGroup{"ChangeWithAFullNorbaFolder",
                                    {{false, "etc/norba", "", "wizard.failed.backup"},
                                     {false, "etc/norba", "backup", "wizard.failed.backup"},
                                     {false, "etc/norba", "install-0", "wizard.failed.copy"},
                                     {false, "etc/norba", "install-1", nullptr},
                                     {false, "etc/norba", "configtest", nullptr},
                                     {false, "etc/norba", "restart-before", nullptr}}},
                      FullDiskGroup{"ChangeWithAFullExtraFolder",
                                    {{false, "etc/extra", "", "wizard.failed.backup"},
                                     {false, "etc/extra", "backup", "wizard.failed.copy.untouched"},
                                     // Installing the SSL file frees its old bytes, which is room
                                     // enough for the hosts file.
                                     {false, "etc/extra", "install-0", nullptr},
                                     {false, "etc/extra", "install-1", nullptr},
                                     {false, "etc/extra", "configtest", nullptr},
                                     {false, "etc/extra", "restart-before", nullptr}}},
                      FullDiskGroup{"ProjectWithAFullNorbaFolder",
                                    {{true, "etc/norba", "", "wizard.failed.backup"},
                                     {true, "etc/norba", "backup", "wizard.failed.backup"},
                                     {true, "etc/norba", "install-0", "wizard.failed.copy"},
                                     {true, "etc/norba", "install-1", nullptr}}},
                      FullDiskGroup{"ProjectWithAFullExtraFolder",
                                    {{true, "etc/extra", "", "wizard.failed.backup"},
                                     {true, "etc/extra", "backup", "wizard.failed.copy"},
                                     {true, "etc/extra", "install-0", "wizard.failed.copy"},
                                     {true, "etc/extra", "install-1", nullptr}}}),
    LHCaseName());

// A new project's append script stopped at each step: the two files it appends to are both old or
// both new after the recovery, and Apache serves them.
TEST_F(LHConfigurationFaultStackTest, AProjectAppendKilledAtAnyStepEndsAllOldOrAllNew)
{
    const QString httpd = path(QStringLiteral("etc/httpd.conf"));
    const QString folder = path(QStringLiteral("www/projects/killed"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* step : {"backup", "install-0", "install-1", "configtest", "restart-before", "verify"}) {
        SCOPED_TRACE(step);
        const QByteArray oldHttpd = readAll(httpd);
        const QByteArray oldVhosts = readAll(vhosts());
        const quint16 port = LHDemoStack::freePort();
        const QString script = LHActions::privilegedScriptForProject(QStringLiteral("killed"), {}, folder, port, nullptr);

        bool cutShort = true;
        ASSERT_TRUE(killAt(QString::fromLatin1(step), script, cutShort));
        ASSERT_TRUE(recover().has_value());

        const QByteArray newHttpd = readAll(httpd);
        const QByteArray newVhosts = readAll(vhosts());
        const bool allOld = newHttpd == oldHttpd && newVhosts == oldVhosts;
        const bool allNew = newHttpd.startsWith(oldHttpd) && newHttpd.size() > oldHttpd.size() && newVhosts.startsWith(oldVhosts)
                            && newVhosts.size() > oldVhosts.size();
        EXPECT_TRUE(cutShort ? allOld : allNew) << "cut short: " << cutShort;
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(s_stack->httpPort()); }, kLong)) << lastMessage().toStdString();
        EXPECT_EQ(leftovers(), QStringList());
    }
}

struct OneFileCase {
    const char* step;
    bool sameBytes;   // the change rewrites the file with the bytes it holds
    const char* key;  // the recovery's message
    bool restarted;   // the recovery restarted Apache
};

// A change of one file killed on either side of its rename. Before it, the journal says the install
// began but the file is still the one that was backed up: nothing was changed, nothing is put back
// and Apache is left alone. After it, the file is put back and Apache restarted on it, also when the
// install had rewritten the file with its own bytes (the change may have reached its restart).
TEST_F(LHConfigurationFaultStackTest, AOneFileChangeKilledSaysWhetherItsFileHadChanged)
{
    const OneFileCase cases[] = {{"install-0", false, "wizard.recovered.untouched", false},
                                 {"configtest", false, "wizard.recovered", true},
                                 {"install-0", true, "wizard.recovered.untouched", false},
                                 {"restart-after", true, "wizard.recovered", true}};
    for (const OneFileCase& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.sameBytes ? " (same bytes)" : ""));
        const QByteArray oldVhosts = readAll(vhosts());
        const quint16 port = LHDemoStack::freePort();
        const QByteArray newVhosts =
            c.sameBytes ? oldVhosts
                        : oldVhosts + QStringLiteral("\nListen 127.0.0.1:%1\n<VirtualHost *:%1>\n    DocumentRoot \"%2/www\"\n</VirtualHost>\n")
                                          .arg(port)
                                          .arg(root())
                                          .toUtf8();
        const auto staged = LHStageConfiguration({{vhosts(), newVhosts}});
        ASSERT_TRUE(staged.has_value());
        const qint64 pidBefore = apachePid();
        bool killed = false;
        ASSERT_TRUE(killAt(QString::fromLatin1(c.step), *staged, killed));
        ASSERT_TRUE(killed);
        ASSERT_TRUE(QFileInfo::exists(path(LHRootChangeJournal())));
        const qint64 pidKilled = apachePid();

        m_messages.clear();
        EXPECT_EQ(recover(), c.restarted);
        EXPECT_EQ(lastMessage(), LHLocalized(QString::fromLatin1(c.key)));
        EXPECT_EQ(readAll(vhosts()), oldVhosts);
        if (c.restarted) {
            EXPECT_NE(apachePid(), pidKilled) << "restarted on the file put back";
        } else {
            EXPECT_EQ(apachePid(), pidBefore) << "nothing changed: no restart";
        }
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(s_stack->httpPort()); }, kLong)) << lastMessage().toStdString();
        if (!c.sameBytes) {
            EXPECT_FALSE(serves(port));
        }
        EXPECT_FALSE(QFileInfo::exists(path(LHRootChangeJournal())));
        EXPECT_EQ(leftovers(), QStringList());
    }
}

// A change that meets the journal of an earlier one cut short, a journal it cannot trust (here a
// backup swapped for a link to a file outside the stack), is not made: its message says so beside
// the backups to compare, the files stay as the earlier change left them, and Apache is not
// restarted over them. The next change, once the files are checked, is made.
TEST_F(LHConfigurationFaultStackTest, AChangeThatMeetsAnUnreadableJournalIsNotMadeAndSaysSo)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString outside = elsewhere.filePath(QStringLiteral("outside.bak"));
    ASSERT_TRUE(LHTestSupport::writeFile(outside, "outside the stack\n"));
    const QString httpd = path(QStringLiteral("etc/httpd.conf"));
    const QString journal = path(LHRootChangeJournal());
    const QString folder = path(QStringLiteral("www/projects/notmade"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const bool project : {false, true}) {
        SCOPED_TRACE(project ? "a project's append" : "a staged change");
        // Only this round's backups, so that the newest of each file is known.
        const QMap<QString, QByteArray> earlier = backups();
        for (auto it = earlier.begin(); it != earlier.end(); ++it)
            ASSERT_TRUE(QFile::remove(it.key()));
        const QByteArray oldHttpd = readAll(httpd);
        const QByteArray oldVhosts = readAll(vhosts());
        const QByteArray oldSsl = readAll(ssl());
        const QByteArray halfSsl = oldSsl + "\n# cut short\n";
        const auto staged = LHStageConfiguration({{vhosts(), oldVhosts + "\n# cut short\n"}, {ssl(), halfSsl}});
        ASSERT_TRUE(staged.has_value());
        bool killed = false;
        ASSERT_TRUE(killAt(QStringLiteral("install-1"), *staged, killed));
        ASSERT_TRUE(killed);
        ASSERT_EQ(readAll(ssl()), halfSsl) << "the earlier change had replaced its first file";
        ASSERT_EQ(readAll(vhosts()), oldVhosts);
        const QList<QByteArray> lines = readAll(journal).split('\n');
        ASSERT_GE(lines.size(), 5);
        const QString sslBackup = QFile::decodeName(lines[2]);
        const QString vhostsBackup = QFile::decodeName(lines[4]);
        ASSERT_TRUE(QFile::remove(vhostsBackup));
        ASSERT_TRUE(QFile::link(outside, vhostsBackup));
        const QByteArray journalText = readAll(journal);
        const qint64 pidBefore = apachePid();

        m_messages.clear();
        const quint16 port = LHDemoStack::freePort();
        const std::optional<bool> done = askForChange(project, QStringLiteral("notmade"), folder, port, vhosts(), oldVhosts);
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(done, false);
        const QString unreadable =
            LHLocalizedFormat(QStringLiteral("wizard.recovered.unreadable"), {sslBackup + QStringLiteral(" -> ") + ssl()});
        EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.failed.unreadable"), {unreadable}));
        // What the message says is on disk: the earlier change's one file, nothing of this change.
        EXPECT_EQ(readAll(ssl()), halfSsl);
        EXPECT_EQ(readAll(vhosts()), oldVhosts);
        EXPECT_EQ(readAll(httpd), oldHttpd);
        EXPECT_EQ(readAll(outside), QByteArray("outside the stack\n"));
        EXPECT_EQ(apachePid(), pidBefore) << "Apache is not restarted";
        EXPECT_FALSE(serves(port));
        EXPECT_FALSE(QFileInfo::exists(journal));
        EXPECT_EQ(readAll(journal + QStringLiteral(".unreadable")), journalText) << "set aside for a look";
        EXPECT_TRUE(serves(s_stack->httpPort()));

        // The earlier change's file put back, as the user would after comparing it: the next change runs.
        ASSERT_TRUE(QFile::remove(vhostsBackup));
        EXPECT_EQ(replace({{ssl(), oldSsl}}), true) << lastMessage().toStdString();
        EXPECT_EQ(lastMessage(), QStringLiteral("installed"));
        EXPECT_EQ(readAll(ssl()), oldSsl);
        EXPECT_EQ(leftovers(), QStringList());
    }
}

// The NORBA before this one wrote its journal without a count: every file it names may have changed,
// so each one that differs from its backup is put back, wherever it stands in the journal, and Apache
// is restarted on them. Its project append named its backups with a number in place of the day (the
// formatter read the time stamp's %d as the project's name, as an integer, 0 for a name): they are
// that append's backups all the same.
TEST_F(LHConfigurationFaultStackTest, AJournalOfTheOldFormatPutsBackEveryFileThatChanged)
{
    const QString httpd = path(QStringLiteral("etc/httpd.conf"));
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "a project's append" : "a staged change");
        const QString first = append ? httpd : ssl();
        const QByteArray oldFirst = readAll(first);
        const QByteArray oldVhosts = readAll(vhosts());
        const QString stamp = append ? QStringLiteral("2026120-214021") : QStringLiteral("20250101-000000");
        const QString firstBackup = first + QStringLiteral(".norba-") + stamp + QStringLiteral(".bak");
        const QString vhostsBackup = vhosts() + QStringLiteral(".norba-") + stamp + QStringLiteral(".bak");
        for (const auto& [file, backup] : {std::pair{first, firstBackup}, std::pair{vhosts(), vhostsBackup}})
            ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-p"), QStringLiteral("--"), file, backup}), 0);
        // That change had replaced its last file (the append both), and Apache serves it.
        const quint16 port = LHDemoStack::freePort();
        const QByteArray host =
            QStringLiteral("<VirtualHost *:%1>\n    DocumentRoot \"%2/www\"\n</VirtualHost>\n").arg(port).arg(root()).toUtf8();
        const QByteArray listen = QStringLiteral("Listen 127.0.0.1:%1\n").arg(port).toUtf8();
        if (append) {
            ASSERT_TRUE(LHTestSupport::writeFile(httpd, oldFirst + "\n# NORBA wizard: old\n" + listen));
            ASSERT_TRUE(LHTestSupport::writeFile(vhosts(), oldVhosts + "\n# NORBA wizard: old\n" + host));
        } else {
            ASSERT_TRUE(LHTestSupport::writeFile(vhosts(), oldVhosts + "\n" + listen + host));
        }
        ASSERT_TRUE(s_stack->control(QStringLiteral("restartapache")));
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return serves(port); }, kLong));
        ASSERT_TRUE(LHTestSupport::writeFile(path(LHRootChangeJournal()),
                                             QFile::encodeName(QStringLiteral("norba-change-journal 1\n%1\n%2\n%3\n%4\n")
                                                                   .arg(first, firstBackup, vhosts(), vhostsBackup))));
        const QString setAside = path(LHRootChangeJournal()) + QStringLiteral(".unreadable");
        QFile::remove(setAside);
        const qint64 pidBefore = apachePid();

        EXPECT_EQ(recover(), true) << lastMessage().toStdString();
        EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.recovered")));
        EXPECT_EQ(readAll(vhosts()), oldVhosts);
        EXPECT_EQ(readAll(first), oldFirst);
        EXPECT_NE(apachePid(), pidBefore) << "restarted on the files put back";
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(s_stack->httpPort()); }, kLong));
        EXPECT_FALSE(serves(port));
        EXPECT_FALSE(QFileInfo::exists(path(LHRootChangeJournal())));
        EXPECT_FALSE(QFileInfo::exists(setAside)) << "nothing set aside";
        EXPECT_EQ(leftovers(), QStringList());
    }
}

}  // namespace
