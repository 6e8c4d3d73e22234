/*
 * Answers questions about the stack's certificate and key by running the openssl command-line tool
 * and reading its output: the expiry date, the subject alternative names, whether a certificate's
 * public key equals a key's, and whether an authority file verifies the certificate. mkcert is
 * looked for at fixed install paths, asked for its authority folder, and run with CAROOT set to
 * write a new pair. That pair is then put through the same openssl checks before its bytes are
 * handed back. The launch alert combines the expiry check, a once-a-day marker in the defaults
 * store and the mkcert lookup. The clock, the mkcert paths and the wizard query are hooks shared
 * under one mutex; each is copied out under the lock and called after the lock is released.
 */
#include "stack/apache/LHCertificate.h"

#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHAlertContent.h"
#include "platform/LHDefaults.h"
#include "platform/LHStrings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <mutex>

#include <sys/stat.h>

namespace {

// Every openssl query runs this fixed binary path, not a search of PATH.
const QString kOpenssl = QStringLiteral("/usr/bin/openssl");
// Defaults key for the moment the launch alert was last found due. It is compared by local
// calendar day.
const QString kLastWarningKey = QStringLiteral("LHCertificateLastWarning");
// These are the two files mkcert keeps in its authority folder. Both must be readable before a
// folder counts.
const QString kAuthorityFile = QStringLiteral("rootCA.pem");
const QString kAuthorityKeyFile = QStringLiteral("rootCA-key.pem");
// This is 30 days of 86400 seconds. An expiry at most this far ahead, or already past, triggers
// the warning.
const qint64 kWarningSeconds = 2592000;

const QStringList& realMkcertCandidates()
{
    // Searched in this order; the first executable regular file wins.
    static const QStringList candidates{QStringLiteral("/opt/homebrew/bin/mkcert"), QStringLiteral("/usr/local/bin/mkcert"),
                                        QStringLiteral("/opt/local/bin/mkcert"), QStringLiteral("/usr/bin/mkcert")};
    return candidates;
}

// Guards the three hooks below, which setters may change while readers on other threads copy them.
std::mutex g_hooksMutex;
QStringList g_mkcertCandidates;
// Empty means the real current time.
std::function<QDateTime()> g_clock;
std::function<bool()> g_setupWizardOpen;

QDateTime now()
{
    // The hook is copied under the lock and called after the lock is released, so a clock that
    // itself calls a setter does not block on the same mutex.
    std::function<QDateTime()> clock;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        clock = g_clock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

bool isReadableFile(const QString& path)
{
    const QFileInfo info(path);
    // An empty path, a directory or an unreadable file all fail, so openssl is never started on
    // them.
    return !path.isEmpty() && info.isFile() && info.isReadable();
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

}  // namespace

QString LHCertificate::certificatePath()
{
    return LHPaths::root(QStringLiteral("etc/ssl.crt/server.crt"));
}

QString LHCertificate::keyPath()
{
    return LHPaths::root(QStringLiteral("etc/ssl.key/server.key"));
}

std::optional<QDateTime> LHCertificate::expiryOfCertificateAtPath(const QString& path)
{
    // Only a readable regular file reaches openssl. Any failure along the way gives nullopt rather
    // than a guessed date.
    if (!isReadableFile(path))
        return std::nullopt;
    const LHTaskResult result = LHTaskRunner::run(
        kOpenssl, {QStringLiteral("x509"), QStringLiteral("-in"), path, QStringLiteral("-noout"), QStringLiteral("-enddate")});
    if (result.status != 0)
        return std::nullopt;
    const QString output = result.output.trimmed();
    // Any text before the "notAfter=" marker is skipped.
    const qsizetype at = output.indexOf(QLatin1String("notAfter="));
    if (at < 0)
        return std::nullopt;
    // 9 is the length of "notAfter=". Splitting on runs of white space collapses the padding
    // before a one-digit day, so a well-formed date gives exactly five pieces: month, day, time,
    // year and zone.
    QStringList pieces = output.mid(at + 9).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // "MMM d HH:mm:ss yyyy zzz": the zone is always GMT in certificate dates.
    if (pieces.size() != 5 || pieces.last() != QLatin1String("GMT"))
        return std::nullopt;
    pieces.removeLast();
    // The C locale lets English month abbreviations parse whatever the user's language. The zone
    // piece was removed first because the format has no field for it.
    QDateTime parsed = QLocale::c().toDateTime(pieces.join(QLatin1Char(' ')), QStringLiteral("MMM d HH:mm:ss yyyy"));
    if (!parsed.isValid())
        return std::nullopt;
    // The parsed wall time is relabelled as UTC, because the certificate wrote it in GMT; it is
    // not converted from local time.
    parsed.setTimeZone(QTimeZone::utc());
    return parsed;
}

QStringList LHCertificate::namesOfCertificateAtPath(const QString& path)
{
    if (!isReadableFile(path))
        return {};
    const LHTaskResult result = LHTaskRunner::run(
        kOpenssl, {QStringLiteral("x509"), QStringLiteral("-in"), path, QStringLiteral("-noout"), QStringLiteral("-text")});
    if (result.status != 0)
        return {};
    const QStringList lines = result.output.split(QLatin1Char('\n'));
    QStringList names;
    // The names sit on the line after the "Subject Alternative Name" heading, so the loop stops
    // one line early to keep i + 1 in range.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].contains(QLatin1String("Subject Alternative Name")))
            continue;
        // Entries are comma separated and tagged. Only DNS names and IP addresses (under either
        // tag spelling) are kept, and an empty value after a tag is skipped.
        for (const QString& raw : lines[i + 1].split(QLatin1Char(','))) {
            const QString entry = raw.trimmed();
            QString value;
            if (entry.startsWith(QLatin1String("DNS:")))
                value = entry.mid(4);
            else if (entry.startsWith(QLatin1String("IP Address:")))
                value = entry.mid(11);
            else if (entry.startsWith(QLatin1String("IP:")))
                value = entry.mid(3);
            else
                continue;
            if (value.isEmpty())
                continue;
            // openssl writes IPv6 addresses fully expanded. The loopback is returned as "::1";
            // other IPv6 addresses keep the expanded form.
            names.append(value == QLatin1String("0:0:0:0:0:0:0:1") ? QStringLiteral("::1") : value);
        }
        // Only the line after the first heading is read.
        break;
    }
    return names;
}

bool LHCertificate::shouldWarnForExpiry(const std::optional<QDateTime>& expiry, const std::optional<QDateTime>& now)
{
    // A missing or invalid date never warns.
    if (!expiry || !now || !expiry->isValid() || !now->isValid())
        return false;
    // An expiry 10 days ahead gives 864000 seconds, which is at most 2592000, so it warns. 31 days
    // gives 2678400 and does not warn. A past expiry gives a negative count and always warns.
    return now->secsTo(*expiry) <= kWarningSeconds;
}

bool LHCertificate::shouldOfferMkcertForCertificate(const QString& certificate, const QString& authority,
                                                    const QDateTime& now)
{
    // An unknown authority, or a certificate that is unreadable or has no date, offers nothing.
    // Otherwise mkcert is offered when the certificate is expiring or this authority does not
    // verify it.
    if (authority.isEmpty())
        return false;
    const std::optional<QDateTime> expiry = expiryOfCertificateAtPath(certificate);
    if (!expiry)
        return false;
    if (shouldWarnForExpiry(expiry, now))
        return true;
    return !certificateIsSignedBy(certificate, authority);
}

bool LHCertificate::certificateMatchesKey(const QString& certificate, const QString& key)
{
    // Both files are read first; a file that cannot be read makes the answer false.
    const std::optional<QByteArray> cert = readFile(certificate);
    const std::optional<QByteArray> keyData = readFile(key);
    return cert && keyData && certificateDataMatchesKeyData(*cert, *keyData);
}

bool LHCertificate::certificateIsSignedBy(const QString& certificate, const QString& authority)
{
    const std::optional<QByteArray> cert = readFile(certificate);
    return cert && certificateDataIsSignedBy(*cert, authority);
}

bool LHCertificate::certificateDataMatchesKeyData(const QByteArray& certificate, const QByteArray& key)
{
    // Empty data fails before any process starts.
    if (certificate.isEmpty() || key.isEmpty())
        return false;
    // The certificate's public key and the public key derived from the key are both printed as PEM
    // text. Equal, non-empty text means the two belong together.
    const LHTaskResult fromCertificate = LHTaskRunner::runWithInput(
        kOpenssl, {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-pubkey")}, certificate);
    const LHTaskResult fromKey =
        LHTaskRunner::runWithInput(kOpenssl, {QStringLiteral("pkey"), QStringLiteral("-pubout")}, key);
    if (fromCertificate.status != 0 || fromKey.status != 0)
        return false;
    const QString a = fromCertificate.output.trimmed();
    return !a.isEmpty() && a == fromKey.output.trimmed();
}

bool LHCertificate::certificateDataIsSignedBy(const QByteArray& certificate, const QString& authority)
{
    if (certificate.isEmpty())
        return false;
    // The certificate arrives on standard input and is checked against the authority file. Success
    // needs both exit status 0 and output ending in ": OK".
    const LHTaskResult result = LHTaskRunner::runWithInput(
        kOpenssl, {QStringLiteral("verify"), QStringLiteral("-CAfile"), authority}, certificate);
    return result.status == 0 && result.output.trimmed().endsWith(QLatin1String(": OK"));
}

QString LHCertificate::mkcertPath()
{
    // The testing hook is copied under the lock. An empty list falls back to the real install
    // paths.
    QStringList candidates;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        candidates = g_mkcertCandidates;
    }
    if (candidates.isEmpty())
        candidates = realMkcertCandidates();
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return {};
}

QString LHCertificate::authorityDirectoryOfMkcert(const QString& mkcert)
{
    if (mkcert.isEmpty())
        return {};
    // mkcert -CAROOT prints its authority folder; the trailing newline is trimmed away.
    const LHTaskResult result = LHTaskRunner::run(mkcert, {QStringLiteral("-CAROOT")});
    const QString folder = result.output.trimmed();
    if (result.status != 0 || folder.isEmpty())
        return {};
    // The folder counts only when both the authority certificate and its key are readable there.
    if (!isReadableFile(QDir(folder).filePath(kAuthorityFile)) || !isReadableFile(QDir(folder).filePath(kAuthorityKeyFile)))
        return {};
    return folder;
}

bool LHCertificate::makeCertificateWithMkcert(const QString& mkcert, const QString& caroot, const QStringList& names,
                                              const QString& certificate, const QString& key, QString* error,
                                              QByteArray* certificateData, QByteArray* keyData)
{
    // The outputs are cleared first, so a failure never leaves bytes from an earlier call.
    if (certificateData)
        certificateData->clear();
    if (keyData)
        keyData->clear();
    // Every failure path stores the localized message for its key (when error is given) and
    // returns false.
    auto fail = [error](const char* reason) {
        if (error)
            *error = L(reason);
        return false;
    };
    const QString authority = QDir(caroot).filePath(kAuthorityFile);
    if (caroot.isEmpty() || !isReadableFile(authority))
        return fail("cert.err.noAuthority");
    if (names.isEmpty())
        return fail("cert.err.noNames");
    // mkcert writes straight to the target paths, and the names follow as positional arguments.
    // For example: -cert-file, certificate, -key-file, key, localhost, ::1.
    const QStringList arguments =
        QStringList{QStringLiteral("-cert-file"), certificate, QStringLiteral("-key-file"), key} + names;
    // CAROOT in the environment makes mkcert sign with this folder's authority.
    const LHTaskResult made = LHTaskRunner::runWithEnvironment(mkcert, arguments, {{QStringLiteral("CAROOT"), caroot}});
    // A status of -1 fails before the key's mode is touched.
    if (made.status == -1)
        return fail("cert.err.mkcert");
    ::chmod(QFile::encodeName(key).constData(), 0600);
    // The key file was limited to owner read and write (0600) just above, even when mkcert then
    // failed. Success also needs both files to exist.
    if (made.status != 0 || !QFileInfo::exists(certificate) || !QFileInfo::exists(key))
        return fail("cert.err.mkcert");
    const std::optional<QByteArray> cert = readFile(certificate);
    const std::optional<QByteArray> keyBytes = readFile(key);
    // An empty file fails the same way a missing one does.
    if (!cert || !keyBytes || cert->isEmpty() || keyBytes->isEmpty())
        return fail("cert.err.mkcert");
    // The pair must be verified by this caroot's authority and the certificate must match the key
    // before any bytes are returned.
    if (!certificateDataIsSignedBy(*cert, authority))
        return fail("cert.err.notSigned");
    if (!certificateDataMatchesKeyData(*cert, *keyBytes))
        return fail("cert.err.mismatch");
    if (certificateData)
        *certificateData = *cert;
    if (keyData)
        *keyData = *keyBytes;
    return true;
}

QString LHCertificate::displayDate(const std::optional<QDateTime>& date)
{
    if (!date || !date->isValid())
        return {};
    const QLocale locale = QLocale::system();
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The long style without the weekday: drop the day-name field and the separator after it.
    static const QRegularExpression weekday(QStringLiteral("\\bd{4}\\b[,.]?\\s*|\\s*,?\\s*\\bd{4}\\b"));
    format.remove(weekday);
    // The date is converted to local time first, so the user sees their own calendar day rather
    // than the UTC one.
    return locale.toString(date->toLocalTime().date(), format.trimmed());
}

bool LHCertificate::isExpiringSoon()
{
    // Checks the certificate at the stack path against the hookable clock.
    return shouldWarnForExpiry(expiryOfCertificateAtPath(certificatePath()), now());
}

std::optional<LHCertificate::DueAlert> LHCertificate::dueLaunchAlert()
{
    std::function<bool()> wizardOpen;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        wizardOpen = g_setupWizardOpen;
    }
    // When the query is set and returns true, nothing is due and the daily marker is left
    // untouched.
    if (wizardOpen && wizardOpen())
        return std::nullopt;
    const QDateTime current = now();
    const std::optional<QDateTime> expiry = expiryOfCertificateAtPath(certificatePath());
    if (!shouldWarnForExpiry(expiry, current))
        return std::nullopt;
    const std::optional<QDateTime> last = LHDefaults::standard().dateValue(kLastWarningKey);
    // A due alert on the same local calendar day as the last one returns nothing, which keeps the
    // alert to at most one per day.
    if (last && last->toLocalTime().date() == current.toLocalTime().date())
        return std::nullopt;
    // The marker is stored before the alert is built, so a due alert counts as shown today even if
    // the caller never displays it.
    LHDefaults::standard().setValue(kLastWarningKey, current);

    const QString mkcert = mkcertPath();
    // Renewal is offered only when mkcert exists and names a folder holding both authority files.
    const bool canRenew = !mkcert.isEmpty() && !authorityDirectoryOfMkcert(mkcert).isEmpty();
    // expiry holds a value here because shouldWarnForExpiry returns false without one.
    return DueAlert{launchAlert(*expiry, current, canRenew), canRenew};
}

LHAlertContent LHCertificate::launchAlert(const QDateTime& expiry, const QDateTime& now, bool canRenew)
{
    LHAlertContent alert;
    alert.style = LHAlertContent::Style::Warning;
    // An expiry equal to now counts as expired. The title takes the display date as its argument.
    alert.title = LHLocalizedFormat(QString::fromLatin1(expiry > now ? "cert.warn.expiring" : "cert.warn.expired"),
                                    {displayDate(expiry)});
    // The two buttons are set only when renewing is possible; otherwise no buttons are set.
    if (canRenew) {
        alert.informativeText = L("cert.warn.body.renew");
        alert.buttons = {L("cert.renew.now"), L("cert.renew.later")};
    } else {
        alert.informativeText = L("cert.warn.body.noMkcert");
    }
    return alert;
}

void LHCertificate::setSetupWizardOpenQuery(std::function<bool()> query)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    // Taken under the hooks mutex, so a reader on another thread copies either the old query or
    // the new one.
    g_setupWizardOpen = std::move(query);
}

void LHCertificate::setMkcertCandidatesForTesting(const QStringList& candidates)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    // An empty list makes mkcertPath fall back to the real install paths.
    g_mkcertCandidates = candidates;
}

void LHCertificate::setClockForTesting(std::function<QDateTime()> clock)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    // An empty function restores the real current time.
    g_clock = std::move(clock);
}
