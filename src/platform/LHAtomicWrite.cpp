#include "platform/LHAtomicWrite.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

LHError posixError(const QString& what, int code)
{
    return LHError {QStringLiteral("NSPOSIXErrorDomain"), code,
                    what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code))};
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

std::optional<LHError> LHWriteFileAtomically(const QString& path, const QByteArray& data)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // One writer per file (the program runs once per user), so a fixed temporary name suffices and a
    // crash leaves at most one stale temporary file, overwritten by the next save.
    const QByteArray temporary = target + ".saving";

    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return posixError(QFile::decodeName(temporary), errno);
    if (!writeAll(fd, data) || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        return posixError(QFile::decodeName(temporary), code);
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return posixError(QFile::decodeName(temporary), code);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return posixError(path, code);
    }
    // Without this the rename itself may be lost by a power cut, leaving the old file in place.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}
