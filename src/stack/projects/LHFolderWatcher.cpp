#include "stack/projects/LHFolderWatcher.h"

#include "platform/LHDispatch.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Entries of the folder itself (not of its subfolders), and the folder going away.
constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kEndEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

LHFolderWatcher::LHFolderWatcher(const QString& path, double delay, std::function<void()> handler, QObject* parent)
    : QObject(parent)
    , m_path(path)
    , m_delay(delay)
    , m_handler(std::move(handler))
{
}

LHFolderWatcher::~LHFolderWatcher()
{
    stop();
}

bool LHFolderWatcher::start()
{
    if (isWatching())
        return true;
    if (m_path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(m_path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    // IN_ONLYDIR: a folder replaced by a file between the stat and here is refused. A watch does
    // not keep the volume from being unmounted.
    if (::inotify_add_watch(fd, native.constData(), kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &LHFolderWatcher::readEvents);
    m_notifier = notifier;
    return true;
}

void LHFolderWatcher::stop()
{
    if (m_fd < 0)
        return;
    // The notifier goes before its descriptor is closed.
    delete m_notifier.data();
    ::close(m_fd);
    m_fd = -1;
}

void LHFolderWatcher::scheduleFire()
{
    if (m_firePending)
        return;
    m_firePending = true;
    // The watcher is the context: one destroyed meanwhile is never called.
    LHDispatch::after(m_delay, this, [this] {
        m_firePending = false;
        if (m_handler)
            m_handler();
    });
}

void LHFolderWatcher::readEvents()
{
    if (m_fd < 0)
        return;
    bool ended = false;
    bool any = false;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            any = true;
            if (event->mask & kEndEvents)
                ended = true;
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    if (!any)
        return;
    if (ended)
        stop();
    scheduleFire();
}
