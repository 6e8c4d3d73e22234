/*
 * Reads the journal the update engine leaves behind during an update, to tell whether one was
 * interrupted and between which versions. interruptedUpdate checks the journal path without
 * following a link and opens it as a folder. It then reads the "from" and "to" files through
 * journalVersion, relative to that open descriptor, so both come from the same folder.
 */
#include "updates/stack/LHUpdateInstaller.h"

#include "foundation/LHPaths.h"
#include "platform/LHStrings.h"
#include "updates/stack/LHUpdateFeed.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxJournalFile = 64;

}  // namespace

QString LHUpdateInstaller::journalVersion(int folderFd, const char* name)
{
    // openat with O_NOFOLLOW opens the name inside the already opened folder. If "from" or "to" is
    // a link, the open fails and the version is null.
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st;
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxJournalFile) {
        char buffer[kMaxJournalFile];
        // A single read call, not retried. Whatever it returns (at most 64 bytes, as fstat capped)
        // is all that is parsed, and an error or an empty file gives null.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            bytes = QByteArray(buffer, static_cast<qsizetype>(n));
    }
    ::close(fd);
    const auto text = LHDecodeUtf8(bytes);
    if (bytes.isEmpty() || !text)
        return {};
    // Line breaks are split away and empty lines dropped, so "1.2\n" and "1.2\r\n" both give one
    // line. Two non-empty lines make the file unusable.
    QStringList lines;
    for (const QString& line : text->split(QRegularExpression(QStringLiteral("[\r\n]"))))
        if (!line.isEmpty())
            lines.append(line);
    if (lines.size() != 1)
        return {};
    const QString version = LHTrimBlanksAndTabs(lines.first());
    return LHUpdateFeed::isValidVersion(version) ? version : QString();
}

QString LHUpdateInstaller::interruptedUpdate()
{
    const QByteArray path = QFile::encodeName(LHPaths::updateJournalPath());
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? QString() : QStringLiteral("unknown unknown");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("unknown unknown");
    const int folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return QStringLiteral("unknown unknown");
    QString from = journalVersion(folder, "from");
    QString to = journalVersion(folder, "to");
    ::close(folder);
    return LHFormat(QStringLiteral("%@ %@"), {from.isNull() ? QStringLiteral("unknown") : from,
                                              to.isNull() ? QStringLiteral("unknown") : to});
}
