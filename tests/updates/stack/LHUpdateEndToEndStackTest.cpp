// Stack updates end to end against a real demo stack, as root: the publisher's signed updates on the
// loopback test server are downloaded, installed by the driver through the privileged runner (the
// stack's own engine), and Apache and MySQL run again. Faults: an engine killed in the middle of
// applying, and a failure on the second archive of two. Needs root, as on CI.

#include "LHTestHttpsServer.h"
#include "foundation/LHPaths.h"
#include "platform/LHDefaults.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHStackFiles.h"
#include "stack/actions/LHActions.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUpdateDownloader.h"
#include "updates/stack/LHUpdateFeed.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "updates/stack/LHUpdateRestore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

#include <gtest/gtest.h>

using LHTestSupport::writeFile;

namespace {

// Every wait in this file (downloads, installs, servers coming up) uses the demo stack's patient
// wait, not a number of its own.
constexpr int kLong = LHDemoStack::kPatientWaitMs;

// Whether a process runs the stack's program `relative` (bin/httpd, sbin/mysqld).
bool runs(const QString& root, const QString& relative)
{
    // The kernel reports an executable as its absolute path, so `root` must be spelled as the
    // kernel spells it (no trailing slash, no linked folder on the way) or no process ever
    // matches.
    const QString program = root + QLatin1Char('/') + relative;
    for (const qint64 pid : LHDemoStack::processesUnder(root)) {
        // For a process that has already ended, or whose link cannot be read, the target comes
        // back empty and never equals `program`.
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (exe == program)
            return true;
    }
    return false;
}

// True only when a plain HTTP/1.0 request to the loopback address gets a 200 status line back; a
// redirect, an error status or silence all count as not serving.
bool serves(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A refused or unanswered port fails after at most five seconds.
    if (!socket.waitForConnected(5000))
        return false;
    socket.write("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    // Collects the answer until the server closes the connection (HTTP/1.0 asks it to) or five
    // seconds pass without new bytes.
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // Either protocol version may open the status line, since the request is HTTP/1.0 but Apache
    // answers with its own version.
    return answer.startsWith("HTTP/1.1 200") || answer.startsWith("HTTP/1.0 200");
}

// The engine's processes (a python program running bin/norba-update of `root`).
QList<qint64> enginePids(const QString& root)
{
    QList<qint64> pids;
    // Compared with whole argument words, so a python process whose arguments include exactly this
    // path matches, and one running another stack's engine does not.
    const QByteArray engine = (root + QStringLiteral("/bin/norba-update")).toUtf8();
    // Non-numeric entries such as "self" fail the number check below and are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // The command line is NUL-separated, so splitting on '\0' yields the process's argument
        // words one by one.
        if (number && readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0').contains(engine))
            pids.append(pid);
    }
    return pids;
}

// Runs on the shared demo stack: SetUp points paths, the update server URL and the update key at
// it, and each test publishes to the loopback server's site folder, downloads, then installs
// through LHUpdateInstaller.
class LHUpdateEndToEndStackTest : public LHSharedDemoStackTest {
protected:
    void SetUp() override
    {
        LHSharedDemoStackTest::SetUp();
        // Without a stack SetUp stops here; each test checks stackReady() again and returns
        // without asserting.
        if (!stackReady())
            return;
        ASSERT_TRUE(m_server.isListening());
        // Set before any LHPaths path is asked for below, so the update key and version file are
        // this stack's.
        LHPaths::setRootCandidatesForTesting({root()});
        LHDefaults::standard().setValue(LHUpdateServerURLKey, m_server.updatesURL());
        // Empties the download folder, so the chain test's final emptiness check sees only what
        // its own install left.
        QDir(LHUpdateDownloader::defaultFolder().toLocalFile()).removeRecursively();
        // Makes a fresh key pair in m_work/keys: publish() signs with update-signing.key and the
        // stack trusts update-key.pem.
        ASSERT_EQ(LHRunPublisher({"keygen", m_work.filePath("keys")}), 0);
        ASSERT_TRUE(writeFile(LHPaths::updateKeyPath(), readAll(m_work.filePath("keys/update-key.pem"))));
        // Every test starts at 9.26.13: chain() and the first published manifest begin there, so a
        // shared stack left at another version fails here rather than mid-test.
        ASSERT_EQ(readAll(LHPaths::stackVersionPath()), "9.26.13\n");
        m_server.serveFolder(site());
        QString output;
        // Each test begins with Apache and MySQL running, which the pid and bothRunAndServe checks
        // rely on.
        ASSERT_TRUE(m_stack.control(QStringLiteral("start"), &output)) << output.toStdString();
        LHUpdateRestore::shared().resetForTesting();
    }
    void TearDown() override
    {
        // Left behind by a test cut short while paused, these files would make the next engine run
        // stop at the same step.
        QFile::remove(path("etc/norba/pause-at"));
        QFile::remove(path("etc/norba/paused"));
        // The killed-engine test's sheet runner captures that test's locals by reference; clearing
        // it keeps later calls from reaching a finished stack frame.
        LHUpdateRestore::shared().setSheetRunner({});
        LHUpdateRestore::shared().resetForTesting();
        LHDefaults::standard().remove(LHUpdateServerURLKey);
        LHPaths::setRootCandidatesForTesting({});
    }

    const QString& root() const { return m_stack.root(); }
    QString path(const QString& relative) const { return root() + QLatin1Char('/') + relative; }
    QString site() const { return m_work.filePath(QStringLiteral("site")); }

    // Publishes FROM -> TO from a folder of files (paths relative to the stack root).
    void publish(const char* from, const char* to, const QMap<QString, QByteArray>& files)
    {
        // One content folder per target version, e.g. content-9.26.14 and content-9.27.0, so two
        // publishes in one test never mix files.
        const QString source = m_work.filePath(QStringLiteral("content-%1").arg(QString::fromLatin1(to)));
        for (auto it = files.begin(); it != files.end(); ++it)
            ASSERT_TRUE(writeFile(source + QLatin1Char('/') + it.key(), it.value()));
        // The publisher writes the signed archive and the feed into site(), which m_server serves;
        // a nonzero exit fails the test at once.
        ASSERT_EQ(LHRunPublisher({"stack", site(), m_work.filePath("keys/update-signing.key"), m_server.updatesURL(),
                                  from, to, source}),
                  0);
    }
    // Reads the feed and its signature straight from the site folder, verifies them with the
    // stack's update key, and keeps the steps leading on from 9.26.13; two publishes give two
    // steps, a feed that does not verify gives an empty list.
    QVariantList chain() const
    {
        const QByteArray feed = readAll(site() + QStringLiteral("/updates/feed.json"));
        const auto steps = LHUpdateFeed::updatesInFeed(feed, readAll(site() + QStringLiteral("/updates/feed.json.sig")),
                                                       LHUpdateFeed::publicKeyPEMAtPath(LHPaths::updateKeyPath()));
        return steps ? LHUpdateFeed::chainFrom(QStringLiteral("9.26.13"), *steps) : QVariantList();
    }
    QList<QUrl> download()
    {
        LHUpdateDownloader downloader;
        std::optional<QList<QUrl>> archives;
        downloader.download(chain(), QUrl(), nullptr, [&](const QList<QUrl>& got, const std::optional<LHError>& error) {
            EXPECT_FALSE(error.has_value()) << (error ? error->description.toStdString() : std::string());
            archives = got;
        });
        // If the callback never comes within kLong, the empty list returned makes the callers'
        // size assertions fail.
        LHTestSupport::waitUntil([&] { return archives.has_value(); }, kLong);
        return archives.value_or(QList<QUrl>());
    }
    struct Outcome {
        int code = -1;
        QString message;
    };
    // Answers nothing when the installer has not reported within kLong, which callers catch with
    // ASSERT_TRUE(result).
    std::optional<Outcome> install(LHUpdateInstaller& installer, const QList<QUrl>& archives, QStringList* phases)
    {
        std::optional<Outcome> result;
        // `phases` is captured as a pointer, so the caller's list must outlive the wait below;
        // each caller passes a local that does.
        installer.install(archives, [phases](const QString& phase) { phases->append(phase); },
                          [&](int code, const QString& message) { result = Outcome{code, message}; });
        LHTestSupport::waitUntil([&] { return result.has_value(); }, kLong);
        return result;
    }
    // The stack's files an update may touch, with their bytes.
    QMap<QString, QByteArray> files() const
    {
        QMap<QString, QByteArray> all;
        for (const QString& folder : {QStringLiteral("www"), QStringLiteral("etc")}) {
            // Keys are absolute paths, so two maps compare equal only when the same files hold the
            // same bytes.
            QDirIterator it(path(folder), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                // The substring test drops every path holding /etc/norba/update, such as
                // etc/norba/update-key.pem, so before/after comparisons look only at the rest of
                // www and etc.
                if (!file.contains(QLatin1String("/etc/norba/update")))
                    all.insert(file, readAll(file));
            }
        }
        return all;
    }
    // Polls until both server programs of this stack run and the HTTP port answers 200, or kLong
    // passes.
    bool bothRunAndServe() const
    {
        return LHTestSupport::waitUntil(
            [&] { return runs(root(), QStringLiteral("bin/httpd")) && runs(root(), QStringLiteral("sbin/mysqld")) &&
                         serves(m_stack.httpPort()); },
            kLong);
    }

    // Holds the keys, the served site and the content folders for the fixture's lifetime.
    QTemporaryDir m_work;
    LHTestHttpsServer m_server;
};

// The phases of a chain of `archives` runs as the watch saw them: known words, never the same one
// twice in a row, and going back in the order only where the next archive begins (a short phase
// may pass between two looks at the file).
bool inOrderWithoutRepeats(const QStringList& phases, int archives)
{
    // Walks the list counting each step that goes back or stays put (<=, so "apply apply" counts).
    // Example for two archives: verify backup apply restart done verify apply restart done has one
    // drop (done to verify), and 1 <= 2 - 1 holds. A word outside the list, such as rollback,
    // fails at once.
    static const QStringList order = {"verify", "backup", "apply", "restart", "done"};
    int restarts = 0;
    for (qsizetype i = 0; i < phases.size(); ++i) {
        if (!order.contains(phases[i]))
            return false;
        if (i > 0 && order.indexOf(phases[i]) <= order.indexOf(phases[i - 1]))
            ++restarts;
    }
    // An empty list fails; with one archive, any step back fails.
    return !phases.isEmpty() && restarts <= archives - 1;
}

TEST_F(LHUpdateEndToEndStackTest, AChainOfTwoUpdatesIsDownloadedInstalledAndTheServersRunAgain)
{
    if (!stackReady())
        return;
    // Only the first archive changes index.html, so finding "updated index" at the end shows the
    // first update survived the second.
    publish("9.26.13", "9.26.14", {{"www/update.html", "one"}, {"www/index.html", "updated index"}});
    publish("9.26.14", "9.27.0", {{"www/update.html", "two"}});
    ASSERT_EQ(chain().size(), 2);
    const QList<QUrl> archives = download();
    ASSERT_EQ(archives.size(), 2);
    // Apache's pid before the install, compared afterwards to show it was restarted.
    const qint64 apacheBefore = readAll(path("logs/httpd.pid")).trimmed().toLongLong();

    LHUpdateInstaller installer;
    QStringList phases;
    const auto result = install(installer, archives, &phases);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, 0) << result->message.toStdString();
    EXPECT_TRUE(phases.contains(QStringLiteral("apply"))) << phases.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(result->message, QString());
    EXPECT_EQ(installer.appliedVersion(), QStringLiteral("9.27.0"));
    EXPECT_TRUE(inOrderWithoutRepeats(phases, 2)) << phases.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(phases.last(), QStringLiteral("done"));
    EXPECT_EQ(readAll(LHPaths::stackVersionPath()), "9.27.0\n");
    EXPECT_EQ(readAll(path("www/update.html")), "two");
    EXPECT_EQ(readAll(path("www/index.html")), "updated index");
    // A null answer means no record of an unfinished update was left behind.
    EXPECT_TRUE(LHUpdateInstaller::interruptedUpdate().isNull());
    EXPECT_TRUE(bothRunAndServe());
    EXPECT_NE(readAll(path("logs/httpd.pid")).trimmed().toLongLong(), apacheBefore) << "Apache was restarted";
    // The downloaded archives must be gone from the download folder once installed.
    EXPECT_TRUE(QDir(LHUpdateDownloader::defaultFolder().toLocalFile())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
}

TEST_F(LHUpdateEndToEndStackTest, AFailureOnTheSecondArchiveKeepsTheFirstAndPutsTheSecondBack)
{
    if (!stackReady())
        return;
    publish("9.26.13", "9.26.14", {{"www/update.html", "one"}});
    // Apache cannot start with this configuration: the engine undoes the second update.
    publish("9.26.14", "9.27.0", {{"www/update.html", "two"}, {"etc/httpd.conf", "NotADirective on\n"}});
    const QList<QUrl> archives = download();
    ASSERT_EQ(archives.size(), 2);
    // Taken before the install: the first update leaves httpd.conf alone, so after the second is
    // undone it must match these bytes.
    const QByteArray configuration = readAll(path("etc/httpd.conf"));

    LHUpdateInstaller installer;
    QStringList phases;
    const auto result = install(installer, archives, &phases);
    ASSERT_TRUE(result);
    // Here code 1 goes with the first archive kept and the second undone, as the message checks
    // below spell out.
    EXPECT_EQ(result->code, 1) << result->message.toStdString();
    EXPECT_TRUE(result->message.startsWith(QStringLiteral("Updated to 9.26.14; the update to 9.27.0 failed and was undone: ")))
        << result->message.toStdString();
    EXPECT_TRUE(result->message.contains(QStringLiteral("put back as it was"))) << result->message.toStdString();
    EXPECT_EQ(installer.appliedVersion(), QStringLiteral("9.26.14"));
    EXPECT_TRUE(phases.contains(QStringLiteral("rollback"))) << phases.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(readAll(LHPaths::stackVersionPath()), "9.26.14\n");
    EXPECT_EQ(readAll(path("www/update.html")), "one");
    EXPECT_EQ(readAll(path("etc/httpd.conf")), configuration);
    EXPECT_TRUE(LHUpdateInstaller::interruptedUpdate().isNull());
    EXPECT_TRUE(bothRunAndServe());
}

TEST_F(LHUpdateEndToEndStackTest, AnArchiveChangedAfterItsDownloadIsRefusedAndTheStackKeepsRunning)
{
    if (!stackReady())
        return;
    publish("9.26.13", "9.26.14", {{"www/index.html", "updated index"}});
    const QList<QUrl> archives = download();
    ASSERT_EQ(archives.size(), 1);
    const QMap<QString, QByteArray> before = files();
    const qint64 apache = readAll(path("logs/httpd.pid")).trimmed().toLongLong();
    // Changed in the download folder between the download's checks and the install.
    QFile archive(archives[0].toLocalFile());
    ASSERT_TRUE(archive.open(QIODevice::ReadWrite));
    // Overwrites eight bytes in place without changing the size, so only the signature check can
    // tell the archive changed.
    archive.seek(archive.size() / 2);
    archive.write("tampered");
    archive.close();

    LHUpdateInstaller installer;
    QStringList phases;
    const auto result = install(installer, archives, &phases);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, 3) << result->message.toStdString();
    EXPECT_TRUE(result->message.contains(QStringLiteral("signature does not verify"))) << result->message.toStdString();
    EXPECT_TRUE(installer.appliedVersion().isNull());
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(LHUpdateInstaller::interruptedUpdate().isNull());
    // An unchanged pid shows the refusal came before the servers were stopped.
    EXPECT_EQ(readAll(path("logs/httpd.pid")).trimmed().toLongLong(), apache) << "Apache was never stopped";
    EXPECT_TRUE(bothRunAndServe());
}

TEST_F(LHUpdateEndToEndStackTest, AnEngineKilledWhileApplyingIsRefusedStartsAndRestoredByteForByte)
{
    if (!stackReady())
        return;
    publish("9.26.13", "9.26.14",
            {{"www/index.html", "updated index"}, {"www/new/page.html", "new"}, {"etc/extra/httpd-vhosts.conf", "# new\n"}});
    const QList<QUrl> archives = download();
    ASSERT_EQ(archives.size(), 1);
    const QMap<QString, QByteArray> before = files();

    // Entries in name order: etc, etc/extra, etc/extra/httpd-vhosts.conf, www, www/index.html...:
    // stopped with the first file written.
    ASSERT_TRUE(writeFile(path("etc/norba/pause-at"), "apply-5"));
    LHUpdateInstaller installer;
    QStringList phases;
    std::optional<Outcome> result;
    installer.install(archives, [&](const QString& phase) { phases.append(phase); },
                      [&](int code, const QString& message) { result = Outcome{code, message}; });
    // The paused file shows the engine waits at its step, with some of the new files already
    // written.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return QFileInfo::exists(path("etc/norba/paused")); }, kLong));
    // Kills every process running this stack's engine, as a crash in the middle of applying would
    // end it.
    for (const qint64 pid : enginePids(root()))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return result.has_value(); }, kLong));
    // Removed once the engine is dead, so the restore run later does not stop at the same step.
    QFile::remove(path("etc/norba/pause-at"));
    QFile::remove(path("etc/norba/paused"));
    EXPECT_EQ(result->code, 2) << result->message.toStdString();
    // The interrupted record holds the from and to versions, separated by a space.
    EXPECT_EQ(LHUpdateInstaller::interruptedUpdate(), QStringLiteral("9.26.13 9.26.14"));
    EXPECT_NE(files(), before) << "cut short in the middle of applying";
    EXPECT_FALSE(runs(root(), QStringLiteral("bin/httpd"))) << "the servers were stopped for the update";

    // Starting the stack is refused with the restore offer, and nothing runs.
    auto monitor = LHQuietMonitor();
    LHCommandObjectScope scope(*monitor);
    // Both hooks route starting through LHUpdateRestore, so startAll meets the interrupted-update
    // refusal.
    LHActions::shared().hooks().actionStartsServices = [](const QString& word) {
        return LHUpdateRestore::actionStartsServices(word);
    };
    LHActions::shared().hooks().refuseStartIfInterrupted = [] { return LHUpdateRestore::shared().refuseStartIfInterrupted(); };
    QList<LHAlertContent> sheets;
    std::function<void(int)> done;
    // Captures each alert instead of showing it and keeps its answer callback in `done`, so the
    // test answers the sheets itself.
    LHUpdateRestore::shared().setSheetRunner([&](const LHAlertContent& content, std::function<void(int)> answer) {
        sheets.append(content);
        done = std::move(answer);
    });
    int relaunches = 0;
    // Counts relaunches instead of relaunching the program.
    LHUpdateRestore::shared().setRelaunch([&] { ++relaunches; });
    LHActions::shared().startAll();
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets[0].title, LHLocalized(QStringLiteral("update.interrupted.title")));
    EXPECT_FALSE(runs(root(), QStringLiteral("bin/httpd")));

    // Restore: the engine's rollback through the privileged runner.
    std::exchange(done, nullptr)(0);
    // The second sheet reports the restore's result once the engine's rollback has finished.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return sheets.size() == 2; }, kLong));
    EXPECT_EQ(sheets[1].title,
              LHLocalizedFormat(QStringLiteral("update.interrupted.result.rolledBack"), {QStringLiteral("9.26.13")}))
        << sheets[1].title.toStdString() << " / " << sheets[1].informativeText.toStdString();
    // Answering the result sheet triggers exactly one relaunch.
    std::exchange(done, nullptr)(0);
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(files(), before) << "every file back byte for byte";
    EXPECT_EQ(readAll(LHPaths::stackVersionPath()), "9.26.13\n");
    EXPECT_TRUE(LHUpdateInstaller::interruptedUpdate().isNull());
    EXPECT_TRUE(bothRunAndServe()) << "the servers that ran before the update run again";
}

}  // namespace
