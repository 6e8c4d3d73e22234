/*
 * Builds one LHCoreRow per package identifier from the feed's entries and the installed versions,
 * and supplies the current system and app versions the entries are checked against. Entries are
 * grouped by identifier, then narrowed in turn by architecture, minimum macOS version and minimum
 * app version. The highest remaining version is offered and compared with the installed one. When
 * nothing remains, the filter that emptied the list decides the reason and the lowest version that
 * would be needed. The app version can be overridden for tests behind a mutex.
 */
#include "updates/core/LHCoreFeed.h"

#include "platform/LHStrings.h"
#include "updates/stack/LHUpdateCheck.h"

#include <QSysInfo>
#include <QVersionNumber>

#include <algorithm>
#include <mutex>

namespace {

// Guards sAppVersionForTesting, which the test setter writes and currentAppVersion reads.
std::mutex sAppVersionLock;
std::optional<QString> sAppVersionForTesting;

}  // namespace

QList<LHCoreRow> LHCoreFeed::rowsForList(const LHCoreListPtr& list, const QMap<QString, QString>& installed,
                                         const QString& architecture, const QString& macOS, const QString& norba)
{
    QMap<QString, QList<LHCoreEntryPtr>> groups;
    if (list)
        for (const LHCoreEntryPtr& entry : list->entries)
            groups[entry->identifier()].append(entry);
    // Installed versions that are not valid for their identifier are dropped, so they neither add
    // a row nor show as installed.
    QMap<QString, QString> counted;
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        if (isValidVersion(it.value(), it.key()))
            counted.insert(it.key(), it.value());
    // Every listed identifier gets a row, and so does every validly installed one missing from the
    // feed; the latter become NotListed rows.
    QStringList identifiers = groups.keys();
    for (const QString& identifier : counted.keys())
        if (!groups.contains(identifier))
            identifiers.append(identifier);
    const bool norbaValid = isValidVersion(norba);
    // Identifiers are sorted ascending by compareVersion on the text from the fifth character on.
    std::sort(identifiers.begin(), identifiers.end(), [](const QString& a, const QString& b) {
        return LHUpdateCheck::compareVersion(a.mid(4), b.mid(4)) < 0;
    });

    QList<LHCoreRow> rows;
    for (const QString& identifier : std::as_const(identifiers)) {
        LHCoreRow row;
        row.identifier = identifier;
        row.installedVersion = counted.value(identifier);
        const QList<LHCoreEntryPtr> group = groups.value(identifier);
        if (group.isEmpty()) {
            row.state = LHCoreRow::NotListed;
            row.unavailable = LHCoreRow::ReasonNotListed;
            rows.append(row);
            continue;
        }
        QList<LHCoreEntryPtr> forArch, forMac, eligible;
        for (const LHCoreEntryPtr& entry : group)
            if (entry->arch() == architecture)
                forArch.append(entry);
        for (const LHCoreEntryPtr& entry : std::as_const(forArch))
            if (LHUpdateCheck::compareVersion(entry->minMacOS(), macOS) <= 0)
                forMac.append(entry);
        // An invalid app version leaves eligible empty, so every identifier with entries that pass
        // the architecture and macOS filters ends up as NeedsNORBA.
        if (norbaValid)
            for (const LHCoreEntryPtr& entry : std::as_const(forMac))
                if (LHUpdateCheck::compareVersion(entry->minNORBA(), norba) <= 0)
                    eligible.append(entry);
        LHCoreEntryPtr pick;
        // Only a strictly higher version replaces pick, so among equal versions the first entry in
        // feed order wins.
        for (const LHCoreEntryPtr& entry : std::as_const(eligible))
            if (!pick || LHUpdateCheck::compareVersion(entry->version(), pick->version()) > 0)
                pick = entry;
        if (pick) {
            row.offered = pick;
            if (row.installedVersion.isNull()) {
                row.state = LHCoreRow::Installable;
            } else {
                // Indexed by compareVersion + 1, which relies on its result being -1, 0 or 1:
                // installed older gives Updatable, equal gives Current, and newer gives Newer.
                static constexpr qint64 kStates[3] = {LHCoreRow::Updatable, LHCoreRow::Current, LHCoreRow::Newer};
                row.state = kStates[LHUpdateCheck::compareVersion(row.installedVersion, pick->version()) + 1];
            }
        } else {
            row.state = LHCoreRow::Unavailable;
            // No entry for the architecture gives NoArchitecture. Entries that pass macOS but not
            // the app version give NeedsNORBA with the lowest minNORBA among them. Otherwise every
            // architecture entry failed on macOS, giving NeedsMacOS with their lowest minMacOS.
            if (forArch.isEmpty()) {
                row.unavailable = LHCoreRow::NoArchitecture;
            } else if (!forMac.isEmpty()) {
                row.unavailable = LHCoreRow::NeedsNORBA;
                QStringList versions;
                for (const LHCoreEntryPtr& entry : std::as_const(forMac))
                    versions.append(entry->minNORBA());
                row.requiredVersion = LHLowest(versions);
            } else {
                row.unavailable = LHCoreRow::NeedsMacOS;
                QStringList versions;
                for (const LHCoreEntryPtr& entry : std::as_const(forArch))
                    versions.append(entry->minMacOS());
                row.requiredVersion = LHLowest(versions);
            }
        }
        rows.append(row);
    }
    return rows;
}

QString LHCoreFeed::currentMacOSVersion()
{
    // The distribution's version stands for the system version ("12" reads as 12.0.0).
    const QVersionNumber number = QVersionNumber::fromString(QSysInfo::productVersion());
    // Each segment is clamped to at least 0, so the result always has three numeric parts.
    return LHFormat(QStringLiteral("%ld.%ld.%ld"),
                    {qint64(std::max(0, number.majorVersion())), qint64(std::max(0, number.minorVersion())),
                     qint64(std::max(0, number.microVersion()))});
}

QString LHCoreFeed::currentAppVersion()
{
    QString version = QStringLiteral(NORBA_VERSION);
    {
        std::lock_guard<std::mutex> guard(sAppVersionLock);
        if (sAppVersionForTesting)
            version = *sAppVersionForTesting;
    }
    // An invalid build or override version yields a null string, which rowsForList treats as
    // invalid, so no entry becomes eligible.
    return isValidVersion(version) ? version : QString();
}

void LHCoreFeed::setAppVersionForTesting(const QString& version)
{
    std::lock_guard<std::mutex> guard(sAppVersionLock);
    // An empty string clears the override and brings the build version back.
    if (version.isEmpty())
        sAppVersionForTesting.reset();
    else
        sAppVersionForTesting = version;
}
