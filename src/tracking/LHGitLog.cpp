/*
 * Answers questions about a project's git repository by running git synchronously through
 * LHSpawnAndWait: its top-level folder, its origin's web address, and the non-merge commits of one
 * local day. runGit turns a failed launch, a nonzero exit or a timeout into nullopt, and each
 * caller turns that into an empty result. pathForProjectKey maps a tracking key with a "folder:"
 * or "vhost:" prefix to a folder on disk, which commitsForPath then reads. The git program and its
 * timeout live in function-local statics that tests replace.
 */
#include "tracking/LHGitLog.h"

#include "foundation/LHPaths.h"
#include "platform/LHSpawn.h"
#include "platform/LHStrings.h"
#include "stack/git/LHGitInfo.h"
#include "tracking/LHClock.h"
#include "tracking/LHProjectSources.h"

#include <QFileInfo>
#include <QLocale>

#include <optional>

namespace {

// The ASCII unit separator joins the log fields, so subjects holding commas, tabs or spaces still
// split into exactly the expected fields.
const QChar kUnitSeparator(0x1F);

QString& gitProgram()
{
    static QString program = QStringLiteral("/usr/bin/git");
    return program;
}

double& gitTimeout()
{
    static double seconds = LHGitLog::kGitTimeout;
    return seconds;
}

// Standard output of one git run, or nullopt when it could not start, failed or timed out.
// Standard error is never shown: it is sent nowhere.
std::optional<QByteArray> runGit(const QStringList& arguments)
{
    LHSpawnRequest request;
    request.program = gitProgram();
    request.arguments = arguments;
    request.input = QByteArray();  // never let git wait on our standard input
    request.discardStandardError = true;
    request.timeoutSeconds = gitTimeout();
    const LHSpawnResult result = LHSpawnAndWait(request);
    // A nonzero exit, such as git run outside a repository, counts the same as no git at all.
    if (!result.launched || result.timedOut || result.status != 0)
        return std::nullopt;
    return result.output;
}

QString trimmedText(const std::optional<QByteArray>& bytes)
{
    if (!bytes)
        return {};
    // Output that is not valid UTF-8 reads as empty text, the same as no output.
    return LHDecodeUtf8(*bytes).value_or(QString()).trimmed();
}

// The lenient decimal reading of the text after "vhost:": leading blanks and a sign, digits up to
// the first other character, 0 when there are none.
long leadingInteger(const QString& text)
{
    // Example: " 8080/x" gives 8080, "-3" gives -3, and "abc" gives 0, which then matches only a
    // host whose port is 0.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    long value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        if (value > 100000000)
            break;  // far beyond any port: stop before overflowing
        value = value * 10 + (text.at(i).unicode() - '0');
    }
    return negative ? -value : value;
}

}  // namespace

void LHGitLog::setGitForTesting(const QString& program, double timeoutSeconds)
{
    // An empty program restores the default path, while the timeout is taken as given.
    gitProgram() = program.isEmpty() ? QStringLiteral("/usr/bin/git") : program;
    gitTimeout() = timeoutSeconds;
}

QString LHGitLog::repositoryRootFor(const QString& folder)
{
    // The folder is checked before spawning, so a missing folder costs no git process.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    const QString root = trimmedText(runGit({QStringLiteral("-C"), folder, QStringLiteral("rev-parse"),
                                             QStringLiteral("--show-toplevel")}));
    // Empty output becomes a null string, which commitsForPath tests with isNull.
    return root.isEmpty() ? QString() : root;
}

QUrl LHGitLog::webURLForRepository(const QString& root)
{
    const QString remote = trimmedText(runGit({QStringLiteral("-C"), root, QStringLiteral("remote"),
                                               QStringLiteral("get-url"), QStringLiteral("origin")}));
    if (remote.isEmpty())
        return {};
    return LHGitInfo::webURLFromRemote(remote);
}

QList<LHCommit> LHGitLog::commitsForPath(const QString& folder, const QDateTime& day)
{
    if (folder.isEmpty() || !day.isValid())
        return {};
    const QString root = repositoryRootFor(folder);
    if (root.isNull())
        return {};
    // The range runs from local midnight of the day to the start of the next day, so a day with a
    // daylight-saving shift still covers its whole length.
    const QDateTime from = LHClock::startOfDay(day);
    const QDateTime until = from.date().addDays(1).startOfDay();
    // The C locale keeps git's date arguments in ASCII digits and a fixed pattern, whatever the
    // user's locale.
    const QLocale posix(QLocale::C);
    const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // The fields are short hash, subject, author name, and author time in seconds since the epoch;
    // the parser below reads them in that order.
    const QString format = QStringLiteral("%h") + kUnitSeparator + QStringLiteral("%s") + kUnitSeparator +
                           QStringLiteral("%an") + kUnitSeparator + QStringLiteral("%at");
    const std::optional<QByteArray> bytes =
        runGit({QStringLiteral("-C"), root, QStringLiteral("log"),
                QStringLiteral("--since=") + posix.toString(from.toLocalTime(), pattern),
                QStringLiteral("--until=") + posix.toString(until.toLocalTime(), pattern),
                QStringLiteral("--date-order"), QStringLiteral("--no-merges"), QStringLiteral("--format=") + format});
    if (!bytes)
        return {};
    const std::optional<QString> text = LHDecodeUtf8(*bytes);
    if (!text || text->isEmpty())
        return {};

    // A trailing slash is removed so that appending "/commit/" never yields a double slash.
    QString web = webURLForRepository(root).toString();
    if (web.endsWith(QLatin1Char('/')))
        web.chop(1);
    QList<LHCommit> commits;
    const QStringList lines = text->split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(kUnitSeparator);
        // Lines with fewer than four fields are skipped rather than filled with blanks.
        if (fields.size() < 4)
            continue;
        LHCommit commit;
        commit.shortHash = fields.at(0);
        commit.subject = fields.at(1);
        commit.author = fields.at(2);
        bool ok = false;
        const qint64 seconds = fields.at(3).trimmed().toLongLong(&ok);
        // An unreadable timestamp gives the epoch rather than an invalid date.
        commit.date = QDateTime::fromSecsSinceEpoch(ok ? seconds : 0);
        if (!web.isEmpty() && !commit.shortHash.isEmpty())
            commit.webURL = QUrl(web + QStringLiteral("/commit/") + commit.shortHash);
        commits.append(commit);
    }
    return commits;
}

QString LHGitLog::pathForProjectKey(const QString& key)
{
    if (key.isEmpty())
        return {};
    if (key.startsWith(QLatin1String("folder:")))
        return LHJoinPath(LHProjectSources::projectsRoot(), key.mid(7));
    if (key.startsWith(QLatin1String("vhost:"))) {
        // "vhost:" is 6 characters long. The first host whose port matches gives the document
        // root; with no match, the result falls through to null.
        const long port = leadingInteger(key.mid(6));
        for (const LHVirtualHost& host : LHProjectSources::hosts()) {
            if (host.port() == port)
                return host.documentRoot();
        }
    }
    return {};
}
