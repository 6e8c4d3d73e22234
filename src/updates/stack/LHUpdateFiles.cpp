/*
 * Reads small files and checks paths through POSIX calls so that links and special files are not
 * followed or read by accident. LHReadSmallRegularFile opens the path once with O_NOFOLLOW and
 * checks that same descriptor with fstat before reading it. LHIsRegularFileNoFollow uses lstat on
 * the path itself. LHRealDirectory resolves every link with realpath, then checks that the result
 * is a directory.
 */
#include "updates/stack/LHUpdateFiles.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<QByteArray> LHReadSmallRegularFile(const QString& path, qint64 maxBytes)
{
    if (path.isEmpty())
        return std::nullopt;
    // Non-blocking: a FIFO planted at the path must not hang the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::optional<QByteArray> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxBytes) {
        QByteArray bytes;
        // One byte beyond the limit is allotted so that a file which grew after fstat is noticed:
        // filling all maxBytes + 1 bytes makes got exceed maxBytes, and the read is refused. E.g.
        // maxBytes 64 and the file now 70 bytes: got reaches 65, so the result stays nullopt.
        bytes.resize(static_cast<qsizetype>(maxBytes + 1));
        qsizetype got = 0;
        bool failed = false;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
            // A read interrupted by a signal is retried rather than treated as a failure.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            // End of file. A zero-byte regular file gives an empty array, not nullopt.
            if (n == 0)
                break;
            got += n;
        }
        if (!failed && got <= maxBytes) {
            bytes.truncate(got);
            result = bytes;
        }
    }
    ::close(fd);
    return result;
}

bool LHIsRegularFileNoFollow(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString LHRealDirectory(const QString& path)
{
    if (path.isEmpty())
        return QString();
    // With a null buffer realpath allocates the result, which is copied and then released with
    // std::free.
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return QString();
    const QByteArray bytes(resolved);
    std::free(resolved);
    struct stat st;
    if (::stat(bytes.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QString();
    return QString::fromUtf8(bytes);
}
