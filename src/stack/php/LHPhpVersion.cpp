// The PHP installations: records, discovery, the disk fingerprint and the cached list.
#include "stack/php/LHPhpVersion.h"

#include "foundation/LHPaths.h"
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

const QString LHPhpVersion::kApacheUser = QStringLiteral("www-data");

namespace {

// Lifetime of the cached list in seconds: cachedAvailable rebuilds a list older than 900 s even
// when the disk signature has not changed.
constexpr qint64 kCacheSeconds = 900;
// Upper bound on a .norba-core record: recordStamp and coreRecordAt refuse anything larger, so a
// 4097-byte record is never parsed.
constexpr qint64 kRecordMaxBytes = 4096;

// The class lock: the cached list, its time and signature, and the testing overrides.
std::mutex& classMutex()
{
    // A function-local static is built once on first use, even before other statics or from
    // several threads, so every caller locks the same mutex.
    static std::mutex m;
    return m;
}

// Shared state behind classMutex(). cachedAvailable sets list, at and signature together, and
// forget resets all three; the two overrides stay empty until a test sets them.
struct Cache {
    std::optional<LHPhpVersionList> list;
    std::optional<QDateTime> at;
    std::optional<QString> signature;
    QStringList homebrewOverride;
    QString poolFolderOverride;
};

Cache& cache()
{
    static Cache c;
    return c;
}

// lstat does not follow links, so a symbolic link to a folder counts as not a folder here.
bool isRealFolder(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isPackageFolderName(const QString& name)
{
    // Accepts names like "8.3" or "10.0": each field is 0 or one to two digits without a leading
    // zero, so "08.3", "8.03" and "8.3.1" are refused.
    static const QRegularExpression re(QStringLiteral("\\A(0|[1-9][0-9]?)\\.(0|[1-9][0-9]?)\\z"));
    return re.match(name).hasMatch();
}

bool isHomebrewPhpName(const QString& name)
{
    // Accepts "php" and any "php@…" entry; every other name in these folders is skipped.
    return name == QLatin1String("php") || name.startsWith(QLatin1String("php@"));
}

// The .norba-core part of the fingerprint: its bytes, or why they could not be read.
QString recordStamp(const QString& path)
{
    // O_NOFOLLOW makes a link at the record path fail to open, and O_NONBLOCK keeps a FIFO there
    // from blocking the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return QStringLiteral("r-") + QString::number(errno);
    struct stat st;
    // "r?" is kept for a record that opened but is not a regular file, is over 4096 bytes, or
    // could not be read.
    QString out = QStringLiteral("r?");
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kRecordMaxBytes) {
        char buffer[kRecordMaxBytes];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The hex of the content, so an edit inside the record changes the signature even when its
        // folder's stamp does not.
        if (n >= 0)
            out = QStringLiteral("r=") + QString::fromLatin1(QByteArray(buffer, static_cast<int>(n)).toHex());
    }
    ::close(fd);
    return out;
}

}  // namespace

QString LHPhpVersion::shortVersion() const
{
    // Falls back to the whole version when it has fewer than two fields, so "8" stays "8".
    return LHFirstTwoFields(m_version).value_or(m_version);
}

QString LHPhpVersion::fpmPath() const
{
    if (isBundled())
        return {};
    return LHJoinPath(m_prefix, QStringLiteral("sbin/php-fpm"));
}

QString LHPhpVersion::poolFileWithExtension(const QString& extension) const
{
    if (isBundled())
        return {};
    QString folder;
    {
        std::lock_guard lock(classMutex());
        folder = cache().poolFolderOverride;
    }
    // An empty override means no test folder was set.
    if (folder.isEmpty())
        folder = QStringLiteral("/tmp");
    // Dots are dropped: version 8.3.14 with "sock" gives /tmp/norba-php83.sock, a name that every
    // installation of 8.3 shares.
    QString digits = shortVersion();
    digits.remove(QLatin1Char('.'));
    return folder + QStringLiteral("/norba-php") + digits + QLatin1Char('.') + extension;
}

QString LHPhpVersion::virtualHostDirective() const
{
    if (isBundled())
        return {};
    // The first %@ takes the full version, the second the pool socket path, in that order.
    return LHFormat(QStringLiteral("    # PHP %@ through its own php-fpm pool. Without this block the\n"
                                   "    # project uses the version compiled into the stack.\n"
                                   "    <FilesMatch \"\\.php$\">\n"
                                   "        SetHandler \"proxy:unix:%@|fcgi://localhost\"\n"
                                   "    </FilesMatch>\n"),
                    {m_version, socketPath()});
}

QString LHPhpVersion::description() const
{
    // Core packages and the built-in PHP get localized texts; every other origin is described as
    // Homebrew.
    if (m_origin == CorePackage)
        return LHLocalizedFormat(QStringLiteral("php.origin.package"), {m_version});
    if (m_origin == Bundled)
        return LHLocalizedFormat(QStringLiteral("php.origin.bundled"), {m_version});
    return LHFormat(QStringLiteral("PHP %@ (Homebrew)"), {m_version});
}

QStringList LHPhpVersion::siblingFpmPaths() const
{
    std::lock_guard lock(m_siblingMutex);
    return m_siblingFpmPaths;
}

void LHPhpVersion::setSiblingFpmPaths(const QStringList& paths)
{
    std::lock_guard lock(m_siblingMutex);
    m_siblingFpmPaths = paths;
}

LHPhpVersionPtr LHPhpVersion::versionAtPrefix(const QString& prefix, qint64 origin)
{
    const QString php = LHJoinPath(prefix, QStringLiteral("bin/php"));
    const QFileInfo info(php);
    if (!info.isFile() || !info.isExecutable())
        return nullptr;
    // The version comes from running the binary itself; a failed run or empty output rejects the
    // prefix.
    const LHTaskResult ran = LHTaskRunner::run(php, {QStringLiteral("-r"), QStringLiteral("echo PHP_VERSION;")});
    const QString version = ran.output.trimmed();
    if (!ran.succeeded() || version.isEmpty())
        return nullptr;
    // Only the built-in PHP may lack sbin/php-fpm; its fpmPath is null, so no pool is launched
    // from it.
    if (origin != Bundled) {
        const QFileInfo fpm(LHJoinPath(prefix, QStringLiteral("sbin/php-fpm")));
        if (!fpm.isFile() || !fpm.isExecutable())
            return nullptr;
    }
    auto record = std::make_shared<LHPhpVersion>();
    record->setVersion(version);
    record->setPrefix(prefix);
    record->setOrigin(origin);
    return record;
}

QString LHPhpVersion::machineArchitecture()
{
    struct utsname name;
    // Only aarch64 maps to "arm64"; any other machine, and a failing uname, counts as x86_64. A
    // record's arch field is compared with this.
    if (::uname(&name) == 0 && QByteArray(name.machine) == "aarch64")
        return QStringLiteral("arm64");
    return QStringLiteral("x86_64");
}

std::optional<QMap<QString, QString>> LHPhpVersion::coreRecordAt(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    QByteArray bytes;
    // Empty, non-regular and oversized files leave bytes empty and are refused below.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 && st.st_size <= kRecordMaxBytes) {
        // One byte more than the limit is asked for, so a file that grew after fstat shows up as
        // too large at the size check.
        bytes.resize(kRecordMaxBytes + 1);
        const ssize_t n = ::read(fd, bytes.data(), bytes.size());
        // A failed read (n = -1) leaves an empty buffer.
        bytes.resize(n > 0 ? static_cast<int>(n) : 0);
    }
    ::close(fd);
    if (bytes.isEmpty() || bytes.size() > kRecordMaxBytes)
        return std::nullopt;
    const std::optional<QString> text = LHDecodeUtf8(bytes);
    if (!text)
        return std::nullopt;
    QStringList lines = text->split(QLatin1Char('\n'));
    // One trailing newline is allowed: "id=a\nversion=b\narch=c\nbuilt=d\n" splits into five parts
    // and the empty last one is dropped.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Exactly four lines; with only four allowed keys and duplicates refused below, each key
    // appears exactly once.
    if (lines.size() != 4)
        return std::nullopt;
    static const QSet<QString> keys{QStringLiteral("id"), QStringLiteral("version"), QStringLiteral("arch"),
                                    QStringLiteral("built")};
    QMap<QString, QString> record;
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return std::nullopt;
        // Split at the first '=', so a value may itself contain '='.
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (!keys.contains(key) || record.contains(key) || value.isEmpty())
            return std::nullopt;
        record.insert(key, value);
    }
    return record;
}

LHPhpVersionPtr LHPhpVersion::packageVersionNamed(const QString& name, const QString& directory)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || !isPackageFolderName(name))
        return nullptr;
    const QString folder = LHJoinPath(directory, name);
    // These checks use lstat, so the package folder, bin and sbin must be real folders, not links.
    if (!isRealFolder(folder) || !isRealFolder(folder + QStringLiteral("/bin"))
        || !isRealFolder(folder + QStringLiteral("/sbin")))
        return nullptr;
    if (!LHIsRegularExecutable(folder + QStringLiteral("/bin/php"))
        || !LHIsRegularExecutable(folder + QStringLiteral("/sbin/php-fpm")))
        return nullptr;
    struct stat st;
    const QString etc = folder + QStringLiteral("/etc");
    // etc is optional; when it exists it must be a real folder, and a php.ini in it, if present, a
    // regular file.
    if (::lstat(QFile::encodeName(etc).constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return nullptr;
        const QString ini = etc + QStringLiteral("/php.ini");
        if (::lstat(QFile::encodeName(ini).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return nullptr;
    }
    const std::optional<QMap<QString, QString>> record = coreRecordAt(folder + QStringLiteral("/.norba-core"));
    // The record must name this folder (folder 8.3 needs id php-8.3) and this machine's
    // architecture.
    if (!record || record->value(QStringLiteral("id")) != QStringLiteral("php-") + name
        || record->value(QStringLiteral("arch")) != machineArchitecture())
        return nullptr;
    const QString version = record->value(QStringLiteral("version"));
    // The full version must agree with the folder: folder "8.3" accepts "8.3.14" but not "8.4.0".
    if (!LHIsFullVersion(version) || LHFirstTwoFields(version) != name)
        return nullptr;
    auto package = std::make_shared<LHPhpVersion>();
    package->setVersion(version);
    package->setPrefix(folder);
    package->setOrigin(CorePackage);
    return package;
}

LHPhpPackageMap LHPhpVersion::packageVersionsInRoot(const QString& root)
{
    LHPhpPackageMap packages;
    const QString folder = LHJoinPath(root, QStringLiteral("php"));
    if (root.isEmpty() || !isRealFolder(folder))
        return packages;
    // Keys are short versions, and each accepted folder's name equals its short version, so each
    // key comes from exactly one folder.
    for (const QString& name : LHDirectoryNames(folder).value_or(QStringList()))
        if (LHPhpVersionPtr package = packageVersionNamed(name, folder))
            packages.insert(package->shortVersion(), package);
    return packages;
}

LHPhpPackageMap LHPhpVersion::installedPackages()
{
    return packageVersionsInRoot(LHPaths::installRoot());
}

LHPhpVersionPtr LHPhpVersion::currentPackageForShortVersion(const QString& shortVersion)
{
    const QString root = LHPaths::installRoot();
    if (root.isEmpty() || shortVersion.isEmpty())
        return nullptr;
    return packageVersionNamed(shortVersion, LHJoinPath(root, QStringLiteral("php")));
}

QStringList LHPhpVersion::homebrewFolders()
{
    {
        std::lock_guard lock(classMutex());
        // A non-empty override replaces the real folders entirely.
        if (!cache().homebrewOverride.isEmpty())
            return cache().homebrewOverride;
    }
    return {QStringLiteral("/opt/homebrew/opt"), QStringLiteral("/usr/local/opt"),
            QStringLiteral("/home/linuxbrew/.linuxbrew/opt")};
}

void LHPhpVersion::setHomebrewFoldersForTesting(const QStringList& folders)
{
    std::lock_guard lock(classMutex());
    cache().homebrewOverride = folders;
}

void LHPhpVersion::setPoolFolderForTesting(const QString& folder)
{
    std::lock_guard lock(classMutex());
    cache().poolFolderOverride = folder;
}

LHPhpVersionList LHPhpVersion::available()
{
    LHPhpVersionList result;
    const QString root = LHPaths::installRoot();
    // The built-in PHP, when found, is always first in the result; everything after it is sorted.
    if (!root.isEmpty())
        if (LHPhpVersionPtr bundled = versionAtPrefix(root, Bundled))
            result.append(bundled);

    LHPhpVersionList others;
    QMap<QString, QStringList> siblings;  // short version → resolved php-fpm paths, in the order found
    const LHPhpPackageMap packages = packageVersionsInRoot(root);
    for (const LHPhpVersionPtr& package : packages) {
        others.append(package);
        // fpm paths are resolved so that two prefixes reaching one binary through links count as
        // the same sibling.
        siblings[package->shortVersion()].append(LHRealPath(package->fpmPath()).value_or(package->fpmPath()));
    }
    QSet<QString> brewListed;
    for (const QString& folder : homebrewFolders()) {
        for (const QString& name : LHDirectoryNames(folder).value_or(QStringList())) {
            if (!isHomebrewPhpName(name))
                continue;
            LHPhpVersionPtr brew = versionAtPrefix(LHJoinPath(folder, name), Homebrew);
            if (!brew)
                continue;
            const QString shortVersion = brew->shortVersion();
            const QString fpm = LHRealPath(brew->fpmPath()).value_or(brew->fpmPath());
            // Each brew fpm is recorded as a sibling of its short version, even when the install
            // itself is skipped just below.
            if (!siblings[shortVersion].contains(fpm))
                siblings[shortVersion].append(fpm);
            // A core package wins over any brew install of the same short version, and only the
            // first brew install found is listed: folders in homebrewFolders() order, names
            // sorted.
            if (packages.contains(shortVersion) || brewListed.contains(shortVersion))
                continue;
            brewListed.insert(shortVersion);
            others.append(brew);
        }
    }
    // stable_sort keeps discovery order among equal versions; numeric comparison puts 8.9.3 before
    // 8.10.0.
    std::stable_sort(others.begin(), others.end(), [](const LHPhpVersionPtr& a, const LHPhpVersionPtr& b) {
        return LHCompareVersions(a->version(), b->version()) < 0;
    });
    for (const LHPhpVersionPtr& version : others) {
        QStringList own = siblings.value(version->shortVersion());
        // A version's siblings are the other fpm paths of its short version, with its own resolved
        // path removed.
        own.removeAll(LHRealPath(version->fpmPath()).value_or(version->fpmPath()));
        version->setSiblingFpmPaths(own);
    }
    result.append(others);
    return result;
}

QString LHPhpVersion::originsSignature()
{
    const QString root = LHPaths::installRoot();
    const QString php = root.isEmpty() ? QString() : LHJoinPath(root, QStringLiteral("php"));
    // The text covers what discovery reads: the root, the php folder, each package folder and its
    // record, and each brew folder with its php entries. A change in any of these gives a
    // different signature.
    QString text = QStringLiteral("root=") + root + QStringLiteral("\nphp=");
    LHAppendEntryStamp(text, php);
    text += QLatin1Char('\n');
    if (!php.isEmpty() && isRealFolder(php)) {
        for (const QString& name : LHDirectoryNames(php).value_or(QStringList())) {
            const QString entry = php + QLatin1Char('/') + name;
            text += QLatin1Char(' ') + name + QLatin1Char('=');
            // Entries that are not package folders still add their name, so adding or removing any
            // entry changes the text.
            if (isPackageFolderName(name) && isRealFolder(entry)) {
                LHAppendEntryStamp(text, entry);
                text += QLatin1Char(',') + recordStamp(entry + QStringLiteral("/.norba-core"));
            }
            text += QLatin1Char('\n');
        }
    }
    for (const QString& folder : homebrewFolders()) {
        text += QStringLiteral("brew=") + folder + QLatin1Char('=');
        LHAppendEntryStamp(text, folder);
        text += QLatin1Char('\n');
        for (const QString& name : LHDirectoryNames(folder, QStringLiteral("php")).value_or(QStringList())) {
            if (!isHomebrewPhpName(name))
                continue;
            text += QLatin1Char(' ') + name + QLatin1Char('=');
            LHAppendEntryStamp(text, folder + QLatin1Char('/') + name);
            text += QLatin1Char('\n');
        }
    }
    return text;
}

LHPhpVersionList LHPhpVersion::cachedAvailable()
{
    // The signature is computed before the lock is taken, since it reads the disk.
    const QString signature = originsSignature();
    bool hadList = false;
    {
        std::lock_guard lock(classMutex());
        Cache& c = cache();
        hadList = c.list.has_value();
        // The cached list is used only when it exists, its signature matches and it is under 900 s
        // old.
        if (c.list && c.at && c.signature && *c.signature == signature
            && c.at->secsTo(QDateTime::currentDateTimeUtc()) < kCacheSeconds)
            return *c.list;
    }
    // Discovery runs without the lock; two callers may both run it, and the later store wins.
    const LHPhpVersionList list = available();
    bool changed = false;
    {
        std::lock_guard lock(classMutex());
        Cache& c = cache();
        // A change is reported only when an earlier list existed with a different signature; the
        // first fill, a time-out refresh and a refill after forget post nothing.
        changed = hadList && c.signature && *c.signature != signature;
        c.list = list;
        c.at = QDateTime::currentDateTimeUtc();
        c.signature = signature;
    }
    if (changed)
        LHDispatch::main([] { LHNotificationCenter::shared().post(LHPhpVersionsDidChangeNotification); });
    return list;
}

void LHPhpVersion::forget()
{
    std::lock_guard lock(classMutex());
    Cache& c = cache();
    c.list.reset();
    c.at.reset();
    c.signature.reset();
}

LHPhpVersionPtr LHPhpVersion::versionForSocket(const QString& socketPath)
{
    const LHPhpVersionList list = cachedAvailable();
    // With a path, only an exact socket match counts; the built-in PHP has a null socket path, so
    // it never matches here.
    if (!socketPath.isEmpty()) {
        for (const LHPhpVersionPtr& version : list)
            if (version->socketPath() == socketPath)
                return version;
        return nullptr;
    }
    // With an empty path, the built-in PHP is chosen, else the first listed version, else nullptr.
    for (const LHPhpVersionPtr& version : list)
        if (version->isBundled())
            return version;
    return list.isEmpty() ? nullptr : list.first();
}
