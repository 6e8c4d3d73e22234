#include "testmain/LHDemoStack.h"

#include "platform/LHSpawn.h"
#include "testmain/LHDemoStackFolders.h"
#include "testmain/LHTestPorts.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <cstdlib>
#include <map>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString makeStackScript()
{
    return QStringLiteral(NORBA_SOURCE_DIR "/stackkit/make-stack");
}

// The stack's tools and servers run with the ordinary temporary folder: the servers' own users
// cannot reach the test program's private one.
LHSpawnResult runTool(const QString& program, const QStringList& arguments, const QStringList& extraEnvironment = {})
{
    LHSpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    QStringList environment;
    for (const QString& entry : LHCurrentEnvironment())
        if (!entry.startsWith(QLatin1String("TMPDIR=")))
            environment.append(entry);
    environment.append(QStringLiteral("TMPDIR=/tmp"));
    environment.append(extraEnvironment);
    request.environment = environment;
    return LHSpawnAndWait(request);
}

// Where make-stack keeps one initialised MariaDB data folder for every stack the tests lay out:
// in the build folder, which only its owner can change.
QString mysqlDataCache()
{
    return QStringLiteral(NORBA_BUILD_DIR "/demo-stack-cache/mysql-data");
}

// What a shared stack was made from: stackkit's scripts and the Debian programs it copies. A stack
// made from anything else is made again.
QString stackInputs()
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QStringList scripts{QStringLiteral("make-stack"), QStringLiteral("norba"), QStringLiteral("norba-update")};
    const QDir kit(QStringLiteral(NORBA_SOURCE_DIR "/stackkit"));
    for (const QString& module : QDir(kit.filePath(QStringLiteral("norba_update")))
                                     .entryList({QStringLiteral("*.py")}, QDir::Files, QDir::Name))
        scripts << QStringLiteral("norba_update/") + module;
    for (const QString& script : scripts) {
        QFile file(kit.filePath(script));
        if (file.open(QIODevice::ReadOnly))
            hash.addData(file.readAll());
    }
    for (const char* program : {"/usr/sbin/apache2", "/usr/sbin/mariadbd", "/usr/bin/mariadb", "/usr/bin/mariadb-admin",
                                "/usr/bin/mariadb-dump", "/usr/bin/php"}) {
        const QFileInfo info(QString::fromLatin1(program));
        hash.addData(QStringLiteral("%1 %2 %3\n")
                         .arg(info.absoluteFilePath())
                         .arg(info.size())
                         .arg(info.lastModified().toMSecsSinceEpoch())
                         .toUtf8());
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Copies a stack with `cp -a`, leaving the blocks that hold only zeros unwritten: most of MariaDB's
// data folder (its redo log above all) is zeros, and every test of a pool copies the whole stack.
LHSpawnResult copyStack(const QString& from, const QString& to)
{
    return runTool(QStringLiteral("/bin/cp"),
                   {QStringLiteral("-a"), QStringLiteral("--sparse=always"), QStringLiteral("--"), from, to});
}

bool portIsFree(quint16 port)
{
    QTcpServer server;
    return port != 0 && server.listen(QHostAddress::LocalHost, port);
}

}  // namespace

LHDemoStack::LHDemoStack()
{
    // Under /tmp itself: the servers' users must be able to reach it, which a private folder forbids.
    QByteArray pattern = "/tmp/norba-demo-XXXXXX";
    if (char* made = ::mkdtemp(pattern.data())) {
        m_folder = QString::fromUtf8(made);
        // The servers' own users must be able to reach the stack.
        ::chmod(made, 0755);
        m_root = m_folder + QStringLiteral("/stack");
        // Tells a later run whether this process still uses the stack or was killed before it
        // removed it.
        LHDemoStackFolders::writeMaker(m_folder);
    }
}

LHDemoStack::LHDemoStack(SharedTag, const QString& pool)
    : m_folder(LHDemoStackFolders::sharedFolder(QStringLiteral("/tmp"), LHDemoStackFolders::currentProgram(), pool))
    , m_root(m_folder + QStringLiteral("/stack"))
    , m_shared(true)
{
}

LHDemoStack::~LHDemoStack()
{
    if (m_shared) {
        // The stack stays for the program's next test process; its servers end with this one,
        // unless CTest runs the program (the next test, or the clean-up step, stops them then).
        if (m_lock >= 0) {
            if (qEnvironmentVariableIsEmpty("NORBA_DEMO_STACK_KEEP_SERVERS"))
                stopEverything();
            ::close(m_lock);
        }
        return;
    }
    if (m_folder.isEmpty())
        return;
    stopEverything();
    QDir(m_folder).removeRecursively();
}

QString LHDemoStack::unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root: the demo stack's servers start as root and drop to their own users");
    if (!QFileInfo(makeStackScript()).isFile())
        return QStringLiteral("stackkit/make-stack is missing");
    return {};
}

quint16 LHDemoStack::freePort()
{
    return LHTestPorts::reserve();
}

bool LHDemoStack::make()
{
    if (m_root.isEmpty()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // Three different ports nothing listens on, reserved for this process.
    m_http = LHTestPorts::reserve();
    m_https = LHTestPorts::reserve();
    m_mysql = LHTestPorts::reserve();
    if (m_http == 0 || m_https == 0 || m_mysql == 0) {
        m_error = QStringLiteral("no free ports");
        return false;
    }
    const LHSpawnResult made = runTool(
        QStringLiteral("/bin/bash"),
        {makeStackScript(), m_root, QStringLiteral("--http-port"), QString::number(m_http), QStringLiteral("--https-port"),
         QString::number(m_https), QStringLiteral("--mysql-port"), QString::number(m_mysql)},
        {QStringLiteral("NORBA_MYSQL_DATA_CACHE=") + mysqlDataCache()});
    if (!made.launched || made.status != 0) {
        m_error = QString::fromUtf8(made.output.right(2000));
        return false;
    }
    return true;
}

bool LHDemoStack::control(const QString& word, QString* output) const
{
    const LHSpawnResult ran = runTool(controlScript(), {word});
    if (output)
        *output = QString::fromUtf8(ran.output);
    return ran.launched && ran.status == 0;
}

void LHDemoStack::stopEverything() const
{
    if (m_root.isEmpty())
        return;
    if (QFileInfo(controlScript()).isExecutable())
        control(QStringLiteral("stop"));
    // What the control script left.
    LHDemoStackFolders::endProcessesUnder(m_root);
}

QList<qint64> LHDemoStack::processesUnder(const QString& root)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (exe.startsWith(root + QLatin1Char('/')))
            pids.append(pid);
    }
    return pids;
}

QString LHDemoStack::currentPool()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test ? QFileInfo(QString::fromUtf8(test->file())).baseName() : QString();
}

LHDemoStack& LHDemoStack::shared(const QString& pool)
{
    // Made on first use and kept until the program ends, like the stack it stands for.
    static std::map<QString, std::unique_ptr<LHDemoStack>> pools;
    std::unique_ptr<LHDemoStack>& stack = pools[pool];
    if (!stack)
        stack.reset(new LHDemoStack(SharedTag{}, pool));
    return *stack;
}

bool LHDemoStack::acquireShared()
{
    m_error.clear();
    if (!m_shared) {
        m_error = QStringLiteral("not the shared stack");
        return false;
    }
    if (m_lock < 0) {
        // CTest runs the program's real-stack tests one at a time; a program run by hand next to it waits.
        m_lock = LHDemoStackFolders::lockShared(m_folder, &m_error, 600000);
        if (m_lock < 0)
            return false;
    }
    const QString inputs = stackInputs();
    QFile stampFile(m_folder + QStringLiteral("/stamp"));
    const QStringList stamp = stampFile.open(QIODevice::ReadOnly)
                                  ? QString::fromUtf8(stampFile.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                  : QStringList();
    if (stamp.size() == 4 && stamp[0] == inputs && LHDemoStackFolders::isOwn(m_folder)
        && QFileInfo(m_folder + QStringLiteral("/pristine/norba")).isFile()) {
        m_http = stamp[1].toUShort();
        m_https = stamp[2].toUShort();
        m_mysql = stamp[3].trimmed().toUShort();
        // The ports are this process's while it holds the stack; another process may have reserved
        // one since, or taken it: a new stack on new ports then.
        const bool reserved = LHTestPorts::reserve(m_http) && LHTestPorts::reserve(m_https) && LHTestPorts::reserve(m_mysql);
        // Asking the control script to stop nothing costs seconds on a busy machine.
        if (reserved && !processesUnder(m_root).isEmpty())
            stopEverything();
        if (reserved && portIsFree(m_http) && portIsFree(m_https) && portIsFree(m_mysql) && restoreShared())
            return true;
    }
    return makeShared(inputs);
}

bool LHDemoStack::makeShared(const QString& inputs)
{
    if (QFileInfo::exists(m_folder)) {
        if (!LHDemoStackFolders::isOwn(m_folder)) {
            m_error = QStringLiteral("%1 is not a folder of root's; remove it").arg(m_folder);
            return false;
        }
        stopEverything();
        if (!QDir(m_folder).removeRecursively()) {
            m_error = QStringLiteral("cannot remove the old shared stack %1").arg(m_folder);
            return false;
        }
    }
    const QByteArray folder = QFile::encodeName(m_folder);
    // The servers' own users must be able to reach the stack.
    if (::mkdir(folder.constData(), 0755) != 0 || ::chmod(folder.constData(), 0755) != 0
        || !LHDemoStackFolders::writeMaker(m_folder)) {
        m_error = QStringLiteral("cannot create %1").arg(m_folder);
        return false;
    }
    if (!make())
        return false;
    const LHSpawnResult copied = copyStack(m_root, m_folder + QStringLiteral("/pristine"));
    if (!copied.launched || copied.status != 0) {
        m_error = QStringLiteral("cannot keep a copy of the new stack: ") + QString::fromUtf8(copied.output.right(2000));
        return false;
    }
    // Written last: a stack without it was never finished and is made again.
    QFile stampFile(m_folder + QStringLiteral("/stamp"));
    if (!stampFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || stampFile.write(QStringLiteral("%1 %2 %3 %4\n").arg(inputs).arg(m_http).arg(m_https).arg(m_mysql).toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(stampFile.fileName());
        return false;
    }
    return true;
}

bool LHDemoStack::restoreShared()
{
    // A full copy of the stack as made, put in place by a rename: whatever a test changed, added
    // or removed is gone, and the MariaDB data is as new.
    const QString next = m_folder + QStringLiteral("/stack.next");
    QDir(next).removeRecursively();
    const LHSpawnResult copied = copyStack(m_folder + QStringLiteral("/pristine"), next);
    if (!copied.launched || copied.status != 0 || !QDir(m_root).removeRecursively()
        || ::rename(QFile::encodeName(next).constData(), QFile::encodeName(m_root).constData()) != 0) {
        m_error = QStringLiteral("cannot put the shared stack back: ") + QString::fromUtf8(copied.output.right(2000));
        return false;
    }
    return true;
}

bool LHDemoStack::removeShared(const QString& pool, QString* error)
{
    LHDemoStack& stack = shared(pool);
    if (::geteuid() != 0 || (!QFileInfo::exists(stack.m_folder) && !QFileInfo::exists(stack.m_folder + QStringLiteral(".lock"))))
        return true;
    QString why;
    if (stack.m_lock < 0)
        stack.m_lock = LHDemoStackFolders::lockShared(stack.m_folder, &why, 600000);
    bool removed = false;
    if (stack.m_lock >= 0) {
        if (!QFileInfo::exists(stack.m_folder)) {
            removed = true;
        } else if (!LHDemoStackFolders::isOwn(stack.m_folder)) {
            why = QStringLiteral("%1 is not a folder of root's; left as it is").arg(stack.m_folder);
        } else {
            stack.stopEverything();
            removed = QDir(stack.m_folder).removeRecursively();
            if (!removed)
                why = QStringLiteral("cannot remove %1").arg(stack.m_folder);
        }
        if (removed)
            QFile::remove(stack.m_folder + QStringLiteral(".lock"));
        ::close(stack.m_lock);
        stack.m_lock = -1;
    }
    if (error)
        *error = why;
    return removed;
}

QStringList LHDemoStack::listeningAddresses(quint16 port)
{
    QStringList addresses;
    const QString suffix = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[3] == "0A" && QString::fromLatin1(fields[1]).endsWith(suffix))
                addresses.append(QString::fromLatin1(fields[1]).section(QLatin1Char(':'), 0, 0));
        }
    }
    return addresses;
}
