// File-level helpers of the PHP installations and their pools.
#include "stack/php/LHPhpVersion.h"

#include "foundation/LHLayoutDirection.h"
#include "platform/LHLog.h"
#include "platform/LHStrings.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

bool LHIsRegularExecutable(const QString& path)
{
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    return !path.isEmpty() && ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)
        && ::access(native.constData(), X_OK) == 0;
}

bool LHIsFullVersion(const QString& text)
{
    static const QRegularExpression full(QStringLiteral(
        "\\A(0|[1-9][0-9]{0,8})\\.(0|[1-9][0-9]{0,8})\\.(0|[1-9][0-9]{0,8})(\\.(0|[1-9][0-9]{0,8}))?\\z"));
    return full.match(text).hasMatch();
}

std::optional<QString> LHFirstTwoFields(const QString& text)
{
    const QStringList fields = text.split(QLatin1Char('.'));
    if (fields.size() < 2)
        return std::nullopt;
    return fields.at(0) + QLatin1Char('.') + fields.at(1);
}

std::optional<QString> LHRealPath(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return std::nullopt;
    return QFile::decodeName(resolved);
}

void LHAppendEntryStamp(QString& text, const QString& path)
{
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0) {
        text += QLatin1Char('-') + QString::number(errno);
        return;
    }
    text += QString::number(st.st_mode & 0xF000, 8) + QLatin1Char(':')
        + QString::number(static_cast<quint64>(st.st_dev)) + QLatin1Char(':')
        + QString::number(static_cast<quint64>(st.st_ino));
    if (S_ISLNK(st.st_mode)) {
        char target[1024];
        const ssize_t n = ::readlink(native.constData(), target, sizeof target - 1);
        text += QLatin1Char('>');
        if (n > 0)
            text += QFile::decodeName(QByteArray(target, static_cast<int>(n)));
    }
}

std::optional<QStringList> LHDirectoryNames(const QString& folder, const QString& prefix)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        const std::optional<QString> name = LHDecodeUtf8(raw);
        if (!name || (!prefix.isEmpty() && !name->startsWith(prefix)))
            continue;
        names.append(*name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());  // plain code-unit order
    return names;
}

int LHCompareVersions(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a.at(ie).isDigit())
                ++ie;
            while (je < b.size() && b.at(je).isDigit())
                ++je;
            // Numbers compare by value: without leading zeros, the longer run is larger.
            QStringView x = QStringView(a).mid(i, ie - i), y = QStringView(b).mid(j, je - j);
            while (x.size() > 1 && x.front() == u'0')
                x = x.mid(1);
            while (y.size() > 1 && y.front() == u'0')
                y = y.mid(1);
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y); c != 0)
                return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

std::optional<QString> LHEnsureDirectory(const QString& path, bool strict)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT) {
            LHDiagnostic(QStringLiteral("NORBA: %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return path;
        }
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash > 0 ? path.left(slash) : QString();
        if (!parent.isEmpty() && parent != path) {
            if (std::optional<QString> failed = LHEnsureDirectory(parent, false))
                return failed;
        }
        if ((::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) || ::lstat(native.constData(), &st) != 0) {
            LHDiagnostic(QStringLiteral("NORBA: %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return path;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        LHDiagnostic(QStringLiteral("NORBA: %1 is not a folder.").arg(path));
        return path;
    }
    if (strict) {
        if (st.st_uid != ::getuid()) {
            LHDiagnostic(QStringLiteral("NORBA: %1 does not belong to this user.").arg(path));
            return path;
        }
        if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
            LHDiagnostic(QStringLiteral("NORBA: %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return path;
        }
    }
    return std::nullopt;
}

QString LHFailureText(const LHTaskResult& result, const QString& fullVersion)
{
    const QString text = result.output.trimmed();
    if (!text.isEmpty())
        return LHLeftToRightText(text);
    return LHLocalizedFormat(QStringLiteral("php.err.exit"), {fullVersion});
}

std::mutex& LHPoolLock(const QString& shortVersion)
{
    // Never shrinks: a lock handed out stays valid for the whole run.
    static std::mutex tableMutex;
    static std::map<QString, std::unique_ptr<std::mutex>> table;
    std::lock_guard lock(tableMutex);
    std::unique_ptr<std::mutex>& slot = table[shortVersion];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

std::optional<QString> LHExecutableOfPid(qint64 pid)
{
    if (pid < 2)
        return std::nullopt;
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char target[4097];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n <= 0)
        return std::nullopt;
    QString path = QFile::decodeName(QByteArray(target, static_cast<int>(n)));
    // A program replaced on disk keeps running from its old file: it is still that path.
    static const QLatin1String deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    if (std::optional<QString> resolved = LHRealPath(path))
        return resolved;
    return path;
}
