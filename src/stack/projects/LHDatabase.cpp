/*
 * Runs SQL as MySQL's root user through the stack's own command-line client over the server's
 * socket, and keeps root's password in the shared secret store. runClient puts a password in a
 * private option file that exists only for one run, then hands off to runProgram, which uses a
 * test runner when one is set. The higher operations build SQL text, escape values with
 * sqlStringContent and read the client's plain output: checking access, finding the working
 * password, setting root's password on every root host, validating names, and creating databases
 * with their own user. The test runner is the only shared state, and a mutex guards it.
 */
#include "stack/projects/LHDatabase.h"

#include "foundation/LHPaths.h"
#include "platform/LHSecretStore.h"
#include "platform/LHStrings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <mutex>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The service and account pair names the one secret-store entry that storedPassword and
// storePassword both use.
const QString kService = QStringLiteral("NORBA MySQL root");
const QString kAccount = QStringLiteral("root");
const QString kLabel = QStringLiteral("NORBA");
const QString kAccessTest = QStringLiteral("SELECT 1");
const QString kRootHostsQuery = QStringLiteral("SELECT Host FROM mysql.user WHERE User = 'root'");
// A hung server must not freeze a window that waits on the client.
const QString kConnectTimeout = QStringLiteral("--connect-timeout=5");
// Limit in characters on a trimmed database or user name.
const int kLongestName = 32;

// runProgram copies the runner under this lock, so a test swapping runners never changes a call
// that is already running.
std::mutex g_runnerMutex;
LHDatabase::ClientRunner g_runner;

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

QString clientPath()
{
    return LHPaths::root(QStringLiteral("bin/mysql"));
}

QString socketPath()
{
    return LHPaths::root(QStringLiteral("var/mysql/mysql.sock"));
}

// A folder only this user can enter: the session's runtime folder when it is private, else a new
// one under the temporary folder (`made` is set then, and the caller removes it).
QString privateFolder(bool& made)
{
    // Reset first, so every path that creates no folder reports false.
    made = false;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // Accepted only when lstat finds a real directory (a symlink fails S_ISDIR here), owned by the
    // effective user, with no group or other permission bits.
    if (!runtime.isEmpty() && ::lstat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        return QString::fromLocal8Bit(runtime);
    QByteArray pattern = QDir(QDir::tempPath()).filePath(QStringLiteral("norba-mysql.XXXXXX")).toLocal8Bit();
    // mkdtemp fills in the XXXXXX and creates the folder with mode 0700. On failure the empty
    // result makes runClient give up.
    if (!::mkdtemp(pattern.data()))
        return {};
    made = true;
    return QString::fromLocal8Bit(pattern);
}

// Creates the file with the password exclusively, readable by this user alone from its first
// moment; answers whether the whole contents were written.
bool writeExclusive(const QString& path, QByteArray contents)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL with O_NOFOLLOW fails if anything already exists at the path, a symlink included. The
    // file is created with mode 0600.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    qsizetype done = 0;
    // Repeats after short writes and retries after EINTR. A write of zero bytes or an error ends
    // the loop as a failure.
    while (ok && done < contents.size()) {
        const ssize_t n = ::write(fd, contents.constData() + done, static_cast<size_t>(contents.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += n;
    }
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    // The parameter is this function's own buffer; zeroing it keeps the password from lingering
    // there.
    contents.fill('\0');
    // Removes a partly written file. This happens only when open succeeded, so a file this call
    // did not create is never removed.
    if (!ok && fd >= 0)
        ::unlink(native.constData());
    return ok;
}

LHTaskResult runProgram(const QString& program, const QStringList& arguments, const std::optional<QByteArray>& input)
{
    LHDatabase::ClientRunner runner;
    {
        std::lock_guard<std::mutex> lock(g_runnerMutex);
        runner = g_runner;
    }
    if (runner)
        return runner(program, arguments, input);
    return input ? LHTaskRunner::runWithInput(program, arguments, *input) : LHTaskRunner::run(program, arguments);
}

// Falls back to the localized text for `key` when the output is blank. firstLineOr below returns
// only the first non-blank line instead of the whole output.
QString trimmedOutputOr(const LHTaskResult& result, const char* key)
{
    const QString text = result.output.trimmed();
    return text.isEmpty() ? L(key) : text;
}

QString firstLineOr(const LHTaskResult& result, const char* key)
{
    for (const QString& line : result.output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return L(key);
}

// The server refused the login (as opposed to not answering at all).
bool accessDenied(const LHTaskResult& result)
{
    return result.output.contains(QLatin1String("ERROR 1045")) || result.output.contains(QLatin1String("ERROR 1698"));
}

// The line of standard input whose statement failed, as the client reports it; 0 when unknown.
int failedLine(const QString& output)
{
    static const QRegularExpression re(QStringLiteral("ERROR \\d+ \\([0-9A-Za-z]+\\) at line (\\d+)"));
    const QRegularExpressionMatch m = re.match(output);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QStringList rootHosts(const std::optional<QString>& password)
{
    // Hosts are put between quotes in SET PASSWORD without escaping, so only rows made of these
    // characters are kept.
    static const QRegularExpression accepted(QStringLiteral("^[A-Za-z0-9._:%-]+$"));
    QStringList hosts;
    const LHTaskResult result = LHDatabase::runSQL(kRootHostsQuery, password);
    if (result.succeeded()) {
        for (const QString& line : result.output.split(QLatin1Char('\n'))) {
            const QString host = line.trimmed();
            if (!host.isEmpty() && accepted.match(host).hasMatch())
                hosts.append(host);
        }
    }
    // A failed query, or one with no usable row, falls back to the two local hosts.
    if (hosts.isEmpty())
        hosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")};
    return hosts;
}

}  // namespace

std::optional<QString> LHDatabase::storedPassword()
{
    return LHSecretStore::shared().find(kService, kAccount);
}

void LHDatabase::storePassword(const std::optional<QString>& password)
{
    LHSecretStore& store = LHSecretStore::shared();
    // Removes first, so an empty or absent password leaves no entry.
    store.remove(kService, kAccount);
    if (password && !password->isEmpty())
        store.add(kService, kAccount, kLabel, *password);
}

QString LHDatabase::clientOptionFileForPassword(const std::optional<QString>& password)
{
    QString value = password.value_or(QString());
    // Backslashes are doubled before the other escapes add their own. For example, a"b becomes
    // password="a\"b".
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    value.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    value.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return LHFormat(QStringLiteral("[client]\npassword=\"%@\"\n"), {value});
}

QString LHDatabase::sqlStringContent(const QString& text)
{
    QString value = text;
    // Backslashes first, as above; for example it's becomes it\'s.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    // The same value at the server, and every statement stays on one line of the client's input,
    // so the line an error names is the statement that failed.
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    value.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return value;
}

void LHDatabase::setClientRunnerForTesting(ClientRunner runner)
{
    std::lock_guard<std::mutex> lock(g_runnerMutex);
    g_runner = std::move(runner);
}

// The SQL goes in the client's arguments, so this is only for SQL that carries no secret.
LHTaskResult LHDatabase::runSQL(const QString& sql, const std::optional<QString>& password)
{
    return runClient(sql, password, false);
}

// SQL that carries a password goes on standard input: any local user can read a process's arguments.
LHTaskResult LHDatabase::runClient(const QString& sql, const std::optional<QString>& password, bool sqlOnInput)
{
    QStringList arguments;
    QString optionFile;
    QString madeFolder;
    // An absent or empty password runs the client with no option file at all.
    if (password && !password->isEmpty()) {
        bool made = false;
        const QString folder = privateFolder(made);
        if (made)
            madeFolder = folder;
        // A fresh name per run keeps concurrent runs apart and keeps O_EXCL from failing on a
        // leftover file.
        optionFile = QDir(folder).filePath(LHFormat(QStringLiteral("norba-my-%@.cnf"),
                                            {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()}));
        // Without its option file the client could only fail: say so instead of running it.
        if (folder.isEmpty() || !writeExclusive(optionFile, clientOptionFileForPassword(password).toUtf8())) {
            if (!madeFolder.isEmpty())
                QDir(madeFolder).removeRecursively();
            LHTaskResult failed;
            // The client never runs; the localized text stands in as its output.
            failed.status = -1;
            failed.output = L("db.err.optionFile");
            return failed;
        }
        arguments.append(QStringLiteral("--defaults-extra-file=") + optionFile);
    }
    // Batch mode without column names prints one row per line with no header, which rootHosts and
    // databaseExists rely on.
    arguments << QStringLiteral("--socket=") + socketPath() << QStringLiteral("--user=root") << kConnectTimeout
              << QStringLiteral("--batch") << QStringLiteral("--skip-column-names");
    std::optional<QByteArray> input;
    // The trailing newline ends the last statement's line.
    if (sqlOnInput)
        input = sql.toUtf8() + '\n';
    else
        arguments << QStringLiteral("--execute") << sql;
    const LHTaskResult result = runProgram(clientPath(), arguments, input);
    // The option file and any folder made for it are removed after every run, whatever its result.
    if (!optionFile.isEmpty())
        QFile::remove(optionFile);
    if (!madeFolder.isEmpty())
        QDir(madeFolder).removeRecursively();
    return result;
}

bool LHDatabase::isReachable()
{
    struct stat st {};
    const QByteArray path = QFile::encodeName(socketPath());
    return ::stat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool LHDatabase::passwordWorks(const std::optional<QString>& password)
{
    return runSQL(kAccessTest, password).succeeded();
}

// Tries no password first, then the stored one, running the client for each; true only when
// neither opens root.
bool LHDatabase::needsPassword()
{
    if (passwordWorks(std::nullopt))
        return false;
    const std::optional<QString> stored = storedPassword();
    if (stored && passwordWorks(stored))
        return false;
    return true;
}

// The stored password is returned without being tried.
std::optional<QString> LHDatabase::workingPassword()
{
    if (passwordWorks(std::nullopt))
        return std::nullopt;
    return storedPassword();
}

QString LHDatabase::setRootPassword(const QString& password)
{
    if (password.isEmpty())
        return L("db.err.empty");
    // nullopt when root needs no password, else the stored one; the test below checks that it
    // really opens root.
    const std::optional<QString> current = workingPassword();
    const LHTaskResult access = runSQL(kAccessTest, current);
    if (!access.succeeded()) {
        // A server that does not answer says so itself; only a refused login means a wrong password.
        if (accessDenied(access))
            return L("db.password.wrong");
        return firstLineOr(access, "db.err.failed");
    }
    const QStringList hosts = rootHosts(current);
    const QString escaped = sqlStringContent(password);
    QStringList statements;
    for (const QString& host : hosts)
        statements.append(LHFormat(QStringLiteral("SET PASSWORD FOR 'root'@'%@' = PASSWORD('%@');"), {host, escaped}));
    statements.append(QStringLiteral("FLUSH PRIVILEGES;"));
    // On standard input because the statements contain the new password.
    const LHTaskResult result = runClient(statements.join(QLatin1Char('\n')), current, true);
    if (result.succeeded()) {
        // The new password is stored only after it opens root. Otherwise the store is left as it
        // was.
        if (passwordWorks(password)) {
            storePassword(password);
            return {};
        }
        return L("db.password.changedUnverified");
    }
    // One statement per line: the failed line tells how many accounts were already changed. The
    // store keeps whichever password now opens root over the socket.
    const int changed = std::min<int>(std::max(failedLine(result.output) - 1, 0), int(hosts.size()));
    if (passwordWorks(password))
        storePassword(password);
    else if (current && passwordWorks(current))
        storePassword(current);
    const QString reason = trimmedOutputOr(result, "db.err.failed");
    // The partial-change text appears only when at least one account changed; otherwise the
    // client's own text is returned.
    if (changed > 0)
        return LHLocalizedFormat(QStringLiteral("db.password.partial"),
                                 {QVariant::fromValue<qlonglong>(changed), QVariant::fromValue<qlonglong>(hosts.size()), reason});
    return reason;
}

// A null result means valid; callers test isNull. For example shop_2 passes, while Shop and 1shop
// fail the format rule and 33 characters fail the length rule.
QString LHDatabase::validationErrorForDatabaseName(const QString& name)
{
    static const QRegularExpression rule(QStringLiteral("^[a-z][a-z0-9_]*$"));
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return L("db.err.empty");
    if (trimmed.size() > kLongestName)
        return L("db.err.tooLong");
    if (!rule.match(trimmed).hasMatch())
        return L("db.err.format");
    return {};
}

bool LHDatabase::databaseExists(const QString& name)
{
    // An invalid name answers false without running the client, which also keeps the name safe
    // inside the quotes.
    if (!validationErrorForDatabaseName(name).isNull())
        return false;
    const QString sql = LHFormat(
        QStringLiteral("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '%@'"), {name.trimmed()});
    const LHTaskResult result = runSQL(sql, workingPassword());
    // A failed query also answers false, so an unreachable server looks the same as a missing
    // database.
    return result.succeeded() && !result.output.trimmed().isEmpty();
}

QString LHDatabase::createDatabase(const QString& name, const QString& user, const std::optional<QString>& userPassword)
{
    const QString nameError = validationErrorForDatabaseName(name);
    if (!nameError.isNull())
        return nameError;
    const QString database = name.trimmed();
    LHTaskResult result;
    // A blank user creates only the database.
    if (!user.trimmed().isEmpty()) {
        // The user passes the same rule as database names before it goes between quotes; the
        // password is escaped below.
        const QString userError = validationErrorForDatabaseName(user);
        if (!userError.isNull())
            return userError;
        const QString sql = LHFormat(
            QStringLiteral(
                "CREATE DATABASE IF NOT EXISTS `%1$@` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci; "
                "CREATE USER IF NOT EXISTS '%2$@'@'localhost' IDENTIFIED BY '%3$@'; "
                "CREATE USER IF NOT EXISTS '%2$@'@'127.0.0.1' IDENTIFIED BY '%3$@'; "
                "GRANT ALL PRIVILEGES ON `%1$@`.* TO '%2$@'@'localhost'; "
                "GRANT ALL PRIVILEGES ON `%1$@`.* TO '%2$@'@'127.0.0.1'; FLUSH PRIVILEGES;"),
            {database, user.trimmed(), sqlStringContent(userPassword.value_or(QString()))});
        // On standard input because the SQL carries the user's password.
        result = runClient(sql, workingPassword(), true);
    } else {
        result = runSQL(LHFormat(QStringLiteral("CREATE DATABASE IF NOT EXISTS `%@` CHARACTER SET utf8mb4 COLLATE "
                                                "utf8mb4_unicode_ci;"),
                                 {database}),
                        workingPassword());
    }
    // A null string means success.
    return result.succeeded() ? QString() : trimmedOutputOr(result, "db.err.failed");
}
