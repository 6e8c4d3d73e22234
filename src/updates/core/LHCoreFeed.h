#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class LHDefaults;

inline constexpr qint64 LHCoreFeedMaxArchiveBytes = 536870912;
inline constexpr qint64 LHCoreFeedMaxListBytes = 1048576;
inline constexpr qint64 LHCoreFeedMaxNoteBytes = 4096;
inline constexpr qint64 LHCoreFeedMaxSerial = 1000000000;
inline constexpr qint64 LHCoreFeedMaxSignatureBytes = 1024;
extern const QString LHCoreFeedHighestSerialKey;  // "CoreFeedHighestSerial"

// One build of one PHP short version for one architecture, as the signed core list names it.
// Made only by LHCoreFeed::entryFromDictionary, so every entry in the program passed validation.
class LHCoreEntry {
public:
    QString identifier() const { return m_identifier; }
    QString version() const { return m_version; }
    QString arch() const { return m_arch; }
    QString minNORBA() const { return m_minNORBA; }
    QString minMacOS() const { return m_minMacOS; }
    QString url() const { return m_url; }
    qint64 bytes() const { return m_bytes; }
    QString sha256() const { return m_sha256; }
    QString notes() const { return m_notes; }

    // "8.3" of "php-8.3"; null when the identifier is null.
    QString shortVersion() const;
    // The nine keys of a list entry with this entry's values ("bytes" as an integer).
    QVariantMap dictionaryRepresentation() const;
    QString description() const;

private:
    friend class LHCoreFeed;
    QString m_identifier, m_version, m_arch, m_minNORBA, m_minMacOS, m_url;
    qint64 m_bytes = 0;
    QString m_sha256, m_notes;
};
using LHCoreEntryPtr = std::shared_ptr<const LHCoreEntry>;

// An accepted list: its serial and its entries in file order.
struct LHCoreList {
    qint64 serial = 0;
    QList<LHCoreEntryPtr> entries;
};
using LHCoreListPtr = std::shared_ptr<const LHCoreList>;

// One PHP short version as the window and the update check see it (see LHCoreFeed::rowsForList).
class LHCoreRow {
public:
    enum State : qint64 { Installable = 0, Current = 1, Updatable = 2, Newer = 3, NotListed = 4, Unavailable = 5 };
    enum Reason : qint64 { NoReason = 0, NoArchitecture = 1, NeedsMacOS = 2, NeedsNORBA = 3, ReasonNotListed = 4 };

    QString identifier;
    qint64 state = Installable;
    LHCoreEntryPtr offered;
    QString installedVersion;  // null when none is installed
    qint64 unavailable = NoReason;
    QString requiredVersion;   // reasons 2 and 3 only

    QString shortVersion() const { return identifier.isNull() ? QString() : identifier.mid(4); }
    QString description() const;
};

// List error codes handed back beside a list.
enum LHCoreListError : qint64 {
    LHCoreListOK = 0,
    LHCoreListNoKey = 1,
    LHCoreListFetchFailed = 2,
    LHCoreListTooLarge = 3,
    LHCoreListBadSignature = 4,
    LHCoreListInvalid = 5,
    LHCoreListOlder = 6,
};

using LHCoreListCompletion = std::function<void(const LHCoreListPtr& list, qint64 error)>;

// Fetches, verifies and validates the signed list of PHP core packages, refuses a list older than
// one already accepted, and turns a list into rows. Class operations only; any thread.
class LHCoreFeed {
public:
    LHCoreFeed() = delete;

    static QString listURLString();
    static QString expectedURLForIdentifier(const QString& identifier, const QString& version, const QString& arch);
    static bool isValidIdentifier(const QVariant& value);
    static bool isValidVersion(const QVariant& value);
    static bool isValidVersion(const QVariant& version, const QVariant& identifier);
    static bool isValidArchitecture(const QVariant& value);
    static LHCoreEntryPtr entryFromDictionary(const QVariant& value);

    // Signature and content, without the anti-rollback test. `error` may be null.
    static LHCoreListPtr listFromData(const QVariant& list, const QVariant& signature, const QVariant& publicKeyPEM,
                                      qint64* error);
    static qint64 highestAcceptedSerialIn(LHDefaults& defaults);
    // listFromData plus the anti-rollback test and the update of the highest serial. A null store
    // is refused with code 5.
    static LHCoreListPtr acceptListFromData(const QVariant& list, const QVariant& signature,
                                            const QVariant& publicKeyPEM, LHDefaults* defaults, qint64* error);
    // Fetches, verifies and accepts the list; the callback runs later on the main thread.
    static void fetchWithCompletion(LHCoreListCompletion completion);

    // One row per PHP short version, sorted by short version.
    static QList<LHCoreRow> rowsForList(const LHCoreListPtr& list, const QMap<QString, QString>& installed,
                                        const QString& architecture, const QString& macOS, const QString& norba);
    // The system's version "major.minor.patch" (the distribution's version here).
    static QString currentMacOSVersion();
    // The application's version when it is a dotted version; else null.
    static QString currentAppVersion();
    static void setAppVersionForTesting(const QString& version);
};

// One version field: 1 to 9 ASCII digits without a leading zero unless exactly "0".
bool LHIsVersionField(QStringView text);
// Text of 1 to 4096 UTF-8 bytes with at least one character that is not white space.
bool LHValidNotes(const QVariant& value);
const QSet<QString>& LHListKeys();
const QSet<QString>& LHEntryKeys();
// The lowest version of the list by LHUpdateCheck::compareVersion, the first of equals; null for none.
QString LHLowest(const QStringList& versions);
