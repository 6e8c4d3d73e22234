// A php-fpm pool's configuration, user folders, test run and launch.
#include "stack/php/LHPhpVersion.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHPaths.h"
#include "platform/LHLog.h"
#include "platform/LHStrings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Launch waits up to 20 polls 250 ms apart, about 5 seconds, for the socket to accept connections.
constexpr int kLaunchPolls = 20;
constexpr int kLaunchPollMilliseconds = 250;

// QSaveFile replaces the target only on a successful commit. A short write or failed commit
// returns the error string; success returns nullopt.
std::optional<QString> writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

// php-fpm's answer when it cannot restrict the socket to one user.
bool rejectsAccessList(const QString& failure)
{
    return failure.contains(QLatin1String("unknown entry 'listen.acl_"));
}

// Logs the raw php-fpm failure and returns the localized message, which callers return, so the
// pool is not started.
QString aclRefusal(const QString& version, const QString& failure)
{
    LHDiagnostic(QStringLiteral("NORBA: php-fpm %1 cannot restrict its socket to Apache's user (%2); "
                                "the pool is not started with a socket open to every user.")
                     .arg(version, LHWithoutLeftToRightMarks(failure)));
    return LHLocalizedFormat(QStringLiteral("php.err.acl"), {version});
}

std::mutex& userMutex()
{
    static std::mutex m;
    return m;
}

// Test override of the effective user id, read and written under userMutex. When it is unset,
// effectiveUser uses geteuid.
std::optional<uid_t>& userForTesting()
{
    static std::optional<uid_t> uid;
    return uid;
}

uid_t effectiveUser()
{
    std::lock_guard lock(userMutex());
    return userForTesting().value_or(::geteuid());
}

}  // namespace

// Gives a user only for uid 0; otherwise nullopt, which also keeps the user line and
// --allow-to-run-as-root out. A database name matching the plain pattern is used; a failed lookup
// or an unusual name gives the number, e.g. "0".
std::optional<QString> LHPhpVersion::rootPoolUser()
{
    const uid_t uid = effectiveUser();
    if (uid != 0)
        return std::nullopt;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[16384];
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z_][A-Za-z0-9._-]*\\z"));
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) {
        const QString name = QString::fromUtf8(found->pw_name);
        if (plain.match(name).hasMatch())
            return name;
    }
    return QString::number(uid);  // php-fpm reads a number as the user id itself
}

void LHPhpVersion::setEffectiveUserForTesting(std::optional<uid_t> uid)
{
    std::lock_guard lock(userMutex());
    userForTesting() = uid;
}

// An empty socket path counts as running, since there is nothing to probe. A missing path or
// non-socket counts as not running. Otherwise the result is whether connect succeeds, but a path
// too long for sun_path or a failed socket() counts as running.
bool LHPhpVersion::poolIsRunning() const
{
    const QString path = socketPath();
    if (path.isEmpty())
        return true;
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    // Zero-initialized, so after the length check the copied path stays NUL-terminated.
    sockaddr_un address{};
    if (native.size() > static_cast<int>(sizeof address.sun_path) - 1)
        return true;  // an address that cannot be named cannot be probed: assume it serves
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), native.size());
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

QString LHPhpVersion::userDataDirectory() const
{
    return LHJoinPath(LHUserFolder("XDG_DATA_HOME", QStringLiteral(".local/share")),
                      QStringLiteral("NORBA/php/") + shortVersion());
}

QString LHPhpVersion::userLogPath() const
{
    return LHJoinPath(LHUserFolder("XDG_STATE_HOME", QStringLiteral(".local/state")),
                      QStringLiteral("NORBA/php-") + shortVersion() + QStringLiteral(".log"));
}

// Creates the data folder, its sessions, uploads and tmp subfolders, and the log's parent. The
// first failure returns a message naming the folder that LHEnsureDirectory reported.
std::optional<QString> LHPhpVersion::prepareUserDirectories() const
{
    const QString data = userDataDirectory();
    const QStringList folders{data, data + QStringLiteral("/sessions"), data + QStringLiteral("/uploads"),
                              data + QStringLiteral("/tmp"), QFileInfo(userLogPath()).path()};
    for (const QString& folder : folders)
        if (std::optional<QString> failed = LHEnsureDirectory(folder, true))
            return LHLocalizedFormat(QStringLiteral("php.err.userdir"), {LHLeftToRightText(*failed), shortVersion()});
    return std::nullopt;
}

// The four settings a core package writes through. Both the path check and the configuration text
// use this list, so they always see the same paths.
QList<QPair<QString, QString>> LHPhpVersion::packageWritePairs() const
{
    const QString data = userDataDirectory();
    return {{QStringLiteral("error_log"), userLogPath()},
            {QStringLiteral("session.save_path"), data + QStringLiteral("/sessions")},
            {QStringLiteral("upload_tmp_dir"), data + QStringLiteral("/uploads")},
            {QStringLiteral("sys_temp_dir"), data + QStringLiteral("/tmp")}};
}

// Only core packages write these paths. packageWritePaths puts each path inside double quotes, so
// a quote, backslash, dollar sign or line break could end or alter the value; such a path stops
// the launch.
std::optional<QString> LHPhpVersion::problemWithWritePaths() const
{
    if (m_origin != CorePackage)
        return std::nullopt;
    for (const auto& [setting, path] : packageWritePairs())
        for (const QChar c : {u'"', u'\\', u'$', u'\n', u'\r'})
            if (path.contains(c))
                return LHLocalizedFormat(QStringLiteral("php.err.paths"), {LHLeftToRightText(path), shortVersion()});
    return std::nullopt;
}

// Empty for other origins, so poolConfiguration appends nothing for them.
QString LHPhpVersion::packageWritePaths() const
{
    if (m_origin != CorePackage)
        return {};
    QString text = QStringLiteral("\n; Dove scrive PHP: cartelle dell'utente, perche' il pool gira come\n"
                                  "; l'utente e logs/php e temp/ dello stack sono di ")
        + kApacheUser + QStringLiteral(".\n");
    for (const auto& [setting, path] : packageWritePairs())
        text += LHFormat(QStringLiteral("php_admin_value[%@] = \"%@\"\n"), {setting, path});
    return text;
}

// Checks each pool file that exists with lstat, so a link is seen as a link; missing files and
// empty paths are skipped. Owners are compared with the real uid from getuid, not the testing
// override.
std::optional<QString> LHPhpVersion::problemWithPoolFiles() const
{
    for (const QString& extension : {QStringLiteral("conf"), QStringLiteral("conf.test"), QStringLiteral("sock"),
                                     QStringLiteral("pid"), QStringLiteral("log")}) {
        const QString path = poolFileWithExtension(extension);
        struct stat st;
        if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode) || st.st_uid != ::getuid()) {
            LHDiagnostic(QStringLiteral("NORBA: %1 is a symbolic link or belongs to another user; "
                                        "the PHP %2 pool is not started.")
                             .arg(path, shortVersion()));
            return LHLocalizedFormat(QStringLiteral("php.err.poolfile"), {LHLeftToRightText(path), shortVersion()});
        }
    }
    return std::nullopt;
}

// Bad write paths are refused before any folder is created, and folders are made only for core
// packages before the pool files are checked.
std::optional<QString> LHPhpVersion::problemBeforeLaunch() const
{
    if (std::optional<QString> problem = problemWithWritePaths())
        return problem;
    if (m_origin == CorePackage)
        if (std::optional<QString> problem = prepareUserDirectories())
            return problem;
    return problemWithPoolFiles();
}

QString LHPhpVersion::poolConfiguration() const
{
    // Only Apache's user may open the socket: a pool runs PHP as the logged-in user. When that is
    // root the pool names it, as php-fpm asks of a pool under a root master.
    const std::optional<QString> rootUser = rootPoolUser();
    // The socket gets mode 0600 plus an ACL for kApacheUser. The pm block sets a dynamic pool of
    // at most 10 children, 2 at start and 1 to 3 spare.
    return QStringLiteral("; Generato da NORBA. Si può cancellare, viene riscritto al prossimo avvio.\n"
                          "[global]\n")
        + QStringLiteral("pid = ") + pidPath() + QStringLiteral("\nerror_log = ") + logPath()
        + QStringLiteral("\ndaemonize = yes\n\n[norba]\n")
        + (rootUser ? QStringLiteral("user = ") + *rootUser + QLatin1Char('\n') : QString())
        + QStringLiteral("listen = ") + socketPath()
        + QStringLiteral("\nlisten.mode = 0600\n; ") + kApacheUser
        + QStringLiteral(" e' l'utente di Apache nello stack, come da httpd.conf.\nlisten.acl_users = ")
        + kApacheUser
        + QStringLiteral("\n\npm = dynamic\npm.max_children = 10\npm.start_servers = 2\n"
                         "pm.min_spare_servers = 1\npm.max_spare_servers = 3\n")
        + packageWritePaths();
}

// Uses the version's own etc/php.ini under m_prefix; testConfiguration adds -t to these same
// arguments.
QStringList LHPhpVersion::launchArgumentsForConfiguration(const QString& configurationPath) const
{
    QStringList arguments{QStringLiteral("-c"), LHJoinPath(m_prefix, QStringLiteral("etc/php.ini")),
                          QStringLiteral("--fpm-config"), configurationPath};
    // As root, php-fpm starts a pool that names root as its user only when allowed to; the test run
    // gets the same arguments.
    if (rootPoolUser())
        arguments.append(QStringLiteral("--allow-to-run-as-root"));
    return arguments;
}

// Only core packages get an environment, and PHP_INI_SCAN_DIR is set for every one of them. It is
// the stack's per-version scan folder when that folder exists and has no ':', and empty otherwise;
// PHP splits this variable on ':'.
std::optional<LHEnvironment> LHPhpVersion::launchEnvironment() const
{
    if (m_origin != CorePackage)
        return std::nullopt;
    const QString scan = LHPaths::root(QStringLiteral("etc/php-conf.d/") + shortVersion());
    QString value;
    if (scan.contains(QLatin1Char(':')))
        LHDiagnostic(QStringLiteral("NORBA: %1 contains ':' and cannot be passed as PHP_INI_SCAN_DIR.").arg(scan));
    else if (QFileInfo(scan).isDir())
        value = scan;
    return LHEnvironment{{QStringLiteral("PHP_INI_SCAN_DIR"), value}};
}

namespace {

// Other origins, which have no environment, use the plain runner.
LHTaskResult runFpm(const LHPhpVersion& version, const QStringList& arguments)
{
    if (const std::optional<LHEnvironment> environment = version.launchEnvironment())
        return LHTaskRunner::runWithEnvironment(version.fpmPath(), arguments, *environment);
    return LHTaskRunner::run(version.fpmPath(), arguments);
}

}  // namespace

// Writes the conf.test file, runs php-fpm with -t on it, and removes the file whatever the result.
// writeFailed tells a write error apart from a rejected configuration; an access-list rejection
// becomes the aclRefusal message.
std::optional<QString> LHPhpVersion::testConfiguration(bool* writeFailed) const
{
    if (writeFailed)
        *writeFailed = false;
    const QString path = poolFileWithExtension(QStringLiteral("conf.test"));
    if (std::optional<QString> error = writeText(path, poolConfiguration())) {
        if (writeFailed)
            *writeFailed = true;
        return error;
    }
    QStringList arguments = launchArgumentsForConfiguration(path);
    arguments.append(QStringLiteral("-t"));
    const LHTaskResult ran = runFpm(*this, arguments);
    QFile::remove(path);
    if (ran.succeeded())
        return std::nullopt;
    const QString failure = LHFailureText(ran, m_version);
    if (rejectsAccessList(failure))
        return aclRefusal(m_version, failure);
    return failure;
}

// The order is: binary present and executable, pre-launch problems, configuration written, php-fpm
// run. A successful run does not prove the pool serves, so the socket is polled. After the last
// poll one more check decides between php.err.pool and marking the socket restricted.
std::optional<QString> LHPhpVersion::launchPool()
{
    const QFileInfo fpm(fpmPath());
    if (fpmPath().isEmpty() || !fpm.isFile() || !fpm.isExecutable())
        return LHLocalized(QStringLiteral("php.err.nofpm"));
    if (std::optional<QString> problem = problemBeforeLaunch())
        return problem;
    if (std::optional<QString> error = writeText(configurationPath(), poolConfiguration()))
        return error;
    const LHTaskResult ran = runFpm(*this, launchArgumentsForConfiguration(configurationPath()));
    if (!ran.succeeded()) {
        const QString failure = LHFailureText(ran, m_version);
        if (rejectsAccessList(failure))
            return aclRefusal(m_version, failure);
        return failure;
    }
    for (int poll = 0; poll < kLaunchPolls; ++poll) {
        if (poolIsRunning())
            break;
        QThread::msleep(kLaunchPollMilliseconds);
    }
    if (!poolIsRunning())
        return LHLocalized(QStringLiteral("php.err.pool"));
    setRestrictedSocket(true);
    return std::nullopt;
}
