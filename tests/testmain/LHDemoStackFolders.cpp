#include "testmain/LHDemoStackFolders.h"

#include "testmain/LHDemoStack.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kMakerFile = QStringLiteral("made-by");
const QString kOwnPrefix = QStringLiteral("norba-demo-");
const QString kSharedPrefix = QStringLiteral("norba-shared-");
const QString kLockSuffix = QStringLiteral(".lock");

// Letters, digits, "_", "." and "-" only: a name that can go into a path.
QString plainName(QString name)
{
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_.-]"));
    return name.replace(other, QStringLiteral("_"));
}

// The start of a process in clock ticks since boot (field 22 of its stat line): with the process
// number, it tells the process from a later one given the same number. Empty when there is none.
QByteArray processStart(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readAll();
    // The program's name, in parentheses, may hold spaces and parentheses itself.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return {};
    const QList<QByteArray> fields = line.mid(end + 1).simplified().split(' ');
    return fields.value(19);
}

struct Maker {
    QString program;
    qint64 pid = 0;
    QByteArray started;
    bool known() const { return !program.isEmpty() && pid > 0 && !started.isEmpty(); }
};

Maker readMaker(const QString& folder)
{
    Maker maker;
    QFile file(folder + QLatin1Char('/') + kMakerFile);
    if (!file.open(QIODevice::ReadOnly))
        return maker;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype at = line.indexOf('=');
        const QByteArray key = line.left(at);
        const QByteArray value = line.mid(at + 1);
        if (at <= 0)
            continue;
        if (key == "program")
            maker.program = QFile::decodeName(value);
        else if (key == "pid")
            maker.pid = value.toLongLong();
        else if (key == "started")
            maker.started = value;
    }
    return maker;
}

// Whether the process that made a stack still runs (not another one given its number since).
bool makerRuns(const Maker& maker)
{
    return maker.known() && processStart(maker.pid) == maker.started;
}

// Whether a stack under `base` is one an earlier run left behind (see removeLeftovers).
bool isLeftover(const QString& base, const QString& name, const QString& program)
{
    const QString folder = base + QLatin1Char('/') + name;
    if (!LHDemoStackFolders::isOwn(folder))
        return false;
    const Maker maker = readMaker(folder);
    // A folder without its maker is being made this moment, or by a version that noted none.
    if (name.startsWith(kOwnPrefix))
        return maker.known() && !makerRuns(maker);
    if (maker.program.isEmpty())
        return name.startsWith(LHDemoStackFolders::sharedFolder(base, program, QString()).section(QLatin1Char('/'), -1));
    return maker.program == program || !QFileInfo::exists(maker.program);
}

}  // namespace

namespace LHDemoStackFolders {

QString currentProgram()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString sharedFolder(const QString& base, const QString& program, const QString& pool)
{
    const QByteArray hash = QCryptographicHash::hash(program.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("%1/%2%3-%4-%5")
        .arg(base, kSharedPrefix, plainName(QFileInfo(program).fileName()), QString::fromLatin1(hash), plainName(pool));
}

bool isOwn(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
}

bool writeMaker(const QString& folder)
{
    QFile file(folder + QLatin1Char('/') + kMakerFile);
    const qint64 pid = ::getpid();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write("program=" + QFile::encodeName(currentProgram()) + "\npid=" + QByteArray::number(pid)
                         + "\nstarted=" + processStart(pid) + '\n')
                  > 0;
}

int lockShared(const QString& folder, QString* error, int waitMs)
{
    const QByteArray path = QFile::encodeName(folder + kLockSuffix);
    QDeadlineTimer deadline(waitMs);
    while (true) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            *error = QStringLiteral("cannot open the lock file %1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(strerror(errno)));
            return -1;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_uid != 0 || !S_ISREG(st.st_mode)) {
            *error = QStringLiteral("the lock file %1 is not a plain file of root's; remove it").arg(QFile::decodeName(path));
            ::close(fd);
            return -1;
        }
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) {
                *error = QStringLiteral("another test process holds the shared demo stack %1 (waited %2 s)").arg(folder).arg(waitMs / 1000);
                ::close(fd);
                return -1;
            }
            QThread::msleep(100);
        }
        // A stack's removal removes its lock file too: a lock on a file no longer at its path
        // guards nothing (a later process locks the new file), so take the one there now.
        struct stat there {};
        if (::stat(path.constData(), &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino)
            return fd;
        ::close(fd);
    }
}

void endProcessesUnder(const QString& folder)
{
    for (const int signal : {SIGTERM, SIGKILL}) {
        QList<qint64> left = LHDemoStack::processesUnder(folder);
        for (const qint64 pid : left)
            ::kill(static_cast<pid_t>(pid), signal);
        QDeadlineTimer deadline(signal == SIGTERM ? 60000 : 30000);
        while (!left.isEmpty() && !deadline.hasExpired()) {
            QThread::msleep(50);
            left = LHDemoStack::processesUnder(folder);
        }
        if (left.isEmpty())
            return;
    }
}

QStringList removeLeftovers(const QString& base, const QString& program)
{
    QStringList removed;
    const QStringList names = QDir(base).entryList({kOwnPrefix + QLatin1Char('*'), kSharedPrefix + QLatin1Char('*')},
                                                   QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = base + QLatin1Char('/') + name;
        // Gone with its stack, listed before it.
        if (!QFileInfo::exists(path))
            continue;
        const bool lockFile = name.startsWith(kSharedPrefix) && name.endsWith(kLockSuffix);
        // A lock whose stack is gone guards nothing; one held is about to get its stack.
        if (lockFile && QFileInfo::exists(path.chopped(kLockSuffix.size())))
            continue;
        if (!lockFile && !isLeftover(base, name, program))
            continue;
        const QString folder = lockFile ? path.chopped(kLockSuffix.size()) : path;
        int lock = -1;
        if (name.startsWith(kSharedPrefix)) {
            QString held;
            lock = lockShared(folder, &held, 0);
            if (lock < 0)
                continue;
        }
        bool gone = true;
        if (!lockFile) {
            endProcessesUnder(folder);
            gone = QDir(folder).removeRecursively();
        }
        if (lock >= 0) {
            if (gone)
                QFile::remove(folder + kLockSuffix);
            ::close(lock);
        }
        if (gone)
            removed.append(path);
    }
    return removed;
}

}  // namespace LHDemoStackFolders
