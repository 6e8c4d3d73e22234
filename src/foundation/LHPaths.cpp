/*
 * Finds where the managed stack is installed, builds every stack file path from that root, and
 * works out the local host name from a hosts file. The root, the web-document folder and the
 * projects folder are each chosen once per run and kept in one record guarded by a mutex. The host
 * name is cached on its own and read again only when the hosts file's modification time changes.
 * The listing functions build paths through root() and return only entries that exist. Test hooks
 * reset either cache and can put in other root candidates or another hosts file.
 */
#include "foundation/LHPaths.h"

#include "platform/LHStrings.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kRealCandidate = QStringLiteral("/Applications/NORBA/norbafiles");
const QString kControlScriptName = QStringLiteral("norba");

// Starts with the single real candidate. Each optional stays empty until first asked for, then
// holds that choice for the rest of the run or until a test resets the record.
struct Decided {
    QStringList candidates{kRealCandidate};
    std::optional<QString> root;
    std::optional<QString> htdocs;
    std::optional<QString> projectsRoot;
};

// An empty name means nothing has been computed yet. modified is the time stamp seen at the last
// read, and reads counts actual file reads for the tests.
struct HostsCache {
    QString path = QStringLiteral("/etc/hosts");
    QString name;
    std::optional<timespec> modified;
    int reads = 0;
};

// Function-local statics are built on first call, and C++ makes that construction thread-safe, so
// each lock and cache exists before any caller needs it.
std::mutex& decidedMutex()
{
    static std::mutex m;
    return m;
}

Decided& decided()
{
    static Decided d;
    return d;
}

std::mutex& hostsMutex()
{
    static std::mutex m;
    return m;
}

HostsCache& hosts()
{
    static HostsCache h;
    return h;
}

// QFileInfo::isFile follows links and rejects folders, so a searchable directory never passes.
// access() then checks execute permission for the process's real user.
bool isExecutableFile(const QString& path)
{
    QFileInfo info(path);
    return info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

bool isFolder(const QString& path)
{
    return QFileInfo(path).isDir();  // follows links
}

QString firstFolder(const QString& base, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const QString candidate = LHJoinPath(base, QString::fromLatin1(name));
        if (isFolder(candidate))
            return candidate;
    }
    return LHJoinPath(base, QString::fromLatin1(*names.begin()));
}

// stat() follows links, so a link whose target is missing counts as absent.
bool existsFollowingLinks(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// The caller must hold decidedMutex. The first candidate with an executable control script wins.
// When none has one, the first candidate is used, so the result is empty only for an empty list.
// The choice is kept even if an installation appears later.
QString decideRootLocked(Decided& d)
{
    if (!d.root) {
        QString chosen = d.candidates.value(0);
        for (const QString& candidate : d.candidates) {
            if (isExecutableFile(LHJoinPath(candidate, kControlScriptName))) {
                chosen = candidate;
                break;
            }
        }
        d.root = chosen;
    }
    return *d.root;
}

QString scanHosts(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    for (QString line : text.split(QLatin1Char('\n'))) {
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < fields.size(); ++i)
            if (fields.at(i) == QLatin1String("virtualhost"))
                return QStringLiteral("virtualhost");
    }
    return QStringLiteral("localhost");
}

}  // namespace

// Folds runs of slashes, then drops trailing ones but keeps a lone "/". ("/a/", "/b/") becomes
// "/a//b/", then "/a/b". ("/", "") reduces to "/".
QString LHJoinPath(const QString& folder, const QString& relative)
{
    QString joined = folder + QLatin1Char('/') + relative;
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    joined.replace(slashes, QStringLiteral("/"));
    while (joined.size() > 1 && joined.endsWith(QLatin1Char('/')))
        joined.chop(1);
    return joined;
}

// A value that is empty or relative is ignored. With HOME unset the result is "/" joined with the
// fallback.
QString LHUserFolder(const char* variable, const QString& fallback)
{
    const QString set = qEnvironmentVariable(variable);
    if (set.startsWith(QLatin1Char('/')))
        return set;
    return LHJoinPath(qEnvironmentVariable("HOME"), fallback);
}

QString LHPaths::installRoot()
{
    std::lock_guard lock(decidedMutex());
    return decideRootLocked(decided());
}

QString LHPaths::controlScript()
{
    return root(kControlScriptName);
}

QString LHPaths::root(const QString& relative)
{
    return LHJoinPath(installRoot(), relative);
}

bool LHPaths::installationIsValid()
{
    return isExecutableFile(controlScript());
}

// When both folders exist, "www" is preferred over "htdocs".
QString LHPaths::htdocs()
{
    std::lock_guard lock(decidedMutex());
    Decided& d = decided();
    if (!d.htdocs)
        d.htdocs = firstFolder(decideRootLocked(d), {"www", "htdocs"});
    return *d.htdocs;
}

QString LHPaths::projectsRoot()
{
    // htdocs() takes the same non-recursive mutex, so it must be called before the lock below;
    // calling it while holding the lock would deadlock.
    const QString base = htdocs();
    std::lock_guard lock(decidedMutex());
    Decided& d = decided();
    if (!d.projectsRoot)
        d.projectsRoot = firstFolder(base, {"projects", "progetti"});
    return *d.projectsRoot;
}

QStringList LHPaths::projectFolders()
{
    const QString folder = projectsRoot();
    QDir dir(folder);
    if (!dir.exists())
        return {};
    QStringList names;
    // Hidden entries are listed and then dropped by the dot test below. isFolder follows links, so
    // a link to a folder counts as a project.
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        if (isFolder(LHJoinPath(folder, name)))
            names.append(name);
    }
    // Locale-aware and case-insensitive, so "alpha" sorts before "Beta".
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(),
              [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return names;
}

QString LHPaths::localHostname()
{
    std::lock_guard lock(hostsMutex());
    HostsCache& h = hosts();
    const QByteArray path = QFile::encodeName(h.path);
    struct stat st;
    std::optional<timespec> modified;
    if (::stat(path.constData(), &st) == 0)
        modified = st.st_mtim;
    // A cached name is reused only when both time stamps are known and equal to the nanosecond. If
    // stat() fails, modified stays empty and every call reads the file again.
    if (!h.name.isEmpty() && h.modified && modified && h.modified->tv_sec == modified->tv_sec
        && h.modified->tv_nsec == modified->tv_nsec)
        return h.name;
    // Strict UTF-8: a file that is not UTF-8 text counts as empty, like one that cannot be read.
    const QString text = LHReadUtf8File(h.path).value_or(QString());
    // Counted before the scan, so even a missing or unreadable file counts as one read.
    ++h.reads;
    h.name = scanHosts(text);
    h.modified = modified;
    return h.name;
}

QString LHPaths::hostsPath()
{
    std::lock_guard lock(hostsMutex());
    return hosts().path;
}

QString LHPaths::norbaVersion()
{
    // Takes the trimmed text before the first dash: "1.4-beta\n" gives "1.4". Text that starts
    // with a dash, or is blank, gives a null string.
    const auto decoded = LHReadUtf8File(root(QStringLiteral("lib/VERSION")));
    if (!decoded)
        return {};
    QString text = decoded->trimmed();
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash >= 0)
        text.truncate(dash);
    if (text.isEmpty())
        return {};
    return text;
}

QString LHPaths::stackVersionPath()
{
    return root(QStringLiteral("etc/norba/version"));
}

QString LHPaths::updateKeyPath()
{
    return root(QStringLiteral("etc/norba/update-key.pem"));
}

QString LHPaths::updateJournalPath()
{
    return root(QStringLiteral("etc/norba/update-in-progress"));
}

QString LHPaths::updateStatusPath()
{
    return root(QStringLiteral("etc/norba/update-status"));
}

QList<LHPathEntry> LHPaths::systemLogs()
{
    // The MySQL error log is named after this machine's host name. Only entries whose path exists
    // (following links) are returned, in this order.
    const QList<LHPathEntry> all{
        {LHLocalized(QStringLiteral("log.system.apacheError")), root(QStringLiteral("logs/error_log"))},
        {LHLocalized(QStringLiteral("log.system.apacheAccess")), root(QStringLiteral("logs/access_log"))},
        {LHLocalized(QStringLiteral("log.system.mysqlError")),
         root(LHFormat(QStringLiteral("var/mysql/%@.err"), {QSysInfo::machineHostName()}))},
        {LHLocalized(QStringLiteral("log.system.phpError")), root(QStringLiteral("logs/php/php_error_log"))},
    };
    QList<LHPathEntry> present;
    for (const LHPathEntry& e : all)
        if (existsFollowingLinks(e.path))
            present.append(e);
    return present;
}

QList<LHPathEntry> LHPaths::projectLogs()
{
    return projectLogsIn(root(QStringLiteral("logs")));
}

QList<LHPathEntry> LHPaths::projectLogsIn(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    // NoSort followed by std::sort gives plain code-unit order, so capitals come before lower
    // case.
    QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::NoSort);
    std::sort(names.begin(), names.end());
    // Accepts names like "site-error_log" or "my.app-access_log".
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]+-(error|access)_log$"));
    QList<LHPathEntry> entries;
    for (const QString& name : names) {
        if (!pattern.match(name).hasMatch())
            continue;
        const QString path = LHJoinPath(folder, name);
        struct stat st;
        // lstat does not follow links, so links and anything that is not a regular file are
        // skipped.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool isError = name.endsWith(QLatin1String("-error_log"));
        const QString ending = isError ? QStringLiteral("-error_log") : QStringLiteral("-access_log");
        QString project = name;
        // Strips the ending to get the project, giving the title "site, error".
        project.remove(ending);
        entries.append({LHFormat(QStringLiteral("%@, %@"),
                                 {project, isError ? QStringLiteral("error") : QStringLiteral("access")}),
                        path});
    }
    return entries;
}

QList<LHPathEntry> LHPaths::configFiles()
{
    const QList<LHPathEntry> all{
        {QStringLiteral("httpd.conf"), root(QStringLiteral("etc/httpd.conf"))},
        {QStringLiteral("httpd-vhosts.conf"), root(QStringLiteral("etc/extra/httpd-vhosts.conf"))},
        {QStringLiteral("httpd-ssl.conf"), root(QStringLiteral("etc/extra/httpd-ssl.conf"))},
        {QStringLiteral("my.cnf"), root(QStringLiteral("etc/my.cnf"))},
        {QStringLiteral("php.ini"), root(QStringLiteral("etc/php.ini"))},
    };
    QList<LHPathEntry> present;
    for (const LHPathEntry& e : all)
        if (existsFollowingLinks(e.path))
            present.append(e);
    return present;
}

void LHPaths::setRootCandidatesForTesting(const QStringList& candidates)
{
    std::lock_guard lock(decidedMutex());
    // Replaces the whole record, so root, htdocs and projectsRoot are all chosen again on next
    // use.
    decided() = Decided{};
    if (!candidates.isEmpty())
        decided().candidates = candidates;
}

void LHPaths::setHostsPathForTesting(const QString& path)
{
    std::lock_guard lock(hostsMutex());
    // Also clears the cached name, the time stamp and the read count.
    hosts() = HostsCache{};
    if (!path.isEmpty())
        hosts().path = path;
}

int LHPaths::hostsFileReadsForTesting()
{
    std::lock_guard lock(hostsMutex());
    return hosts().reads;
}
