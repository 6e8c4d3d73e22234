/*
 * Stages replacement configuration files and builds the root script that installs them.
 * LHStageConfiguration accepts only the stack's installable files under their exact clean absolute
 * paths. It writes each file's bytes to a new file in a fresh temporary folder and records their
 * SHA-256. buildScript emits a script that copies each staged file into root's folder and checks
 * it against that digest. The script then backs up and journals every target, replaces them, and
 * restarts Apache only after a passed syntax test, otherwise putting every file back.
 * LHScriptOutcomeOf and LHUnverifiedMessage read the markers the script prints.
 */
#include "stack/apache/LHStagedConfiguration.h"

#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "stack/apache/LHRestartBlock.h"
#include "stack/apache/LHRootChange.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 4 × 1024 × 1024 bytes, given to norba_read with each staged path.
constexpr qint64 kReadLimit = 4194304;
// The longest mkdtemp pattern, in encoded bytes, that LHStageConfiguration will try.
constexpr int kMaxFolderPath = 1023;

const QString kUnverifiedFallback =
    QStringLiteral("Apache is running, but the reload could not be verified. Open the site before relying on it.");

QString num(qsizetype i)
{
    return QString::number(i);
}

// O_EXCL makes the open fail when anything, a link included, is already at the path, so existing
// files are never written through. Mode 0600 leaves the file to its owner. The loop resumes after
// partial writes, and a write that returns 0 or an error fails the whole call.
bool writeExclusive(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        written += n;
    }
    return ::close(fd) == 0;
}

// The three lists run in parallel: index i becomes the shell variables F i (target), N i (staged
// path), H i (digest) and, later, B i (backup).
QString buildScript(const QStringList& targets, const QStringList& stagedPaths, const QStringList& digests)
{
    const qsizetype count = targets.size();
    // Every file back from its own backup, each atomically (the pause lets tests stop in between).
    QString restore;
    // The restore text names every target, not only those already replaced. It is reused after
    // each failed install and as the rollback of the restart.
    for (qsizetype i = 0; i < count; ++i)
        restore += QStringLiteral("    norba_pause restore-") + num(i) + QStringLiteral("\n    norba_restore \"$F") + num(i)
                   + QStringLiteral("\" \"$B") + num(i) + QStringLiteral("\" ") + num(i) + QStringLiteral("\n");

    QString s;
    s += QStringLiteral("#!/bin/sh\n# Generato da NORBA. Si cancella da solo.\nset -u\n\n");
    s += QStringLiteral("R=") + LHShellQuote(LHPaths::installRoot()) + QStringLiteral("\n");
    s += QStringLiteral("CTL=") + LHShellQuote(LHPaths::controlScript()) + QStringLiteral("\n");
    s += QStringLiteral("HTTPD=\"$R/etc/httpd.conf\"\nSTAMP=$(date +%Y%m%d-%H%M%S)\n\n");
    for (qsizetype i = 0; i < count; ++i) {
        s += QStringLiteral("F") + num(i) + QLatin1Char('=') + LHShellQuote(targets[i]) + QLatin1Char('\n');
        s += QStringLiteral("N") + num(i) + QLatin1Char('=') + LHShellQuote(stagedPaths[i]) + QLatin1Char('\n');
    }
    s += QLatin1Char('\n');
    s += LHRootChangePrologue();
    s += QLatin1Char('\n');
    s += QStringLiteral("# Each staged file is read once into a folder of root's; only that copy is checked\n"
                        "# and installed.\n");
    s += QStringLiteral("S=$(/usr/bin/mktemp -d /tmp/norba-conf.XXXXXX) || { echo NORBA_COPY_FAILED; exit 0; }\n");
    s += QStringLiteral("norba_record_private \"$S\"\n");
    for (qsizetype i = 0; i < count; ++i) {
        s += QStringLiteral("H") + num(i) + QLatin1Char('=') + LHShellQuote(digests[i]) + QLatin1Char('\n');
        // Exit status 3 from norba_read reports NORBA_COPY_FAILED, and any other failure reports
        // NORBA_STAGED_CHANGED. Either way the script stops before any backup.
        s += QStringLiteral("READ_STATUS=0; norba_read \"$N") + num(i)
             + QStringLiteral("\" ") + QString::number(kReadLimit) + QStringLiteral(" > \"$S/") + num(i)
             + QStringLiteral("\" || READ_STATUS=$?; case \"$READ_STATUS\" in 0) ;; 3) echo NORBA_COPY_FAILED; exit 0 ;; *) echo "
                              "NORBA_STAGED_CHANGED; exit 0 ;; esac\n");
        // The copy must hash to the digest taken at staging, so a staged file altered after
        // staging stops the script here.
        s += QStringLiteral("[ \"$(/usr/bin/shasum -a 256 < \"$S/") + num(i)
             + QStringLiteral("\" | /usr/bin/awk '{print $1}')\" = \"$H") + num(i)
             + QStringLiteral("\" ] || { echo NORBA_STAGED_CHANGED; exit 0; }\n");
    }
    s += QLatin1Char('\n');
    // norba_back_up leaves its backup's path in B, which is saved as B i before the next call
    // overwrites it.
    for (qsizetype i = 0; i < count; ++i)
        s += QStringLiteral("norba_back_up \"$F") + num(i) + QStringLiteral("\" || { echo NORBA_BACKUP_FAILED; exit 0; }; B")
             + num(i) + QStringLiteral("=$B\n");
    s += QStringLiteral("norba_pause backup\n");
    // The journal names every target and its backup before the first target is touched.
    s += QStringLiteral("norba_begin_journal");
    for (qsizetype i = 0; i < count; ++i)
        s += QStringLiteral(" \"$F") + num(i) + QStringLiteral("\" \"$B") + num(i) + QStringLiteral("\"");
    s += QStringLiteral(" || { echo NORBA_BACKUP_FAILED; exit 0; }\n\n");
    // A failed install puts every file back from its backup and ends with NORBA_COPY_FAILED.
    for (qsizetype i = 0; i < count; ++i)
        s += QStringLiteral("norba_replace ") + num(i) + QStringLiteral(" \"$S/") + num(i) + QStringLiteral("\" \"$F") + num(i)
             + QStringLiteral("\" install-") + num(i) + QStringLiteral(" || {\n") + restore
             + QStringLiteral("    norba_finish_restore NORBA_COPY_FAILED\n    exit 0\n}\n");
    s += QStringLiteral("\n# Only a configuration that passes Apache's syntax test is restarted; otherwise\n"
                        "# the old files come back.\n");
    s += QStringLiteral("if norba_check_syntax; then\n");
    // Port 0 leaves out the check that httpd serves a port; `restore` is the rollback run when the
    // restart is not proven.
    s += LHApacheRestartBlock(0, restore);
    s += QStringLiteral("else\n") + restore + QStringLiteral("    norba_finish_restore NORBA_CONFIGTEST_FAILED\nfi\nexit 0\n");
    return s;
}

}  // namespace

QStringList LHInstallableConfiguration()
{
    return {QStringLiteral("etc/httpd.conf"), QStringLiteral("etc/extra/httpd-ssl.conf"),
            QStringLiteral("etc/extra/httpd-vhosts.conf"), QStringLiteral("etc/ssl.crt/server.crt"),
            QStringLiteral("etc/ssl.key/server.key")};
}

std::optional<LHStagedScript> LHStageConfiguration(const QMap<QString, QByteArray>& contents)
{
    // An empty map is refused before any folder is made.
    if (contents.isEmpty())
        return std::nullopt;
    QSet<QString> allowed;
    for (const QString& relative : LHInstallableConfiguration()) {
        // Only absolute cleaned paths are allowed, so a root that yields a relative path allows
        // nothing.
        const QString path = QDir::cleanPath(LHPaths::root(relative));
        if (!path.isEmpty() && path.startsWith(QLatin1Char('/')))
            allowed.insert(path);
    }
    for (auto it = contents.begin(); it != contents.end(); ++it) {
        const QString standard = QDir::cleanPath(it.key());
        // The journal holds one path a line.
        if (!allowed.contains(standard) || it.key() != standard || it.value().isEmpty() || it.key().contains(QLatin1Char('\n')))
            return std::nullopt;
    }

    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/norba-staged.XXXXXX";
    if (pattern.size() > kMaxFolderPath)
        return std::nullopt;
    // mkdtemp fills in the XXXXXX and creates the folder readable only by its owner.
    char* made = ::mkdtemp(pattern.data());
    if (!made)
        return std::nullopt;
    LHStagedScript result;
    result.folder = QFile::decodeName(made);

    // QMap keeps its keys in plain text order: the files are numbered in that order.
    QStringList targets, stagedPaths, digests;
    qsizetype index = 0;
    for (auto it = contents.begin(); it != contents.end(); ++it, ++index) {
        const QString stagedPath = result.folder + QLatin1Char('/') + num(index);
        // One failed write removes the whole folder, so no partly staged set is left behind.
        if (!writeExclusive(stagedPath, it.value())) {
            QDir(result.folder).removeRecursively();
            return std::nullopt;
        }
        targets.append(it.key());
        stagedPaths.append(stagedPath);
        // Lower-case hex, the form shasum prints and the script compares against.
        digests.append(QString::fromLatin1(QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex()));
        result.staged.insert(it.key(), stagedPath);
    }
    result.script = buildScript(targets, stagedPaths, digests);
    return result;
}

void LHRemoveLeftStagingFolders()
{
    // Called at start-up, before this NORBA stages anything: every such folder of this user is a
    // leftover. Links and other users' folders are left alone.
    const QDir temp(QDir::tempPath());
    // The NoSymLinks filter and the lstat check both keep links out, and the uid test leaves other
    // users' folders alone.
    for (const QFileInfo& entry : temp.entryInfoList({QStringLiteral("norba-staged.*")}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            QDir(entry.filePath()).removeRecursively();
    }
}

// "NORBA_OK_UNVERIFIED" contains "NORBA_OK", so it is tested first. The result is 2 unverified, 1
// proven, and 0 for any other output, failures included.
int LHScriptOutcomeOf(const QString& output)
{
    if (output.contains(QLatin1String("NORBA_OK_UNVERIFIED")))
        return 2;
    if (output.contains(QLatin1String("NORBA_OK")))
        return 1;
    return 0;
}

// Collects every trimmed, non-empty line from the first one starting "NOTE:" onwards, skipping
// marker lines. For example, "NOTE: a", "b", "NORBA_OK_UNVERIFIED" gives "NOTE: a b".
QString LHUnverifiedMessage(const QString& output)
{
    QStringList collected;
    bool collecting = false;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!collecting && line.startsWith(QLatin1String("NOTE:")))
            collecting = true;
        if (collecting && !line.isEmpty() && !line.startsWith(QLatin1String("NORBA_")))
            collected.append(line);
    }
    return collected.isEmpty() ? kUnverifiedFallback : collected.join(QLatin1Char(' '));
}
