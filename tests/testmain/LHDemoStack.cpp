#include "testmain/LHDemoStack.h"

#include "platform/LHSpawn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString makeStackScript()
{
    return QStringLiteral(NORBA_SOURCE_DIR "/stackkit/make-stack");
}

// The stack's tools and servers run with the ordinary temporary folder: the servers' own users
// cannot reach the test program's private one.
LHSpawnResult runTool(const QString& program, const QStringList& arguments)
{
    LHSpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    QStringList environment;
    for (const QString& entry : LHCurrentEnvironment())
        if (!entry.startsWith(QLatin1String("TMPDIR=")))
            environment.append(entry);
    environment.append(QStringLiteral("TMPDIR=/tmp"));
    request.environment = environment;
    return LHSpawnAndWait(request);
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
    }
}

LHDemoStack::~LHDemoStack()
{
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
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool LHDemoStack::make()
{
    if (m_root.isEmpty()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // Three different ports nothing listens on.
    QTcpServer a, b, c;
    if (!a.listen(QHostAddress::LocalHost, 0) || !b.listen(QHostAddress::LocalHost, 0)
        || !c.listen(QHostAddress::LocalHost, 0)) {
        m_error = QStringLiteral("no free ports");
        return false;
    }
    m_http = a.serverPort();
    m_https = b.serverPort();
    m_mysql = c.serverPort();
    a.close();
    b.close();
    c.close();
    const LHSpawnResult made = runTool(
        QStringLiteral("/bin/bash"),
        {makeStackScript(), m_root, QStringLiteral("--http-port"), QString::number(m_http), QStringLiteral("--https-port"),
         QString::number(m_https), QStringLiteral("--mysql-port"), QString::number(m_mysql)});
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
    for (const qint64 pid : processesUnder(m_root))
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 50 && !processesUnder(m_root).isEmpty(); ++i)
        QThread::msleep(100);
    for (const qint64 pid : processesUnder(m_root))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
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
