// The readers of the update engine's output (class operations of LHUpdateInstaller).
#include "updates/stack/LHUpdateInstaller.h"

#include "platform/LHStrings.h"
#include "updates/stack/LHUpdateNote.h"

#include <QRegularExpression>

namespace {

// The engine's marker prefixes each end with a blank, so LHAfter matches only the whole marker
// word followed by its text.
const QString kStart = QStringLiteral("NORBA_UPDATE_ARCHIVE_START ");
const QString kDone = QStringLiteral("NORBA_UPDATE_ARCHIVE_DONE ");
const QString kOk = QStringLiteral("NORBA_UPDATE_OK ");
const QString kFailed = QStringLiteral("NORBA_UPDATE_FAILED ");
const QString kNote = QStringLiteral("NORBA_UPDATE_NOTE ");
const QString kExit = QStringLiteral("NORBA_UPDATE_EXIT ");
// Any line that starts with this prefix shows that the engine itself ran and wrote output.
const QString kEnginePrefix = QStringLiteral("NORBA_UPDATE_");

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    // Covers LF, VT, FF, CR (0x0A to 0x0D), NEL, LS and PS.
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

QStringList LHEngineOutputLines(const QString& output)
{
    QStringList result;
    qsizetype start = 0;
    // Running on to i == size flushes a last line that has no trailing break. Consecutive breaks
    // produce empty ranges that are skipped, so "a\r\nb" gives "a" and "b".
    for (qsizetype i = 0; i <= output.size(); ++i) {
        if (i == output.size() || isNewline(output[i])) {
            if (i > start)
                result.append(output.mid(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

std::optional<int> LHEngineExitStatus(const QStringList& all)
{
    // Anchored, so the whole text after the marker must be digits with an optional sign. A line
    // like "NORBA_UPDATE_EXIT 0 extra" is ignored.
    static const QRegularExpression integer(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    std::optional<int> status;
    // Every line is scanned and the last valid status is kept, so a later exit line overrides an
    // earlier one.
    for (const QString& line : all) {
        const QString text = LHAfter(line, kExit);
        if (text.isNull() || !integer.match(text).hasMatch())
            continue;
        bool ok = false;
        // toInt fails for values outside int's range, and such a line is skipped even though it
        // matched the pattern.
        const int value = text.toInt(&ok);
        if (ok)
            status = value;
    }
    return status;
}

bool LHEngineMentionsCancel(const QString& output)
{
    const QString lower = output.toLower();
    // The check is made on lowercased text, so "User Canceled" also matches.
    return lower.contains(QLatin1String("user canceled")) || lower.contains(QLatin1String("(-128)"));
}

namespace {

template <class T>
void put(T* out, const T& value)
{
    if (out)
        *out = value;
}

}  // namespace

std::optional<QString> LHRunnerCouldNotStart(int status, const QString& output)
{
    if (status == 0)
        return std::nullopt;
    // Status -1 means the helper could not be launched, so any output counts. Other nonzero
    // statuses also need the runner's "execution error" text and a negative error number.
    if (status != -1) {
        if (!output.toLower().contains(QLatin1String("execution error")))
            return std::nullopt;
        // The last "(-N)" in the output is taken as the error number. E.g. "execution error: ...
        // (-60005)" gives -60005 and is reported, while -128 is left to the cancel check.
        static const QRegularExpression code(QStringLiteral("\\((-[0-9]{1,6})\\)"));
        QString last;
        for (auto it = code.globalMatch(output); it.hasNext();)
            last = it.next().captured(1);
        if (last.isEmpty() || last.toInt() == -128 || last.toInt() == 0)
            return std::nullopt;
    }
    // Line breaks become blanks so the reason fits on one message line. Empty output falls back to
    // "status N".
    QString oneLine;
    for (const QChar c : output)
        oneLine.append(isNewline(c) ? QChar(QLatin1Char(' ')) : c);
    oneLine = LHTrimBlanksAndTabs(oneLine);
    return oneLine.isEmpty() ? LHFormat(QStringLiteral("status %d"), {status}) : oneLine;
}

QString LHAfter(const QString& line, const QString& marker)
{
    if (!line.startsWith(marker))
        return {};
    return LHTrimBlanksAndTabs(QStringView(line).mid(marker.size()));
}

QString LHTrimBlanksAndTabs(QStringView text)
{
    while (!text.isEmpty() && (text.front() == QLatin1Char(' ') || text.front() == QLatin1Char('\t')))
        text = text.mid(1);
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t')))
        text.chop(1);
    // Empty, never null: a marker followed by nothing still matched.
    return text.isEmpty() ? QStringLiteral("") : text.toString();
}

QString LHUpdateInstaller::decodeEngineOutput(const QByteArray& bytes)
{
    // fromUtf8 puts replacement characters in place of invalid sequences instead of failing.
    return QString::fromUtf8(bytes);
}

int LHUpdateInstaller::resultForExitCode(int exitCode, const QString& output, QString* version, QStringList* notes,
                                         QString* message)
{
    // lastStarted and lastCompleted track archive progress, lastOk holds the last version an OK
    // line named, and lastFailure holds the engine's last failure sentence.
    QString lastStarted, lastCompleted, lastOk, lastFailure;
    bool archiveSeen = false, matchingOk = false, mismatch = false;
    QStringList collected;
    for (const QString& line : LHEngineOutputLines(output)) {
        QString text;
        // Each line is tested against the markers in this order, and the first one that matches
        // decides how the line is read.
        if (!(text = LHAfter(line, kStart)).isNull()) {
            lastStarted = text;
            archiveSeen = true;
            // A new start resets matchingOk, so a DONE counts only when an OK naming this same
            // archive came after its START.
            matchingOk = false;
        } else if (!(text = LHAfter(line, kDone)).isNull()) {
            archiveSeen = true;
            if (matchingOk && text == lastStarted)
                lastCompleted = text;
            else
                mismatch = true;
        } else if (!(text = LHAfter(line, kOk)).isNull()) {
            if (LHIsVersion(text)) {
                lastOk = text;
                if (text == lastStarted)
                    matchingOk = true;
            }
        } else if (!(text = LHAfter(line, kFailed)).isNull()) {
            // A marker with no sentence after it says nothing: the reason stays the program's own.
            if (!text.trimmed().isEmpty())
                lastFailure = text;
        } else if (!(text = LHAfter(line, kNote)).isNull()) {
            if (!text.isEmpty())
                collected.append(text);
        }
    }
    put(notes, collected);

    // Success needs status 0 and a version from an OK line. When archive markers were seen, it
    // also needs no mismatch and the last archive started to be the last completed; a run with no
    // archive markers succeeds on the OK line alone.
    const bool success = exitCode == 0 && !lastOk.isEmpty() &&
                         (!archiveSeen || (!mismatch && !lastCompleted.isEmpty() && lastCompleted == lastStarted));
    if (success) {
        put(version, lastOk);
        QStringList sentences;
        for (const QString& note : collected)
            sentences.append(LHUpdateNote::localizedNote(note));
        // On success the message is only the localized notes, one per line, or null when there are
        // none.
        put(message, sentences.isEmpty() ? QString() : sentences.join(QLatin1Char('\n')));
        return 0;
    }

    // On failure the version is the last archive fully applied, so a partial update still reports
    // what is now installed.
    put(version, lastCompleted.isEmpty() ? QString() : lastCompleted);
    int outcome = 2;
    QString reason;
    QString verb = QStringLiteral("did not report its outcome");
    if (exitCode == 1) {
        outcome = 1;
        reason = QStringLiteral("The update failed and everything was put back as it was.");
        verb = QStringLiteral("failed and was undone");
    } else if (exitCode == 2) {
        reason = LHFormat(QStringLiteral("The update could not be fully undone. Run: sudo %@ rollback"), {enginePath()});
        // Status 2 also means the update is in place, or its files were put back, but something is left
        // to do: the engine's own sentence says which, and the phrase must not say otherwise.
        verb = lastFailure.isNull() ? QStringLiteral("could not be fully undone") : QStringLiteral("needs attention");
    } else if (exitCode == 3) {
        // A refusal after an earlier archive completed is a partial update, so it is reported as
        // outcome 1 rather than 3.
        outcome = lastCompleted.isEmpty() ? 3 : 1;
        reason = QStringLiteral("The update was refused before anything was changed.");
        verb = QStringLiteral("was refused");
    } else if (exitCode <= 0) {
        // Status 0 without a confirming OK ends here, and so does the -1 that
        // resultForPrivilegedStatus passes when no exit line was printed.
        reason = QStringLiteral("The update did not report its outcome. Check NORBA before using it.");
    } else {
        reason = LHFormat(QStringLiteral("The update did not report its outcome (status %d). Check NORBA before using it."),
                          {exitCode});
    }
    // The engine's own failure sentence takes the place of the generic reasons chosen above.
    if (!lastFailure.isNull())
        reason = lastFailure;
    // E.g. archives 1.2 then 1.3, with 1.3 failing with status 1, give "Updated to 1.2; the update
    // to 1.3 failed and was undone: <reason>".
    if (!lastCompleted.isEmpty() && !lastStarted.isEmpty() && lastCompleted != lastStarted)
        put(message, LHFormat(QStringLiteral("Updated to %@; the update to %@ %@: %@"),
                              {lastCompleted, lastStarted, verb, reason}));
    else
        put(message, reason);
    return outcome;
}

int LHUpdateInstaller::resultForPrivilegedStatus(int status, const QString& output, bool stateUntouched,
                                                 QString* version, QStringList* notes, QString* message)
{
    const QStringList all = LHEngineOutputLines(output);
    bool engineLine = false, archiveStarted = false;
    for (const QString& line : all) {
        engineLine = engineLine || line.startsWith(kEnginePrefix);
        archiveStarted = archiveStarted || line.startsWith(kStart);
    }
    // An exit line means the wrapper ran to its end, so its status decides, whatever status the
    // runner returned.
    if (const auto exit = LHEngineExitStatus(all))
        return resultForExitCode(*exit, output, version, notes, message);
    // A cancel counts only when no engine line was printed, so an engine message that happens to
    // say "cancel" is not mistaken for a dismissed password request.
    if (status != 0 && !engineLine && LHEngineMentionsCancel(output)) {
        put(version, QString());
        put(notes, QStringList());
        put(message, QString());
        return 4;
    }
    // "Could not start" is claimed only when nothing changed on disk and the engine printed
    // nothing. This keeps outcome 3 (not updated) from being given after changes were made.
    if (stateUntouched && !archiveStarted && !engineLine) {
        if (const auto reason = LHRunnerCouldNotStart(status, output)) {
            put(version, QString());
            put(notes, QStringList());
            put(message, LHFormat(QStringLiteral("The update could not start: %@"), {*reason}));
            return 3;
        }
    }
    // Otherwise the outcome is unknown: -1 takes the "did not report" branch, while any markers
    // that were seen still shape the version and message.
    return resultForExitCode(-1, output, version, notes, message);
}

int LHUpdateInstaller::resultForPrivilegedStatus(int status, const QString& output, QString* version,
                                                 QStringList* notes, QString* message)
{
    // Without knowledge of the state on disk, the "could not start" case is never chosen.
    return resultForPrivilegedStatus(status, output, false, version, notes, message);
}

int LHUpdateInstaller::restoreResultForPrivilegedStatus(int status, const QString& output, QString* version,
                                                        QString* message)
{
    const QStringList all = LHEngineOutputLines(output);
    bool engineLine = false;
    QString okText, failure;
    for (const QString& line : all) {
        engineLine = engineLine || line.startsWith(kEnginePrefix);
        // The last OK line and the last non-empty FAILED sentence are the ones kept.
        if (const QString t = LHAfter(line, kOk); !t.isNull())
            okText = t;
        if (const QString t = LHAfter(line, kFailed); !t.trimmed().isEmpty())
            failure = t;
    }
    const auto exit = LHEngineExitStatus(all);
    // The version is cleared first, and only a recognised OK text sets it.
    put(version, QString());
    const auto orFailure = [&failure](const QString& fallback) { return failure.isNull() ? fallback : failure; };
    const auto unknown = [&](int code) {
        return orFailure(LHFormat(QStringLiteral("The restore did not report its outcome (status %d). Run: sudo %@ rollback"),
                                  {code, enginePath()}));
    };
    // The OK text decides the outcome: "rolled back to V" gives 0, "nothing to roll back" 2,
    // "removed a stale backup for V" 3, and a bare version 1. Any other text gives 7.
    if (exit && *exit == 0 && !okText.isNull()) {
        const QString rolledBack = QStringLiteral("rolled back to ");
        const QString stale = QStringLiteral("removed a stale backup for ");
        int outcome = -1;
        QString found;
        if (okText.startsWith(rolledBack) && LHIsVersion(LHAfter(okText, rolledBack))) {
            outcome = 0;
            found = LHAfter(okText, rolledBack);
        } else if (okText == QLatin1String("nothing to roll back")) {
            outcome = 2;
        } else if (okText.startsWith(stale) && LHIsVersion(LHAfter(okText, stale))) {
            outcome = 3;
            found = LHAfter(okText, stale);
        } else if (LHIsVersion(okText)) {
            outcome = 1;
            found = okText;
        }
        if (outcome >= 0) {
            put(version, found.isEmpty() ? QString() : found);
            put(message, kOk + okText);
            return outcome;
        }
        put(message, unknown(0));
        return 7;
    }
    // Exit 3 (refused) gives 5 and exit 2 (not completed) gives 4. Any other exit, or exit 0
    // without a recognised OK, gives 7.
    if (exit && *exit == 3) {
        put(message, orFailure(QStringLiteral("the restore was refused before anything was changed")));
        return 5;
    }
    if (exit && *exit == 2) {
        put(message, orFailure(LHFormat(QStringLiteral("The restore could not be completed. Run: sudo %@ rollback"),
                                        {enginePath()})));
        return 4;
    }
    if (exit) {
        put(message, unknown(*exit));
        return 7;
    }
    // The same checks as for installs, without the state condition: a cancel gives 6, a runner
    // that could not start gives 5, and anything else gives 7.
    if (status != 0 && !engineLine && LHEngineMentionsCancel(output)) {
        put(message, QString());
        return 6;
    }
    if (!engineLine) {
        if (const auto reason = LHRunnerCouldNotStart(status, output)) {
            put(message, LHFormat(QStringLiteral("The restore could not start: %@"), {*reason}));
            return 5;
        }
    }
    put(message, orFailure(LHFormat(QStringLiteral("The restore did not report its outcome. Run: sudo %@ rollback"),
                                    {enginePath()})));
    return 7;
}

bool LHUpdateInstaller::restoreResultNeedsRelaunch(int code)
{
    // Only the outcomes that report a version (0, 1 and 3) ask for a relaunch; "nothing to roll
    // back" and the failure codes do not.
    return code == 0 || code == 1 || code == 3;
}
