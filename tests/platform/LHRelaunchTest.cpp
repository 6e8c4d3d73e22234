#include "platform/LHLog.h"
#include "platform/LHRelaunch.h"
#include "testmain/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cerrno>

#include <signal.h>
#include <unistd.h>

namespace {

using LHTestSupport::waitUntil;

// The process state as /proc shows it: 'Z' for a zombie, 0 when it is gone.
char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() ? text.at(close + 2) : 0;
}

bool hasEnded(pid_t pid)
{
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

QMap<QString, QString> readReport(const QString& path)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

// The helper as the "old" instance, with the report file its relaunched self writes.
class Relaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        report = dir.filePath(QStringLiteral("report"));
    }
    QTemporaryDir dir;
    QString report;
    QProcess old;
};

// Starts the helper as the "old" instance; answers the pid of the waiting shell it started.
pid_t startOldInstance(QProcess& old, const QString& report, int attempts)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NORBA_RELAUNCH_ROLE"), QStringLiteral("old"));
    env.insert(QStringLiteral("NORBA_RELAUNCH_REPORT"), report);
    env.insert(QStringLiteral("NORBA_RELAUNCH_ATTEMPTS"), QString::number(attempts));
    old.setProcessEnvironment(env);
    old.start(QStringLiteral(NORBA_RELAUNCH_CHILD), {});
    if (!old.waitForStarted(30000) || !old.waitForReadyRead(30000))
        return -1;
    return static_cast<pid_t>(old.readLine().trimmed().toLong());
}

// The real thing: the new instance starts only once the old process is gone, in a session of its
// own, with default signals, an empty mask and nothing open but /dev/null on the standard three.
TEST_F(Relaunch, TheNewInstanceStartsCleanOnlyAfterTheOldOneHasGone)
{
    const pid_t shell = startOldInstance(old, report, 600);
    ASSERT_GT(shell, 0);

    // While the old instance lives, the shell waits and nothing new has started.
    ASSERT_TRUE(waitUntil([&] { return processState(shell) == 'S' || processState(shell) == 'R'; }, 5000));
    EXPECT_FALSE(waitUntil([&] { return QFile::exists(report); }, 400));
    EXPECT_FALSE(hasEnded(shell));

    old.closeWriteChannel();
    ASSERT_TRUE(old.waitForFinished(30000));
    ASSERT_EQ(old.exitCode(), 0);

    ASSERT_TRUE(waitUntil([&] { return QFile::exists(report); }, 60000));
    const QMap<QString, QString> values = readReport(report);
    EXPECT_EQ(values.value(QStringLiteral("pid")).toLong(), static_cast<long>(shell)) << "the shell replaced itself";
    EXPECT_EQ(values.value(QStringLiteral("oldGone")), QStringLiteral("1"));
    EXPECT_EQ(values.value(QStringLiteral("sessionLeader")), QStringLiteral("1"));
    EXPECT_EQ(values.value(QStringLiteral("notDefault")), QString());
    EXPECT_EQ(values.value(QStringLiteral("blocked")), QString());
    EXPECT_EQ(values.value(QStringLiteral("fds")), QStringLiteral("0,1,2,"));
    EXPECT_EQ(values.value(QStringLiteral("std0")), QStringLiteral("/dev/null r"));
    EXPECT_EQ(values.value(QStringLiteral("std1")), QStringLiteral("/dev/null w"));
    EXPECT_EQ(values.value(QStringLiteral("std2")), QStringLiteral("/dev/null w"));
}

// An old instance that is still there when the shell gives up (a refused quit) is left alone: the
// shell ends without starting anything.
TEST_F(Relaunch, AnOldInstanceThatStaysMeansNoNewInstance)
{
    const pid_t shell = startOldInstance(old, report, 4);
    ASSERT_GT(shell, 0);
    ASSERT_TRUE(waitUntil([&] { return hasEnded(shell); }, 30000));
    old.closeWriteChannel();
    ASSERT_TRUE(old.waitForFinished(30000));
    EXPECT_FALSE(QFile::exists(report));
}

TEST(LHRelaunchTest, TheWaitingScriptWaitsAboutThirtySecondsThenOneMore)
{
    EXPECT_EQ(LHRelaunch::waitingScript(),
              QStringLiteral("i=0; while kill -0 \"$1\" 2>/dev/null; do i=$((i+1)); [ \"$i\" -ge 150 ] && exit 0; "
                             "sleep 0.2; done; sleep 1; exec \"$0\""));
}

class StartNewInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        LHSetDiagnosticSinkForTesting([this](const QString& line) { logged << line; });
        LHRelaunch::setSpawnForTesting([this](const QString& executable, pid_t pid) {
            spawned << executable;
            waitedFor = pid;
            return spawnAnswer;
        });
    }
    void TearDown() override
    {
        LHRelaunch::setSpawnForTesting({});
        LHRelaunch::setCapturedExecutableForTesting({});
        LHSetDiagnosticSinkForTesting({});
    }
    QStringList logged;
    QStringList spawned;
    pid_t waitedFor = 0;
    pid_t spawnAnswer = 4242;
};

// Only an executable file is started again; anything else is refused with the log line, and the
// application stays open.
TEST_F(StartNewInstance, RefusesWhatIsNotAnExecutable)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    LHTestSupport::writeFile(plain, "x");
    for (const QString& path : {QString(), QStringLiteral("relative/NORBA"), plain, dir.path(),
                                dir.filePath(QStringLiteral("missing"))}) {
        logged.clear();
        LHRelaunch::setCapturedExecutableForTesting(path);
        EXPECT_FALSE(LHRelaunch::startNewInstanceAfterExit()) << path.toStdString();
        ASSERT_EQ(logged.size(), 1);
        EXPECT_EQ(logged.first(), QStringLiteral("NORBA: riapertura rifiutata, %1 non e' un'app").arg(path));
    }
    EXPECT_TRUE(spawned.isEmpty());
}

TEST_F(StartNewInstance, StartsTheShellThatWaitsForThisProcess)
{
    LHRelaunch::setCapturedExecutableForTesting(QStringLiteral("/bin/true"));
    EXPECT_TRUE(LHRelaunch::startNewInstanceAfterExit());
    EXPECT_EQ(spawned, QStringList {QStringLiteral("/bin/true")});
    EXPECT_EQ(waitedFor, ::getpid());
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(StartNewInstance, AShellThatDidNotStartIsLogged)
{
    LHRelaunch::setCapturedExecutableForTesting(QStringLiteral("/bin/true"));
    spawnAnswer = -1;
    EXPECT_FALSE(LHRelaunch::startNewInstanceAfterExit());
    EXPECT_EQ(logged, QStringList {QStringLiteral("NORBA: riapertura non lanciata, l'app resta aperta")});
}

TEST(LHRelaunchCaptureTest, TheFirstCaptureIsKept)
{
    LHRelaunch::setCapturedExecutableForTesting({});
    LHRelaunch::captureExecutable();
    const QString first = LHRelaunch::capturedExecutable();
    EXPECT_TRUE(first.startsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(first).isExecutable());
    LHRelaunch::setCapturedExecutableForTesting(QStringLiteral("/bin/true"));
    LHRelaunch::captureExecutable();
    EXPECT_EQ(LHRelaunch::capturedExecutable(), QStringLiteral("/bin/true"));
    LHRelaunch::setCapturedExecutableForTesting({});
}

}  // namespace
