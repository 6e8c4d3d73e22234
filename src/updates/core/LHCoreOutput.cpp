/*
 * Turns the update engine's exit status and output into LHCoreResult values, builds the root
 * command lines for installing and removing a core package, and picks the hosts that use a given
 * PHP socket. LHCoreOutputResult does the reading for both directions: it collects the NORBA_CORE_
 * marker lines and the exit status, then maps them to an outcome. installResultForStatus and
 * removeResultForStatus differ only in the install flag and version they pass. Each command
 * builder checks its inputs first and returns a null string instead of a command when any check
 * fails.
 */
#include "updates/core/LHCoreInstaller.h"

#include "platform/LHStrings.h"
#include "foundation/LHTaskRunner.h"
#include "updates/stack/LHUpdateFeed.h"
#include "updates/stack/LHUpdateInstaller.h"


const QString LHCoreMinimumEngineVersion = QStringLiteral("9.26.13");

QString LHCoreNote::description() const
{
    return LHFormat(QStringLiteral("%@ %@"), {code, data});
}

LHCoreResult LHCoreResult::notStartedWithProblem(qint64 problem, const QVariant& identifier,
                                                 const QList<LHVirtualHost>& hosts)
{
    LHCoreResult result;
    result.outcome = NotStarted;
    result.problem = problem;
    // Only a QVariant holding a QString keeps its text; any other type, including an invalid
    // QVariant, gives the empty string, so the identifier is never null.
    result.identifier = identifier.typeId() == QMetaType::QString ? identifier.toString() : QStringLiteral("");
    result.hosts = hosts;
    return result;
}

QString LHCoreResult::description() const
{
    QStringList noteTexts;
    for (const LHCoreNote& note : notes)
        noteTexts.append(note.description());
    // A null version or engine message prints as "(null)", and the notes are joined inside
    // parentheses; for example, notes "a x" and "b y" print as "(a x, b y)".
    return LHFormat(QStringLiteral("<LHCoreResult %@ %@ outcome=%ld problem=%ld notes=%@ message=%@>"),
                    {identifier, version.isNull() ? QStringLiteral("(null)") : version, outcome, problem,
                     QStringLiteral("(") + noteTexts.join(QStringLiteral(", ")) + QStringLiteral(")"),
                     engineMessage.isNull() ? QStringLiteral("(null)") : engineMessage});
}

LHCoreResult LHNotStarted(qint64 problem, const QVariant& identifier, const QString& version)
{
    // No hosts are passed, so the result's host list is always empty here.
    LHCoreResult result = LHCoreResult::notStartedWithProblem(problem, identifier);
    result.version = version;
    return result;
}

LHCoreResult LHCoreOutputResult(int status, bool cancelled, const QString& output, const QString& identifier,
                                const QString& version, bool install)
{
    const QStringList lines = LHEngineOutputLines(output);
    const std::optional<int> exitStatus = LHEngineExitStatus(lines);
    bool marker = false;
    QStringList successes, removals;
    QString failure;
    QList<LHCoreNote> notes;
    for (const QString& line : lines) {
        // Any NORBA_CORE_ line or exit line sets marker. It is read only when no exit status was
        // found, to tell apart output where the engine left some trace from output where nothing
        // of the engine appears.
        if (line.startsWith(QLatin1String("NORBA_CORE_")) || !LHAfter(line, QStringLiteral("NORBA_UPDATE_EXIT ")).isNull())
            marker = true;
        QString rest;
        if (!(rest = LHAfter(line, QStringLiteral("NORBA_CORE_OK "))).isNull()) {
            successes.append(rest);
        } else if (!(rest = LHAfter(line, QStringLiteral("NORBA_CORE_REMOVED "))).isNull()) {
            removals.append(rest);
        } else if (!(rest = LHAfter(line, QStringLiteral("NORBA_CORE_FAILED "))).isNull()) {
            // Each FAILED line overwrites the last one, so the last failure message wins.
            failure = rest;
        } else if (!(rest = LHAfter(line, QStringLiteral("NORBA_CORE_NOTE "))).isNull() && !rest.isEmpty()) {
            const qsizetype blank = rest.indexOf(QLatin1Char(' '));
            if (blank < 0)
                notes.append({rest, QStringLiteral("")});
            else
                notes.append({rest.left(blank), LHTrimBlanksAndTabs(QStringView(rest).mid(blank + 1))});
        }
    }

    LHCoreResult result;
    result.identifier = identifier.isNull() ? QStringLiteral("") : identifier;
    result.version = version;
    result.notes = notes;
    result.engineMessage = failure;
    // Without an exit status nothing can be proven, so the outcome stays Unverified. Only a
    // non-zero status with no marker at all can turn into Cancelled (the cancel flag, or output
    // that mentions a cancel) or Refused (the runner reports it could not start).
    if (!exitStatus) {
        result.outcome = LHCoreResult::Unverified;
        if (status != 0 && !marker) {
            if (cancelled || LHEngineMentionsCancel(output)) {
                result.outcome = LHCoreResult::Cancelled;
            } else if (const auto reason = LHRunnerCouldNotStart(status, output)) {
                // The root shell never ran, so the engine changed nothing: the runner's words say why.
                result.outcome = LHCoreResult::Refused;
                result.engineMessage = *reason;
            }
        }
        return result;
    }
    // An install expects "identifier version" on its OK lines, and a removal expects the
    // identifier alone on its REMOVED lines. For example, identifier "x" with version "1.0"
    // expects "x 1.0".
    const QString expected = install ? result.identifier + QLatin1Char(' ') + version : result.identifier;
    const QStringList& matching = install ? successes : removals;
    const QStringList& other = install ? removals : successes;
    const bool noSuccess = successes.isEmpty() && removals.isEmpty();
    // Exit 3 is a refusal and exit 1 a failure only when no OK or REMOVED line appeared. Any
    // success line makes the state uncertain, so the outcome becomes Unverified, as it does for
    // every other non-zero status.
    if (*exitStatus == 3) {
        result.outcome = noSuccess ? LHCoreResult::Refused : LHCoreResult::Unverified;
    } else if (*exitStatus == 1) {
        result.outcome = noSuccess ? LHCoreResult::Failed : LHCoreResult::Unverified;
    } else if (*exitStatus != 0) {
        result.outcome = LHCoreResult::Unverified;
    } else {
        // Exit 0 counts as Done only with at least one matching line, none of the other kind, no
        // FAILED line, and every matching line equal to expected. OK lines "x 1.0" and "x 1.1"
        // give Unverified.
        bool exact = !matching.isEmpty() && other.isEmpty() && failure.isNull();
        for (const QString& line : matching)
            exact = exact && line == expected;
        result.outcome = exact ? LHCoreResult::Done : LHCoreResult::Unverified;
    }
    return result;
}

LHCoreResult LHCoreInstaller::installResultForStatus(int status, bool cancelled, const QString& output,
                                                     const QString& identifier, const QString& version)
{
    return LHCoreOutputResult(status, cancelled, output, identifier, version, true);
}

LHCoreResult LHCoreInstaller::removeResultForStatus(int status, bool cancelled, const QString& output,
                                                    const QString& identifier)
{
    return LHCoreOutputResult(status, cancelled, output, identifier, QString(), false);
}

QString LHCoreInstaller::installCommandWithEngine(const QString& engine, const QString& archive,
                                                  const QString& signature, const QString& identifier,
                                                  const QString& version, const QString& sha256)
{
    // A null string is returned when the engine path is empty or not absolute, the archive or
    // signature is empty, the version is not valid for the identifier, or sha256 is not 64
    // lowercase hex characters. "; exit $?" makes the shell end with the engine's status.
    if (engine.isEmpty() || !engine.startsWith(QLatin1Char('/')) || archive.isEmpty() || signature.isEmpty() ||
        !LHCoreFeed::isValidVersion(version, identifier) || !LHUpdateFeed::isLowerHex64(sha256))
        return QString();
    return LHFormat(QStringLiteral("%@ install-core %@ %@ %@ %@ %@; exit $?"),
                    {LHShellQuote(engine), LHShellQuote(archive), LHShellQuote(signature), LHShellQuote(identifier),
                     LHShellQuote(version), LHShellQuote(sha256)});
}

QString LHCoreInstaller::removeCommandWithEngine(const QString& engine, const QString& identifier)
{
    // The empty engine path fails the '/' check too, so no separate empty test is needed.
    if (!engine.startsWith(QLatin1Char('/')) || !LHCoreFeed::isValidIdentifier(identifier))
        return QString();
    return LHFormat(QStringLiteral("%@ remove-core %@; exit $?"), {LHShellQuote(engine), LHShellQuote(identifier)});
}

QList<LHVirtualHost> LHCoreInstaller::activeHostsUsingSocket(const QString& socketPath,
                                                             const QList<LHVirtualHost>& hosts)
{
    QList<LHVirtualHost> using_;
    // An empty socket path returns no hosts, so it never matches hosts whose active socket is also
    // empty.
    if (socketPath.isEmpty())
        return using_;
    for (const LHVirtualHost& host : hosts)
        if (host.state() != LHVirtualHost::Disabled && host.activePhpSocket() == socketPath)
            using_.append(host);
    return using_;
}
