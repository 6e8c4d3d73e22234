// The configuration scripts against a real demo stack where their surroundings are not what they
// made: a /tmp without room, backups swapped at a pause for links or files with other names, a
// journal whose name is a link, a stack folder that is a link, and a recovery killed while its
// shell stays a zombie. The files, Apache and the message always tell the truth, and nothing from
// outside the stack is read into it or written outside it. Needs root, as on CI.

#include "foundation/LHPaths.h"
#include "foundation/LHServiceMonitor.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHPrivilege.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "stack/actions/LHApacheUpStackTest.h"
#include "stack/actions/LHConfigurationFaultSupport.h"
#include "stack/apache/LHRootChange.h"
#include "stack/apache/LHStagedConfiguration.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using namespace LHConfigurationFault;

// Runs the root scripts in a mount namespace of their own whose /tmp is a small tmpfs: only the
// folders of the stack and of the test's temporary files (where changes are staged) are bound into
// it from the real /tmp (through a handle
// of the real one, its path not canonicalized, which would name the small one). The test fills it,
// through the script's own view of the file system, when it wants; with `fullFromStart` it is full
// before the script begins. The real /tmp of the machine is never touched.
class SmallTmp {
public:
    SmallTmp(const QString& stackRoot, bool fullFromStart)
    {
        QStringList kept;
        for (const QString& folder : {stackRoot, QDir::tempPath()})
            if (folder.startsWith(QLatin1String("/tmp/")))
                kept.append(folder.section(QLatin1Char('/'), 2, 2));
        LHPrivilege::setRunnerForTesting([this, kept, fullFromStart](const QString& line, const QStringList& environment) {
            QProcess run;
            run.setProgram(QStringLiteral("/usr/bin/unshare"));
            run.setArguments(QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                         QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromLatin1(kWrapper), QStringLiteral("norba"),
                                         fullFromStart ? QStringLiteral("1") : QStringLiteral("0"), line}
                             + kept);
            const LHPrivilegeResult result = runRootLine(run, environment, m_pid);
            std::lock_guard lock(m_mutex);
            m_output = QString::fromUtf8(result.output);
            return result;
        });
    }
    ~SmallTmp() { LHPrivilege::setRunnerForTesting({}); }

    // Fills the small /tmp of the script running now; false when none runs.
    bool fill() const
    {
        const qint64 pid = m_pid;
        QFile filler(QStringLiteral("/proc/%1/root/tmp/filler").arg(pid));
        if (pid <= 0 || !filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        return true;
    }

    // What the last script printed, for a failure's message.
    std::string output() const
    {
        std::lock_guard lock(m_mutex);
        return m_output.toStdString();
    }

    static constexpr const char* kNamespaceFailed = "NORBA_TEST_NAMESPACE_FAILED";

private:
    // $1: 1 to fill the small /tmp first; $2: the root line; then the folders of /tmp to keep.
    static constexpr const char* kWrapper =
        "full=$1; line=$2; shift 2\n"
        "exec 7< /tmp\n"
        "mount -t tmpfs -o size=1m,mode=1777 norba-small-tmp /tmp || { echo NORBA_TEST_NAMESPACE_FAILED; exit 0; }\n"
        "for e in \"$@\"; do\n"
        "    mkdir -p \"/tmp/$e\" && mount -c --bind \"/proc/self/fd/7/$e\" \"/tmp/$e\" || { echo NORBA_TEST_NAMESPACE_FAILED; exit 0; }\n"
        "done\n"
        "exec 7<&-\n"
        "if [ \"$full\" = 1 ]; then cat /dev/zero > /tmp/filler 2>/dev/null; fi\n"
        "exec /bin/sh -c \"$line\"\n";
    std::atomic<qint64> m_pid{0};
    mutable std::mutex m_mutex;
    QString m_output;
};

class LHConfigurationTrustStackTest : public LHApacheUpStackTest {
protected:
    void SetUp() override
    {
        LHApacheUpStackTest::SetUp();
        if (!stackReady() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_outside.isValid());
        ASSERT_TRUE(LHTestSupport::writeFile(sentinel(), kSentinel));
        ASSERT_TRUE(QDir().mkpath(emptyOutside()));
    }

    QString ssl() const { return path(QStringLiteral("etc/extra/httpd-ssl.conf")); }

    // Outside the stack, on the same file system (so that a hard link can reach it): a file whose
    // bytes must never show up in the stack, and a folder that must stay empty.
    static constexpr const char* kSentinel = "NORBA sentinel: bytes from outside the stack\n";
    QString sentinel() const { return m_outside.filePath(QStringLiteral("secret")); }
    QString emptyOutside() const { return m_outside.filePath(QStringLiteral("empty")); }
    // Whatever lies outside is as the test made it: the sentinel's bytes, the empty folder empty.
    void expectOutsideUntouched() const
    {
        EXPECT_EQ(readAll(sentinel()), QByteArray(kSentinel));
        EXPECT_EQ(QDir(emptyOutside()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    }
    // No file of the stack's configuration (backups aside: a test links those outside) holds the
    // sentinel's bytes.
    void expectNothingReadIn() const
    {
        QDirIterator it(path(QStringLiteral("etc")), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!(file.contains(QLatin1String(".norba-")) && file.endsWith(QLatin1String(".bak")))) {
                EXPECT_FALSE(readAll(file).contains("NORBA sentinel")) << file.toStdString();
            }
        }
    }
    // The message of a journal set aside, naming the newest sound backups or saying there are none.
    static bool saysJournalUnreadable(const QString& message)
    {
        return message == LHLocalized(QStringLiteral("wizard.recovered.unreadable.none"))
               || message.startsWith(LHLocalizedFormat(QStringLiteral("wizard.recovered.unreadable"), {QString()}));
    }
    // The journal's backup of the file at `index` (from 0).
    QString journalBackup(int index) const { return QFile::decodeName(readAll(journal()).split('\n').value(2 + 2 * index)); }

    // A staged change of `contents` killed at `step`, its journal left for a recovery.
    ::testing::AssertionResult killedAt(const QString& step, const QMap<QString, QByteArray>& contents)
    {
        const auto staged = LHStageConfiguration(contents);
        if (!staged)
            return ::testing::AssertionFailure() << "not staged";
        if (!pauseAt(root(), step))
            return ::testing::AssertionFailure() << "no pause";
        {
            GroupRun run(staged->script);
            if (!LHTestSupport::waitUntil([this] { return pausedIn(root()); }, kLong))
                return ::testing::AssertionFailure() << "never paused at " << step.toStdString() << ": " << run.output().toStdString();
            run.killGroup();
        }
        resumeIn(root());
        QDir(staged->folder).removeRecursively();
        if (!QFileInfo::exists(journal()))
            return ::testing::AssertionFailure() << "no journal left";
        return ::testing::AssertionSuccess();
    }
    // The file at `name` replaced by a second name of the sentinel (`hard`) or a link to it.
    ::testing::AssertionResult swapForSentinel(const QString& name, bool hard) const
    {
        if (!QFile::remove(name))
            return ::testing::AssertionFailure() << "not removed: " << name.toStdString();
        const bool made = hard ? ::link(QFile::encodeName(sentinel()).constData(), QFile::encodeName(name).constData()) == 0
                               : QFile::link(sentinel(), name);
        return made ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "not made: " << name.toStdString();
    }

    QTemporaryDir m_outside;
};

// A restore needs no room in /tmp: a change's own rollback with /tmp filled at its pause, and
// NORBA's recovery with /tmp full from the start, each of a change whose first file holds its
// backup's bytes (nothing to do) and whose second differs (put back beside itself).
TEST_F(LHConfigurationTrustStackTest, ARestoreNeedsNoRoomInTmp)
{
    for (const bool rollback : {true, false}) {
        SCOPED_TRACE(rollback ? "a change's rollback" : "the recovery at start-up");
        const QByteArray oldVhosts = readAll(vhosts());
        const QByteArray oldSsl = readAll(ssl());
        const qint64 pidBefore = apachePid();
        m_messages.clear();
        // "…/httpd-ssl.conf" sorts first: it is rewritten with its own bytes, the hosts file changes.
        const QByteArray newVhosts = oldVhosts + (rollback ? "\nNotADirectiveOfApache\n" : "\n# killed\n");
        if (rollback) {
            SmallTmp tmp(root(), false);
            ASSERT_TRUE(pauseAt(root(), QStringLiteral("restore-0")));
            std::optional<bool> done;
            m_actions.replaceConfigurationWith({{ssl(), oldSsl}, {vhosts(), newVhosts}}, QString(), QStringLiteral("installed"),
                                               [&](bool ok) { done = ok; });
            ASSERT_TRUE(LHTestSupport::waitUntil([&] { return pausedIn(root()) || done.has_value(); }, kLong));
            ASSERT_TRUE(pausedIn(root())) << tmp.output();
            EXPECT_EQ(readAll(vhosts()), newVhosts) << "installed before the syntax test";
            ASSERT_TRUE(tmp.fill());
            resumeIn(root());
            ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong));
            EXPECT_EQ(done, false);
            EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.failed.configtest"))) << tmp.output();
            EXPECT_EQ(apachePid(), pidBefore) << "the syntax test failed: no restart";
        } else {
            // Both files installed, the change killed at its syntax test.
            ASSERT_TRUE(killedAt(QStringLiteral("configtest"), {{ssl(), oldSsl}, {vhosts(), newVhosts}}));
            ASSERT_EQ(readAll(vhosts()), newVhosts);
            SmallTmp tmp(root(), true);
            EXPECT_EQ(recover(), true) << tmp.output();
            EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.recovered")));
            EXPECT_NE(apachePid(), pidBefore) << "restarted on the files put back";
        }
        EXPECT_FALSE(lastMessage().contains(QLatin1String(SmallTmp::kNamespaceFailed)));
        EXPECT_EQ(readAll(ssl()), oldSsl);
        EXPECT_EQ(readAll(vhosts()), oldVhosts);
        EXPECT_FALSE(QFileInfo::exists(journal()));
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(m_stack.httpPort()); }, kLong));
        EXPECT_EQ(leftoversIn(root()), QStringList());
    }
}

enum class Swap { HardLink, SymbolicLink, LinkedFolder, NewFileHardLink, NewFileSymbolicLink, NewFileOtherFile };

struct SwapCase {
    const char* name;
    Swap swap;
    const char* step;  // restore-0 comes before the checks of the backup's name, restore-checked after,
                      // restore-install once the new file beside the target is written
};

// A backup or a folder swapped at the rollback's pause is refused, by the checks of its name or by
// those of the file opened: the file is not put back, the message says why and names the file,
// never the backup as one to copy, Apache is left alone, and nothing outside is read or written.
// A file or link swapped in for the new file beside the target is never renamed over it: it is
// refused and named as the file that was wrong, and the next start puts the sound backup back.
TEST_F(LHConfigurationTrustStackTest, ARollbackRefusesWhatWasSwappedAtItsPause)
{
    const SwapCase cases[] = {{"hard link", Swap::HardLink, "restore-0"},
                              {"hard link after the checks", Swap::HardLink, "restore-checked"},
                              {"symbolic link", Swap::SymbolicLink, "restore-0"},
                              {"symbolic link after the checks", Swap::SymbolicLink, "restore-checked"},
                              {"linked folder", Swap::LinkedFolder, "restore-0"},
                              {"linked folder after the checks", Swap::LinkedFolder, "restore-checked"},
                              {"new file swapped for a hard link", Swap::NewFileHardLink, "restore-install"},
                              {"new file swapped for a symbolic link", Swap::NewFileSymbolicLink, "restore-install"},
                              {"new file swapped for another file with the backup's bytes", Swap::NewFileOtherFile, "restore-install"}};
    const QString extra = path(QStringLiteral("etc/extra"));
    const QString movedExtra = m_outside.filePath(QStringLiteral("extra"));
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray oldVhosts = readAll(vhosts());
        const QByteArray failing = oldVhosts + "\nNotADirectiveOfApache\n";
        const qint64 pidBefore = apachePid();
        m_messages.clear();
        std::optional<bool> done;
        ASSERT_NO_FATAL_FAILURE(holdAChangeAt(root(), QString::fromLatin1(c.step), {{vhosts(), failing}}, done));
        const QString backup = journalBackup(0);
        ASSERT_EQ(readAll(backup), oldVhosts);
        QMap<QString, QByteArray> movedBefore;
        const QStringList made = QDir(extra).entryList({QStringLiteral(".norba-new.*")}, QDir::Files | QDir::Hidden | QDir::System);
        const QString newFile = extra + QLatin1Char('/') + made.value(0);
        switch (c.swap) {
        case Swap::HardLink:
        case Swap::SymbolicLink:
            ASSERT_TRUE(swapForSentinel(backup, c.swap == Swap::HardLink));
            break;
        case Swap::LinkedFolder:
            // The folder moved out of the stack whole, a link to it in its place.
            ASSERT_TRUE(QDir().rename(extra, movedExtra));
            ASSERT_TRUE(QFile::link(movedExtra, extra));
            for (const QFileInfo& f : QDir(movedExtra).entryInfoList(QDir::Files | QDir::Hidden))
                movedBefore.insert(f.fileName(), readAll(f.filePath()));
            break;
        case Swap::NewFileHardLink:
        case Swap::NewFileSymbolicLink:
            ASSERT_EQ(made.size(), 1) << "the new file is written, not yet renamed";
            ASSERT_TRUE(swapForSentinel(newFile, c.swap == Swap::NewFileHardLink));
            break;
        case Swap::NewFileOtherFile:
            ASSERT_EQ(made.size(), 1) << "the new file is written, not yet renamed";
            ASSERT_TRUE(QFile::remove(newFile));
            ASSERT_TRUE(LHTestSupport::writeFile(newFile, oldVhosts));
            break;
        }
        resumeIn(root());
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong));

        EXPECT_EQ(done, false);
        const QString message = lastMessage();
        // The backup itself is sound when only the new file was swapped.
        const bool soundBackup =
            c.swap == Swap::NewFileHardLink || c.swap == Swap::NewFileSymbolicLink || c.swap == Swap::NewFileOtherFile;
        if (soundBackup) {
            EXPECT_EQ(message, LHLocalizedFormat(QStringLiteral("wizard.failed.restore.wrong"), {newFile}));
            EXPECT_FALSE(QFileInfo(vhosts()).isSymLink());
            EXPECT_FALSE(QFileInfo::exists(newFile) || QFileInfo(newFile).isSymLink()) << "the swapped name is removed";
        } else {
            EXPECT_EQ(message, LHLocalizedFormat(QStringLiteral("wizard.failed.restore.refused"), {vhosts()}));
            EXPECT_FALSE(message.contains(backup)) << "the backup is not offered for copying";
        }
        if (c.swap == Swap::LinkedFolder) {
            // Nothing was written through the link: the moved folder holds what it held.
            QMap<QString, QByteArray> movedAfter;
            for (const QFileInfo& f : QDir(movedExtra).entryInfoList(QDir::Files | QDir::Hidden))
                movedAfter.insert(f.fileName(), readAll(f.filePath()));
            EXPECT_EQ(movedAfter, movedBefore);
            ASSERT_TRUE(QFile::remove(extra));
            ASSERT_TRUE(QDir().rename(movedExtra, extra));
        }
        EXPECT_EQ(readAll(vhosts()), failing) << "left as it is, as the message says";
        EXPECT_EQ(apachePid(), pidBefore) << "the syntax test failed: no restart";
        EXPECT_TRUE(serves(m_stack.httpPort()));
        EXPECT_TRUE(QFileInfo::exists(journal())) << "kept for the next recovery";
        expectOutsideUntouched();
        expectNothingReadIn();

        // The next start: a journal naming a link or a file with other names is not trusted, and
        // that backup is not named for copying; with the folder back in place it is put back.
        const bool folder = c.swap == Swap::LinkedFolder || soundBackup;
        EXPECT_EQ(recover(), folder) << lastMessage().toStdString();
        if (folder) {
            EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.recovered")));
            EXPECT_EQ(readAll(vhosts()), oldVhosts);
        } else {
            EXPECT_TRUE(saysJournalUnreadable(lastMessage())) << lastMessage().toStdString();
            EXPECT_FALSE(lastMessage().contains(backup)) << lastMessage().toStdString();
            EXPECT_EQ(readAll(vhosts()), failing);
            ASSERT_TRUE(QFile::remove(backup));
            ASSERT_TRUE(LHTestSupport::writeFile(vhosts(), oldVhosts));
            ASSERT_TRUE(QFile::remove(journal() + QStringLiteral(".unreadable")));
        }
        expectOutsideUntouched();
        expectNothingReadIn();
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(m_stack.httpPort()); }, kLong));
        EXPECT_EQ(leftoversIn(root()), QStringList());
    }
}

enum class Met { LinkedTarget, FifoTarget, NewFileHardLink, NewFileSymbolicLink, LinkedLock, LinkedScratchList };

struct MetCase {
    const char* name;
    Met met;
    const char* step;     // the pause at which the swap is made; none: in place before the change
    const char* refusal;  // the message's key; none: the change is made
};

// What a change meets in the stack that it did not make: a target that is a link or a FIFO is never
// read (nor waited on), a link swapped in for the new file beside the target is never renamed over
// it, and a link at the lock's or the scratch list's name is never written through. The files are
// as the message says, Apache is left alone when nothing changed, nothing outside the stack is read
// into it or written, and no backup holds bytes from outside.
TEST_F(LHConfigurationTrustStackTest, AChangeTouchesOnlyWhatItMade)
{
    const MetCase cases[] = {{"a target that is a symbolic link outside", Met::LinkedTarget, nullptr, "wizard.failed.backup"},
                             {"a target that is a FIFO", Met::FifoTarget, nullptr, "wizard.failed.backup"},
                             {"the new file swapped for a hard link", Met::NewFileHardLink, "install-0", "wizard.failed.copy.untouched"},
                             {"the new file swapped for a symbolic link", Met::NewFileSymbolicLink, "install-0", "wizard.failed.copy.untouched"},
                             {"the lock's name a link outside", Met::LinkedLock, nullptr, nullptr},
                             {"the scratch list's name a link outside", Met::LinkedScratchList, nullptr, nullptr}};
    const QString extra = path(QStringLiteral("etc/extra"));
    const QString outsideName = emptyOutside() + QStringLiteral("/made");
    for (const MetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray oldVhosts = readAll(vhosts());
        const QByteArray newVhosts = oldVhosts + "\n# met\n";
        const qint64 pidBefore = apachePid();
        const QMap<QString, QByteArray> backupsBefore = backupsIn(root());
        m_messages.clear();
        switch (c.met) {
        case Met::LinkedTarget:
            ASSERT_TRUE(swapForSentinel(vhosts(), false));
            break;
        case Met::FifoTarget:
            ASSERT_TRUE(QFile::remove(vhosts()));
            ASSERT_EQ(::mkfifo(QFile::encodeName(vhosts()).constData(), 0644), 0);
            break;
        case Met::LinkedLock:
            QFile::remove(norbaDirOf(root()) + QStringLiteral("/change.lock"));
            ASSERT_TRUE(QFile::link(outsideName, norbaDirOf(root()) + QStringLiteral("/change.lock")));
            break;
        case Met::LinkedScratchList:
            QFile::remove(norbaDirOf(root()) + QStringLiteral("/change.scratch"));
            ASSERT_TRUE(QFile::link(outsideName, norbaDirOf(root()) + QStringLiteral("/change.scratch")));
            break;
        case Met::NewFileHardLink:
        case Met::NewFileSymbolicLink:
            break;
        }
        std::optional<bool> done;
        if (c.step) {
            ASSERT_NO_FATAL_FAILURE(holdAChangeAt(root(), QString::fromLatin1(c.step), {{vhosts(), newVhosts}}, done));
            const QStringList made = QDir(extra).entryList({QStringLiteral(".norba-new.*")}, QDir::Files | QDir::Hidden | QDir::System);
            ASSERT_EQ(made.size(), 1) << "the new file is written, not yet renamed";
            ASSERT_TRUE(swapForSentinel(extra + QLatin1Char('/') + made.first(), c.met == Met::NewFileHardLink));
            resumeIn(root());
            ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong));
        } else {
            done = replace({{vhosts(), newVhosts}});
        }

        EXPECT_EQ(done, c.refusal == nullptr) << lastMessage().toStdString();
        if (c.refusal) {
            EXPECT_EQ(lastMessage(), LHLocalized(QString::fromLatin1(c.refusal)));
            EXPECT_EQ(apachePid(), pidBefore) << "nothing changed: no restart";
        }
        switch (c.met) {
        case Met::LinkedTarget:
            EXPECT_TRUE(QFileInfo(vhosts()).isSymLink()) << "left as it is";
            break;
        case Met::FifoTarget:
            EXPECT_FALSE(QFileInfo(vhosts()).isFile()) << "left as it is";
            break;
        case Met::NewFileHardLink:
        case Met::NewFileSymbolicLink:
            EXPECT_FALSE(QFileInfo(vhosts()).isSymLink());
            EXPECT_EQ(readAll(vhosts()), oldVhosts);
            break;
        case Met::LinkedLock:
        case Met::LinkedScratchList:
            EXPECT_EQ(readAll(vhosts()), newVhosts);
            break;
        }
        // The backups this change made are copies of the target as it was, none of the sentinel.
        for (auto [file, bytes] : backupsIn(root()).asKeyValueRange()) {
            if (!backupsBefore.contains(file)) {
                EXPECT_EQ(bytes, oldVhosts) << file.toStdString();
            }
        }
        expectOutsideUntouched();
        EXPECT_FALSE(QFileInfo::exists(journal()));
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(m_stack.httpPort()); }, kLong));

        // Back as it was, for the next case (the test's own link gone before the stack is read).
        if (c.met == Met::LinkedTarget || c.met == Met::FifoTarget) {
            ASSERT_TRUE(QFile::remove(vhosts()));
            ASSERT_TRUE(LHTestSupport::writeFile(vhosts(), oldVhosts));
        } else if (c.refusal == nullptr) {
            EXPECT_EQ(replace({{vhosts(), oldVhosts}}), true) << lastMessage().toStdString();
        }
        EXPECT_EQ(leftoversIn(root()), QStringList());
        expectNothingReadIn();
        expectOutsideUntouched();
    }
}

enum class Untrusted { HardLinkedBackup, JournalLinkedToAFolder, SetAsideLinkedToAFolder, LinkedStackFolder };

struct UntrustedCase {
    const char* name;
    Untrusted what;
};

// A journal that names what the scripts did not make, or whose name is a link, is set aside at the
// next start: no file is put back from it, Apache is left alone, the message names only sound
// backups, nothing outside the stack is read in, and nothing is written into a folder outside.
TEST_F(LHConfigurationTrustStackTest, ARecoveryTrustsNoJournalBuiltOnLinks)
{
    const UntrustedCase cases[] = {{"a backup with a second name outside", Untrusted::HardLinkedBackup},
                                   {"a journal's name linked to a folder", Untrusted::JournalLinkedToAFolder},
                                   {"a set-aside journal's name linked to a folder", Untrusted::SetAsideLinkedToAFolder},
                                   {"a stack folder linked outside", Untrusted::LinkedStackFolder}};
    const QString setAside = journal() + QStringLiteral(".unreadable");
    const QString crtFolder = path(QStringLiteral("etc/ssl.crt"));
    const QString keptCrtFolder = m_outside.filePath(QStringLiteral("ssl.crt.kept"));
    const QString linkedCrtFolder = m_outside.filePath(QStringLiteral("ssl.crt"));
    for (const UntrustedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray oldVhosts = readAll(vhosts());
        const QByteArray changed = oldVhosts + "\n# changed by a change cut short\n";
        const QString stamp = QStringLiteral(".norba-20250101-000000.bak");
        m_messages.clear();
        QFile::remove(setAside);
        QMap<QString, QByteArray> linkedBefore;
        QString named;  // the target and backup a trusting recovery would have used
        switch (c.what) {
        case Untrusted::HardLinkedBackup:
            named = vhosts() + stamp;
            ASSERT_EQ(::link(QFile::encodeName(sentinel()).constData(), QFile::encodeName(named).constData()), 0);
            ASSERT_TRUE(LHTestSupport::writeFile(journal(), QFile::encodeName(QStringLiteral("norba-change-journal 2 1\n%1\n%2\n").arg(vhosts(), named))));
            ASSERT_TRUE(LHTestSupport::writeFile(vhosts(), changed));
            break;
        case Untrusted::JournalLinkedToAFolder:
            ASSERT_TRUE(QFile::link(emptyOutside(), journal()));
            break;
        case Untrusted::SetAsideLinkedToAFolder:
            ASSERT_TRUE(LHTestSupport::writeFile(journal(), "not a journal\n"));
            ASSERT_TRUE(QFile::link(emptyOutside(), setAside));
            break;
        case Untrusted::LinkedStackFolder: {
            // The certificate's folder a link to one outside that holds a certificate and a backup.
            const QString crt = QStringLiteral("etc/ssl.crt/server.crt");
            ASSERT_TRUE(QDir().rename(crtFolder, keptCrtFolder));
            ASSERT_TRUE(QDir().mkpath(linkedCrtFolder));
            ASSERT_TRUE(LHTestSupport::writeFile(linkedCrtFolder + QStringLiteral("/server.crt"), "outside certificate\n"));
            ASSERT_TRUE(LHTestSupport::writeFile(linkedCrtFolder + QStringLiteral("/server.crt") + stamp, kSentinel));
            ASSERT_TRUE(QFile::link(linkedCrtFolder, crtFolder));
            for (const QFileInfo& f : QDir(linkedCrtFolder).entryInfoList(QDir::Files | QDir::Hidden))
                linkedBefore.insert(f.fileName(), readAll(f.filePath()));
            named = path(crt) + stamp;
            ASSERT_TRUE(LHTestSupport::writeFile(journal(), QFile::encodeName(QStringLiteral("norba-change-journal 2 1\n%1\n%2\n").arg(path(crt), named))));
            break;
        }
        }
        const qint64 pidBefore = apachePid();
        const QByteArray vhostsBefore = readAll(vhosts());

        EXPECT_EQ(recover(), false) << lastMessage().toStdString();
        const QString message = lastMessage();
        EXPECT_TRUE(saysJournalUnreadable(message)) << message.toStdString();
        if (!named.isEmpty()) {
            EXPECT_FALSE(message.contains(named)) << "not named for copying: " << message.toStdString();
        }
        EXPECT_FALSE(message.contains(m_outside.path())) << message.toStdString();
        EXPECT_EQ(readAll(vhosts()), vhostsBefore) << "nothing put back";
        EXPECT_EQ(apachePid(), pidBefore) << "Apache left alone";
        EXPECT_TRUE(serves(m_stack.httpPort()));
        EXPECT_FALSE(QFileInfo::exists(journal()) || QFileInfo(journal()).isSymLink()) << "set aside";
        EXPECT_TRUE(QFileInfo::exists(setAside) || QFileInfo(setAside).isSymLink());
        expectOutsideUntouched();
        expectNothingReadIn();

        // Back as they were, for the next case.
        switch (c.what) {
        case Untrusted::HardLinkedBackup:
            ASSERT_TRUE(QFile::remove(named));
            ASSERT_TRUE(LHTestSupport::writeFile(vhosts(), oldVhosts));
            break;
        case Untrusted::JournalLinkedToAFolder:
        case Untrusted::SetAsideLinkedToAFolder:
            break;
        case Untrusted::LinkedStackFolder: {
            QMap<QString, QByteArray> linkedAfter;
            for (const QFileInfo& f : QDir(linkedCrtFolder).entryInfoList(QDir::Files | QDir::Hidden))
                linkedAfter.insert(f.fileName(), readAll(f.filePath()));
            EXPECT_EQ(linkedAfter, linkedBefore) << "nothing written outside";
            ASSERT_TRUE(QFile::remove(crtFolder));
            ASSERT_TRUE(QDir().rename(keptCrtFolder, crtFolder));
            break;
        }
        }
        QFile::remove(setAside);
        ASSERT_FALSE(QFileInfo::exists(setAside) || QFileInfo(setAside).isSymLink());
        EXPECT_EQ(leftoversIn(root()), QStringList());
        // The next change runs, and its journal is a file of the stack.
        EXPECT_EQ(replace({{vhosts(), oldVhosts + "\n# next\n"}}), true) << lastMessage().toStdString();
        EXPECT_EQ(replace({{vhosts(), oldVhosts}}), true) << lastMessage().toStdString();
        expectOutsideUntouched();
    }
}

// A recovery killed while it installs a file leaves a new file beside it; its shell, killed with
// its whole group, stays a zombie whose parent never reaps it. The next start removes that file and
// puts the change back.
TEST_F(LHConfigurationTrustStackTest, AKilledRecoveryLeavesNothingForTheNextStartWhileItIsAZombie)
{
    const QByteArray oldVhosts = readAll(vhosts());
    const QByteArray oldSsl = readAll(ssl());
    ASSERT_TRUE(killedAt(QStringLiteral("configtest"), {{vhosts(), oldVhosts + "\n# cut short\n"}}));
    ASSERT_NE(readAll(vhosts()), oldVhosts);

    ASSERT_TRUE(pauseAt(root(), QStringLiteral("restore-install")));
    QProcess parent;  // starts the recovery in a session of its own and never reaps it
    parent.setProcessChannelMode(QProcess::MergedChannels);
    parent.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("setsid /bin/sh -c \"$1\" & echo $!; exec sleep 600"),
                                             QStringLiteral("norba"), LHRootChangeRecoveryScript()});
    ASSERT_TRUE(parent.waitForReadyRead(kLong));
    const qint64 recovery = parent.readLine().trimmed().toLongLong();
    ASSERT_GT(recovery, 1);
    ASSERT_TRUE(LHTestSupport::waitUntil([this] { return pausedIn(root()); }, kLong));
    const QStringList made = QDir(path(QStringLiteral("etc/extra"))).entryList({QStringLiteral(".norba-new.*")}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(made.size(), 1) << "the new file is written, not yet renamed";
    ASSERT_EQ(::kill(-static_cast<pid_t>(recovery), SIGKILL), 0);
    ASSERT_TRUE(LHTestSupport::waitUntil([&] {
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(recovery));
        return stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
    }, kLong));
    resumeIn(root());

    m_messages.clear();
    EXPECT_EQ(recover(), true) << lastMessage().toStdString();
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.recovered")));
    EXPECT_EQ(readAll(vhosts()), oldVhosts);
    EXPECT_EQ(readAll(ssl()), oldSsl);
    EXPECT_EQ(leftoversIn(root()), QStringList());
    EXPECT_FALSE(LHRootChangeNeedsRecovery());
    EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(m_stack.httpPort()); }, kLong));

    parent.kill();
    parent.waitForFinished(kLong);
}

}  // namespace
