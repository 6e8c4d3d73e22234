/*
 * Decides whether this process is the user's single running instance. An exclusive, non-blocking
 * flock on a lock file settles this, and a per-user local socket carries a "show" line from a
 * later start to the holder. claim alternates tryLock and askRunningInstance until its deadline,
 * and the holder calls listen to answer each request by running the callback and replying "shown".
 * The lock's descriptor stays open until the object is destroyed. Once the lock file cannot be
 * opened, m_lockUnusable stays set and tryLock gives up at once.
 */
#include "app/LHSingleInstance.h"

#include "foundation/LHPaths.h"
#include "platform/LHLog.h"
#include "platform/LHStrings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 1000;
constexpr int kRetryMs = 50;
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShownReply = QByteArrayLiteral("shown\n");

}  // namespace

QString LHSingleInstance::defaultName()
{
    // The uid keeps each user's socket name apart: uid 1000 gives "NORBA-1000".
    return QStringLiteral("NORBA-%1").arg(::getuid());
}

QString LHSingleInstance::defaultLockPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Only an absolute path to an existing directory is taken; an unset, relative or missing value
    // falls back to the state folder.
    if (runtime.startsWith(QLatin1Char('/')) && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("NORBA.lock"));
    return QDir(LHUserFolder("XDG_STATE_HOME", QStringLiteral(".local/state"))).filePath(QStringLiteral("NORBA/NORBA.lock"));
}

LHSingleInstance::LHSingleInstance(QString name, QString lockPath)
    : m_name(std::move(name))
    , m_lockPath(std::move(lockPath))
{
}

LHSingleInstance::~LHSingleInstance()
{
    if (m_lock >= 0)
        ::close(m_lock);
}

bool LHSingleInstance::tryLock()
{
    if (m_lock >= 0)
        return true;
    if (m_lockUnusable)
        return false;
    QDir().mkpath(QFileInfo(m_lockPath).path());
    // Close-on-exec: a child that outlives us (php-fpm daemonizes) must never hold the lock.
    const int fd = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_lockUnusable = true;
        LHDiagnostic(LHFormat(QStringLiteral("NORBA: lock file %@ unusable: %@"),
                              {m_lockPath, QString::fromLocal8Bit(std::strerror(errno))}));
        return false;
    }
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking, so claim can ask the
    // holder and retry.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_lock = fd;
        return true;
    }
    ::close(fd);
    // The descriptor was closed, so a failed attempt holds nothing and the next one opens the file
    // afresh.
    return false;
}

LHSingleInstance::Claim LHSingleInstance::claim(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (tryLock())
            return Claim::Instance;
        if (askRunningInstance())
            return Claim::HandedOver;
        // Checked only after asking, so a running instance still gets the request; with no answer
        // this process carries on as the instance without a lock.
        if (m_lockUnusable)
            return Claim::Instance;
        if (deadline.hasExpired())
            return Claim::NoAnswer;
        // With the default 30000 ms this gives on the order of a few hundred rounds, fewer when
        // each ask waits out its own timeouts.
        QThread::msleep(kRetryMs);
    }
}

bool LHSingleInstance::askRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(kTimeoutMs))
        return false;
    // Handed over only once the instance says so: it may be ending while we ask.
    QByteArray reply;
    const QDeadlineTimer deadline(5 * kTimeoutMs);
    // Waits until a line break arrives or 5000 ms in all have passed, each wait getting only what
    // remains of that budget.
    while (!reply.contains('\n') && !deadline.hasExpired() && socket.waitForReadyRead(int(deadline.remainingTime())))
        reply += socket.readAll();
    reply += socket.readAll();
    return reply.startsWith(kShownReply);
}

bool LHSingleInstance::listen(std::function<void()> activate)
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // Holding the lock proves nobody else answers here: the file is an ended instance's.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this, activate = std::move(activate)] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, peer, [peer, activate] {
                // Matches "show" at the start of whatever this readyRead delivered.
                if (peer->readAll().startsWith(kShowRequest.trimmed())) {
                    if (activate)
                        activate();
                    peer->write(kShownReply);
                    peer->flush();
                }
                // Every connection is answered at most once and then closed; the disconnected
                // connection below frees the socket.
                peer->disconnectFromServer();
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return true;
}
