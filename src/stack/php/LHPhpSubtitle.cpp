/*
 * Shows the application version and the PHP short versions in use on a label. The constructor sets
 * a version-only text at once, then subscribes to installation changes and calls refresh. refresh
 * runs the provider on a global queue and applies its list on the main thread only if no newer
 * refresh has started. subtitleForAppVersion drops malformed entries, deduplicates and numerically
 * sorts the versions, then formats through the lookup or the localized table.
 */
#include "stack/php/LHPhpSubtitle.h"

#include "foundation/LHLayoutDirection.h"
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"

#include <QSet>

#include <algorithm>

namespace {

// "8.3" from "8.3" or "08.03"; nullopt for anything but two runs of 1 to 9 ASCII digits.
std::optional<std::pair<qint64, qint64>> shortVersionNumbers(const QVariant& element)
{
    if (element.typeId() != QMetaType::QString)
        return std::nullopt;
    const QStringList parts = element.toString().split(QLatin1Char('.'));
    if (parts.size() != 2)
        return std::nullopt;
    qint64 numbers[2] = {0, 0};
    // Each part must be 1 to 9 ASCII digits, so the value fits in qint64 and signs or spaces are
    // rejected before toLongLong.
    for (int i = 0; i < 2; ++i) {
        const QString& part = parts.at(i);
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        for (const QChar c : part)
            if (c < u'0' || c > u'9')
                return std::nullopt;
        numbers[i] = part.toLongLong();
    }
    return std::make_pair(numbers[0], numbers[1]);
}

}  // namespace

LHPhpSubtitle::LHPhpSubtitle(QObject* label, TextSetter setText, const QString& appVersion)
    : LHPhpSubtitle(label, std::move(setText), appVersion, {}, [] {
        return phpVersionsWithAvailable(LHPhpVersion::cachedAvailable(), LHPhpVersion::installedPackages());
    })
{
}

LHPhpSubtitle::LHPhpSubtitle(QObject* label, TextSetter setText, const QString& appVersion, Lookup lookup,
                             Provider provider)
    : m_label(label)
    , m_setText(std::move(setText))
    , m_appVersion(appVersion)
    , m_lookup(std::move(lookup))
    , m_provider(std::move(provider))
{
    // The first text has no PHP versions, so the label is not blank while the provider runs.
    if (m_label && m_setText)
        m_setText(subtitleForAppVersion(m_appVersion, {}, m_lookup));
    LHNotificationCenter::shared().addObserver(LHPhpVersionsDidChangeNotification, nullptr, this,
                                               [this](const LHNotification&) { versionsDidChange(); });
    refresh();
}

void LHPhpSubtitle::refresh()
{
    QPointer<LHPhpSubtitle> self(this);
    // A call off the main thread re-enters there, because m_generation and the label are touched
    // only on that thread.
    if (!LHDispatch::isMainThread()) {
        LHDispatch::main([self] {
            if (self)
                self->refresh();
        });
        return;
    }
    // Only the newest refresh applies its result: if refreshes 1 and 2 race, 2's list is shown
    // even when 1 finishes last.
    const quint64 generation = ++m_generation;
    // The provider is copied so the background block never reads this object.
    const Provider provider = m_provider;
    LHDispatch::global([self, generation, provider] {
        const QStringList versions = provider ? provider() : QStringList();
        LHDispatch::main([self, generation, versions] {
            if (!self || self->m_generation != generation || !self->m_label || !self->m_setText)
                return;
            self->m_setText(subtitleForAppVersion(self->m_appVersion, QVariantList(versions.cbegin(), versions.cend()),
                                                  self->m_lookup));
        });
    });
}

QString LHPhpSubtitle::subtitleForAppVersion(const QString& appVersion, const QVariantList& phpVersions,
                                             const Lookup& lookup)
{
    QList<std::pair<qint64, qint64>> numbers;
    for (const QVariant& element : phpVersions)
        if (const auto pair = shortVersionNumbers(element); pair && !numbers.contains(*pair))
            numbers.append(*pair);
    // Sorting numeric pairs puts 8.9 before 8.10, and "8.3" and "08.03" have already collapsed to
    // one 8.3.
    std::sort(numbers.begin(), numbers.end());
    QStringList shown;
    for (const auto& [major, minor] : numbers)
        shown.append(QString::number(major) + QLatin1Char('.') + QString::number(minor));
    const auto text = [&lookup](const char* key) {
        const QString k = QString::fromLatin1(key);
        return lookup ? lookup(k) : LHLocalized(k);
    };
    // A null version is replaced by an empty one before formatting.
    const QString version = appVersion.isNull() ? QString(QLatin1String("")) : appVersion;
    if (shown.isEmpty())
        return LHFormat(text("app.subtitle.short"), {LHLeftToRightText(version)});
    return LHFormat(text("app.subtitle.php"),
                    {LHLeftToRightText(version), LHLeftToRightText(shown.join(QStringLiteral(", ")))});
}

// Takes only the first bundled version in available, then every core package with a short version.
// Null entries are skipped, and duplicates are left for subtitleForAppVersion to remove.
QStringList LHPhpSubtitle::phpVersionsWithAvailable(const LHPhpVersionList& available, const LHPhpPackageMap& packages)
{
    QStringList versions;
    for (const LHPhpVersionPtr& version : available)
        if (version && version->origin() == LHPhpVersion::Bundled && !version->shortVersion().isEmpty()) {
            versions.append(version->shortVersion());
            break;
        }
    for (const LHPhpVersionPtr& package : packages)
        if (package && package->origin() == LHPhpVersion::CorePackage && !package->shortVersion().isEmpty())
            versions.append(package->shortVersion());
    return versions;
}
