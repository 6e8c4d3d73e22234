// Where downloads are kept and how stale ones are removed (class operations of LHUpdateDownloader).
#include "updates/stack/LHUpdateDownloader.h"

#include "updates/core/LHCoreFeed.h"

#include "platform/LHStrings.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUpdateEnding = QStringLiteral(".update.tar");
const QString kCoreEnding = QStringLiteral(".core.tar");

QString cacheBase()
{
    QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty())
        caches = QDir::homePath() + QStringLiteral("/.cache");
    return caches + QStringLiteral("/NORBA");
}

void removeAllOfKind(const QUrl& folder, const QString& ending)
{
    if (!folder.isLocalFile() || folder.toLocalFile().isEmpty())
        return;
    const int fd = ::open(QFile::encodeName(folder.toLocalFile()).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        LHRemoveDownloads(fd, std::nullopt, ending);
    ::close(fd);
}

}  // namespace

void LHRemoveDownloads(int folderFd, const std::optional<QSet<QString>>& keep, const QString& archiveEnding)
{
    const int listing = ::dup(folderFd);
    if (listing < 0)
        return;
    ::fcntl(listing, F_SETFD, FD_CLOEXEC);
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    // fdopendir shares the offset with the original descriptor's duplicate: start from the top.
    ::rewinddir(dir);
    const QString signatureEnding = archiveEnding + QStringLiteral(".sig");
    QList<QByteArray> collected;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        const auto decoded = LHDecodeUtf8(raw);
        if (!decoded)
            continue;
        const QString& name = *decoded;
        const bool unfinished = name.startsWith(QLatin1String(".download-")) && name.endsWith(QLatin1String(".part"));
        QString base;
        if (name.endsWith(signatureEnding) && name.size() > signatureEnding.size())
            base = name.chopped(signatureEnding.size());
        else if (name.endsWith(archiveEnding) && name.size() > archiveEnding.size())
            base = name.chopped(archiveEnding.size());
        const bool candidate = unfinished || (!base.isEmpty() && (!keep || !keep->contains(base)));
        if (!candidate)
            continue;
        struct stat st;
        if (::fstatat(folderFd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            collected.append(raw);
    }
    ::closedir(dir);
    for (const QByteArray& name : collected)
        ::unlinkat(folderFd, name.constData(), 0);
}

QUrl LHUpdateDownloader::defaultFolder()
{
    return QUrl::fromLocalFile(cacheBase() + QStringLiteral("/updates"));
}

QUrl LHUpdateDownloader::defaultCoreFolder()
{
    return QUrl::fromLocalFile(cacheBase() + QStringLiteral("/core"));
}

QString LHUpdateDownloader::fileNameForCore(const QString& identifier, const QString& version, const QString& arch)
{
    return LHFormat(QStringLiteral("%@-%@-%@%@"), {identifier, version, arch, kCoreEnding});
}

QString LHUpdateDownloader::fileNameForCoreEntry(const LHCoreEntry& entry)
{
    return fileNameForCore(entry.identifier(), entry.version(), entry.arch());
}

void LHUpdateDownloader::removeAllDownloadsInFolder(const QUrl& folder)
{
    removeAllOfKind(folder, kUpdateEnding);
}

void LHUpdateDownloader::removeAllDownloadsInDefaultFolder()
{
    removeAllDownloadsInFolder(defaultFolder());
}

void LHUpdateDownloader::removeAllCoreDownloadsInFolder(const QUrl& folder)
{
    removeAllOfKind(folder, kCoreEnding);
}
