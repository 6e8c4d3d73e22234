/*
 * Looks for something newer in two fetches made one after another on the session's thread. The
 * first is the unsigned version.json at the server root, and the second is the signed feed with
 * its ".sig". Both results then reach finishCheck on the main thread, which stores them in the
 * fields the header's accessors read and posts the notification. Automatic checks come from
 * start(): after a first delay, then from a repeating QTimer. Every automatic check is skipped
 * while m_operationInProgress is set. The on/off choice and the time of the last completed check
 * live in LHDefaults under the two keys defined here.
 */
#include "updates/stack/LHUpdateCheck.h"

#include "foundation/LHPaths.h"
#include "platform/LHDefaults.h"
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "updates/stack/LHCappedFetch.h"
#include "updates/stack/LHStrictJson.h"
#include "updates/stack/LHUpdateFeed.h"
#include "updates/stack/LHUrlSession.h"

#include <QVariantMap>

#include <limits>

const QString LHUpdateCheckEnabledKey = QStringLiteral("UpdateCheckEnabled");
const QString LHUpdateCheckLastKey = QStringLiteral("UpdateCheckLast");

namespace {

// Byte caps handed to LHCappedFetch: 1 MiB for the feed, 1 KiB for its signature.
constexpr quint64 kMaxFeed = 1048576;
constexpr quint64 kMaxSignature = 1024;
// The version file is not signed and is read like the feed: capped, so a hostile server cannot
// make the check hold an unbounded answer in memory.
constexpr quint64 kMaxVersionFile = 1048576;
// Given to the check's LHUrlSession as its request time-out: 15 seconds.
constexpr int kRequestTimeoutMs = 15000;

// The leading integer of a field the way a C library reads it: blanks skipped, an optional sign,
// then digits; saturated at the 64-bit bounds instead of wrapping.
qint64 leadingInteger(QStringView field)
{
    // Examples: " +12abc" gives 12, "x" and "" give 0, "-5" gives -5, and twenty 9s give the
    // qint64 maximum.
    qsizetype i = 0;
    while (i < field.size() && field[i].isSpace())
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == QLatin1Char('+') || field[i] == QLatin1Char('-'))) {
        negative = field[i] == QLatin1Char('-');
        ++i;
    }
    constexpr quint64 limit = static_cast<quint64>(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    for (; i < field.size() && field[i].unicode() >= '0' && field[i].unicode() <= '9'; ++i) {
        const quint64 digit = field[i].unicode() - '0';
        // value is held at limit+1 (2^63) once another digit would pass it; the division tests
        // value*10+digit <= 2^63 without overflowing quint64.
        value = value > (limit + 1 - digit) / 10 ? limit + 1 : value * 10 + digit;
    }
    if (negative)
        return value > limit ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(value);
    return value > limit ? std::numeric_limits<qint64>::max() : static_cast<qint64>(value);
}

int toMilliseconds(double seconds)
{
    // Negative seconds give 0 and huge ones are held at INT_MAX, so the default 86400 s becomes
    // 86,400,000 ms.
    return static_cast<int>(std::clamp(seconds * 1000.0, 0.0, static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

int LHUpdateCheck::compareVersion(const QString& a, const QString& b)
{
    // Splitting an empty or null text gives one empty field, which reads as 0.
    const QList<QStringView> left = QStringView(a).split(QLatin1Char('.'));
    const QList<QStringView> right = QStringView(b).split(QLatin1Char('.'));
    const qsizetype n = std::max(left.size(), right.size());
    // Missing fields count as 0: "2" equals "2.0.0", and "1.10" beats "1.9" because 10 > 9 is
    // compared as numbers, not as text.
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 x = i < left.size() ? leadingInteger(left[i]) : 0;
        const qint64 y = i < right.size() ? leadingInteger(right[i]) : 0;
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

LHUpdateCheck& LHUpdateCheck::shared()
{
    // Built on first use and never deleted, so it stays valid for callbacks posted late in the
    // process.
    static LHUpdateCheck* check = new LHUpdateCheck;
    return *check;
}

LHUpdateCheck::LHUpdateCheck()
    : m_session(std::make_unique<LHUrlSession>(QStringLiteral("it.tramelda.norba.update-check"),
                                               QByteArrayLiteral("NORBA update check"), kRequestTimeoutMs))
    , m_applicationVersion(QStringLiteral(NORBA_VERSION))
{
}

LHUpdateCheck::~LHUpdateCheck() = default;

bool LHUpdateCheck::automatic() const
{
    return LHDefaults::standard().boolValue(LHUpdateCheckEnabledKey).value_or(true);
}

void LHUpdateCheck::setAutomatic(bool on)
{
    LHDefaults::standard().setValue(LHUpdateCheckEnabledKey, on);
    // Turning checks on only schedules the timer; a check comes at the first timeout, not now.
    if (on) {
        scheduleTimer();
        return;
    }
    // deleteLater is used because the timer's own timeout handler may be on the stack.
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    m_availableVersion.clear();
    m_downloadURL.clear();
    m_availableChain.reset();
    m_lastChain.reset();
    // m_manual keeps its last value, so the notification repeats the manual flag of the previous
    // check.
    postResultChecked(false);
}

std::optional<QDateTime> LHUpdateCheck::lastCheck() const
{
    return LHDefaults::standard().dateValue(LHUpdateCheckLastKey);
}

void LHUpdateCheck::setTimingForTesting(double firstDelaySeconds, double periodSeconds)
{
    m_firstDelay = firstDelaySeconds;
    m_period = periodSeconds;
}

void LHUpdateCheck::start()
{
    if (!automatic())
        return;
    // The delayed block reads automatic() again, since the user may have turned checks off during
    // the delay.
    LHDispatch::after(m_firstDelay, this, [this] {
        if (!automatic())
            return;
        const auto last = lastCheck();
        // secsTo is negative when the stored time lies in the future, so no check is due then; the
        // timer is still scheduled either way.
        const bool due = !last || last->secsTo(QDateTime::currentDateTimeUtc()) >= static_cast<qint64>(m_period);
        if (due && !m_operationInProgress)
            checkAnnouncing(false);
        scheduleTimer();
    });
}

// Replaces any earlier timer, so repeated calls never leave two timers running; each timeout
// checks regardless of lastCheck.
void LHUpdateCheck::scheduleTimer()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    m_timer = new QTimer(this);
    m_timer->setInterval(toMilliseconds(m_period));
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (automatic() && !m_operationInProgress)
            checkAnnouncing(false);
    });
    m_timer->start();
}

void LHUpdateCheck::checkNow()
{
    checkAnnouncing(true);
}

void LHUpdateCheck::fetchURL(const QUrl& url, quint64 maxBytes, std::function<void(const std::optional<QByteArray>&)> done)
{
    // With no callback there is no one to tell, so nothing is fetched.
    if (!done)
        return;
    if (!url.isValid() || url.isRelative()) {
        done(std::nullopt);
        return;
    }
    LHCappedFetch::fetch(url, *m_session, maxBytes, std::move(done));
}

void LHUpdateCheck::checkAnnouncing(bool manual)
{
    // Stored before fetching so the notification posted in finishCheck reports which kind of check
    // produced it.
    m_manual = manual;
    QPointer<LHUpdateCheck> weak(this);
    const QUrl versionFile(LHUpdateFeed::serverRootURLString() + QStringLiteral("version.json"));
    LHCappedFetch::fetch(versionFile, *m_session, kMaxVersionFile, [weak](const std::optional<QByteArray>& data) {
        QString version, url;
        // Stays true unless the answer parses as a JSON object whose "version" is a string; a
        // failed version file does not stop the feed fetch below.
        bool versionFailed = true;
        if (data) {
            const auto parsed = LHParseStrictJson(*data);
            if (parsed && parsed->typeId() == QMetaType::QVariantMap) {
                const QVariantMap map = parsed->toMap();
                if (map.value(QStringLiteral("version")).typeId() == QMetaType::QString)
                    version = map.value(QStringLiteral("version")).toString();
                if (map.value(QStringLiteral("url")).typeId() == QMetaType::QString)
                    url = map.value(QStringLiteral("url")).toString();
                versionFailed = version.isNull();
            }
        }
        // Still on the session's thread: the checker itself is only read on the main thread.
        if (!weak)
            return;
        // The captured values travel through the feed fetch so that finishCheck gets both results
        // together.
        weak->fetchChain([weak, version, url, versionFailed](const std::optional<QVariantList>& chain) {
            LHDispatch::main([weak, version, url, versionFailed, chain] {
                if (weak)
                    weak->finishCheck(version, url, versionFailed, chain);
            });
        });
    });
}

void LHUpdateCheck::fetchChain(std::function<void(const std::optional<QVariantList>&)> done)
{
    const QString installed = LHUpdateFeed::stackVersionAtPath(LHPaths::stackVersionPath());
    const QString pem = LHUpdateFeed::publicKeyPEMAtPath(LHPaths::updateKeyPath());
    // Without an installed stack version or a public key no chain can be built or verified, so the
    // feed is not fetched at all.
    if (installed.isNull() || pem.isNull())
        return done(std::nullopt);
    const QUrl feedURL(LHUpdateFeed::feedURLString());
    LHUrlSession* session = m_session.get();
    LHCappedFetch::fetch(feedURL, *session, kMaxFeed, [=](const std::optional<QByteArray>& feed) {
        if (!feed)
            return done(std::nullopt);
        // The signature lives at the feed address plus ".sig"; it is fetched only after the feed
        // arrived.
        LHCappedFetch::fetch(QUrl(feedURL.toString() + QStringLiteral(".sig")), *session, kMaxSignature,
                             [=](const std::optional<QByteArray>& signature) {
                                 if (!signature)
                                     return done(std::nullopt);
                                 // A nullopt here means the feed and its signature were not
                                 // accepted together with the key, and the check reports no chain.
                                 const auto steps = LHUpdateFeed::updatesInFeed(*feed, *signature, pem);
                                 if (!steps)
                                     return done(std::nullopt);
                                 done(LHUpdateFeed::chainFrom(installed, *steps));
                             });
    });
}

void LHUpdateCheck::finishCheck(const QString& version, const QString& url, bool versionFailed,
                                const std::optional<QVariantList>& chain)
{
    // Recorded on every completion, so start() treats this check as the latest one even when
    // nothing was found.
    LHDefaults::standard().setValue(LHUpdateCheckLastKey, QDateTime::currentDateTimeUtc());
    m_lastChain = chain;
    // Without a "url" in the version file the page defaults to "download/" under the server root.
    const QString page = url.isNull() ? LHUpdateFeed::serverRootURLString() + QStringLiteral("download/") : url;
    // A non-empty chain wins, and its last step's "to" is the newest stack version. Otherwise the
    // version file counts only when newer: "2.1" against "2.0.3" compares 2=2, then 1>0, so 2.1 is
    // offered.
    if (chain && !chain->isEmpty()) {
        m_availableChain = chain;
        m_availableVersion = chain->last().toMap().value(QStringLiteral("to")).toString();
        m_downloadURL = page;
    } else if (!version.isNull() && !m_applicationVersion.isEmpty() &&
               compareVersion(version, m_applicationVersion) == 1) {
        m_availableChain.reset();
        m_availableVersion = version;
        m_downloadURL = page;
    } else {
        m_availableChain.reset();
        m_availableVersion.clear();
        m_downloadURL.clear();
    }
    // Failed only when neither source gave anything; an empty chain is a successful answer, so it
    // clears the failure even if version.json failed.
    m_failed = versionFailed && !chain;
    postResultChecked(true);
}

void LHUpdateCheck::postResultChecked(bool checked)
{
    // "available" is a qlonglong 0 or 1. "version" and "url" are added only when set, and "chain"
    // whenever the last check produced one, even an empty list.
    QVariantMap info{
        {QStringLiteral("checked"), checked},
        {QStringLiteral("available"), QVariant::fromValue<qlonglong>(m_availableVersion.isEmpty() ? 0 : 1)},
        {QStringLiteral("manual"), m_manual},
        {QStringLiteral("failed"), m_failed},
    };
    if (!m_availableVersion.isEmpty())
        info.insert(QStringLiteral("version"), m_availableVersion);
    if (!m_downloadURL.isEmpty())
        info.insert(QStringLiteral("url"), m_downloadURL);
    if (m_lastChain)
        info.insert(QStringLiteral("chain"), *m_lastChain);
    LHNotificationCenter::shared().post(LHUpdateCheckDidFinishNotification, this, info);
}
