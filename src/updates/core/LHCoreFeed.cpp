/*
 * Fetches the signed list of PHP core packages, validates it field by field, and refuses a list
 * whose serial is below the highest one already accepted. fetchWithCompletion reads the public
 * key, fetches the list and then its ".sig" file through the update check, and passes both to
 * acceptListFromData. acceptListFromData calls listFromData, which checks types and sizes,
 * verifies the signature before any parsing, parses strict JSON and builds each entry through
 * entryFromDictionary. It then compares the serial against the value stored in the defaults, under
 * sSerialLock. Results reach the completion on the main thread as a list or null, with an
 * LHCoreListError code.
 */
#include "updates/core/LHCoreFeed.h"

#include "foundation/LHPaths.h"
#include "platform/LHDefaults.h"
#include "platform/LHDispatch.h"
#include "platform/LHStrings.h"
#include "updates/stack/LHStrictJson.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateFeed.h"

#include <QUrl>

#include <mutex>

// The serial is written as a qlonglong, and highestAcceptedSerialIn reads it back through
// integerValue.
const QString LHCoreFeedHighestSerialKey = QStringLiteral("CoreFeedHighestSerial");

namespace {

// The lock on the feed around the highest accepted serial: read, compare and write are one step.
std::mutex sSerialLock;

bool isText(const QVariant& value)
{
    // Only a real QString passes. A number or a byte array fails even when it would convert to
    // text.
    return value.typeId() == QMetaType::QString;
}

QSet<QString> keysOf(const QVariantMap& map)
{
    // Used to compare whole key sets, so one extra or one missing key rejects the map.
    QSet<QString> keys;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        keys.insert(it.key());
    return keys;
}

// Two version fields of one or two characters after "php-", or nullopt.
std::optional<QStringList> identifierFields(const QVariant& value)
{
    if (!isText(value))
        return std::nullopt;
    const QString text = value.toString();
    if (!text.startsWith(QLatin1String("php-")))
        return std::nullopt;
    // "php-8.3" gives ["8","3"] and "php-8.10" gives ["8","10"]. "php-8.3.1" has three parts and
    // fails, "php-08.3" fails the leading-zero rule, and "php-100.1" fails the two-character
    // limit.
    const QStringList parts = text.mid(4).split(QLatin1Char('.'));
    if (parts.size() != 2)
        return std::nullopt;
    for (const QString& part : parts)
        if (part.size() < 1 || part.size() > 2 || !LHIsVersionField(part))
            return std::nullopt;
    return parts;
}

}  // namespace

bool LHIsVersionField(QStringView text)
{
    // "0" and "10" pass; "", "010" and ten digits fail. Nine digits keep a field at most
    // 999999999.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text)
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    return text.size() == 1 || text.front() != QLatin1Char('0');
}

bool LHValidNotes(const QVariant& value)
{
    if (!isText(value))
        return false;
    const QString text = value.toString();
    // The limit counts UTF-8 bytes, not characters: 2048 two-byte characters already reach 4096.
    const qsizetype bytes = text.toUtf8().size();
    if (bytes < 1 || bytes > LHCoreFeedMaxNoteBytes)
        return false;
    // Text made only of white space fails.
    for (const QChar c : text)
        if (!c.isSpace())
            return true;
    return false;
}

const QSet<QString>& LHListKeys()
{
    // A function-local static, built once even when first called from several threads.
    static const QSet<QString> keys{QStringLiteral("format"), QStringLiteral("serial"), QStringLiteral("cores")};
    return keys;
}

const QSet<QString>& LHEntryKeys()
{
    static const QSet<QString> keys{QStringLiteral("id"),        QStringLiteral("version"),
                                    QStringLiteral("arch"),      QStringLiteral("min_norba"),
                                    QStringLiteral("min_macos"), QStringLiteral("url"),
                                    QStringLiteral("bytes"),     QStringLiteral("sha256"),
                                    QStringLiteral("notes")};
    return keys;
}

QString LHLowest(const QStringList& versions)
{
    QString lowest;
    bool any = false;
    for (const QString& version : versions) {
        // Only a strictly lower version replaces the current one, so among equals the first is
        // kept. ["8.3.1","8.3.0","8.3.0"] gives the first "8.3.0"; an empty list gives a null
        // string.
        if (!any || LHUpdateCheck::compareVersion(version, lowest) < 0)
            lowest = version;
        any = true;
    }
    return lowest;
}

QString LHCoreEntry::shortVersion() const
{
    return m_identifier.isNull() ? QString() : m_identifier.mid(4);
}

QVariantMap LHCoreEntry::dictionaryRepresentation() const
{
    QVariantMap map;
    // Null fields are left out. For an entry built by entryFromDictionary all fields are non-null,
    // so the map again carries exactly the nine keys and passes entryFromDictionary; installEntry
    // depends on that round trip.
    const auto put = [&map](const char* key, const QString& value) {
        if (!value.isNull())
            map.insert(QString::fromLatin1(key), value);
    };
    put("id", m_identifier);
    put("version", m_version);
    put("arch", m_arch);
    put("min_norba", m_minNORBA);
    put("min_macos", m_minMacOS);
    put("url", m_url);
    map.insert(QStringLiteral("bytes"), QVariant::fromValue<qlonglong>(m_bytes));
    put("sha256", m_sha256);
    put("notes", m_notes);
    return map;
}

QString LHCoreEntry::description() const
{
    return LHFormat(QStringLiteral("<LHCoreEntry %@ %@ %@>"), {m_identifier, m_version, m_arch});
}

QString LHCoreRow::description() const
{
    return LHFormat(QStringLiteral("<LHCoreRow %@ state=%ld offered=%@ installed=%@ unavailable=%ld>"),
                    {identifier, state, offered ? offered->version() : QStringLiteral("(null)"),
                     installedVersion.isNull() ? QStringLiteral("(null)") : installedVersion, unavailable});
}

QString LHCoreFeed::listURLString()
{
    // Appended with no separator added.
    return LHUpdateFeed::baseURLString() + QStringLiteral("core.json");
}

QString LHCoreFeed::expectedURLForIdentifier(const QString& identifier, const QString& version, const QString& arch)
{
    // With identifier "php-8.3", version "8.3.4" and arch "arm64", this gives the base URL
    // followed by "core/php-8.3/8.3.4/arm64/core.tar".
    return LHFormat(QStringLiteral("%@core/%@/%@/%@/core.tar"),
                    {LHUpdateFeed::baseURLString(), identifier, version, arch});
}

bool LHCoreFeed::isValidIdentifier(const QVariant& value)
{
    return identifierFields(value).has_value();
}

bool LHCoreFeed::isValidVersion(const QVariant& value)
{
    if (!isText(value))
        return false;
    const QString text = value.toString();
    if (text.isEmpty())
        return false;
    // "8.3.4" and a lone "8" pass. "8..3" and "8.3." fail, because the empty field between or
    // after the dots is rejected.
    for (const QStringView field : QStringView(text).split(QLatin1Char('.')))
        if (!LHIsVersionField(field))
            return false;
    return true;
}

bool LHCoreFeed::isValidVersion(const QVariant& version, const QVariant& identifier)
{
    const std::optional<QStringList> fields = identifierFields(identifier);
    if (!fields || !isValidVersion(version))
        return false;
    const QStringList parts = version.toString().split(QLatin1Char('.'));
    // The first two fields must equal the identifier's. With "php-8.3", "8.3.12" passes, "8.30.1"
    // fails because "30" is not "3", and "8" fails for having one field.
    return parts.size() >= 2 && parts[0] == fields->at(0) && parts[1] == fields->at(1);
}

bool LHCoreFeed::isValidArchitecture(const QVariant& value)
{
    return isText(value) &&
           (value.toString() == QLatin1String("arm64") || value.toString() == QLatin1String("x86_64"));
}

LHCoreEntryPtr LHCoreFeed::entryFromDictionary(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return nullptr;
    const QVariantMap map = value.toMap();
    // The map must carry exactly the nine entry keys.
    if (keysOf(map) != LHEntryKeys())
        return nullptr;
    const QVariant id = map.value(QStringLiteral("id")), version = map.value(QStringLiteral("version")),
                   arch = map.value(QStringLiteral("arch")), url = map.value(QStringLiteral("url"));
    qint64 bytes = 0;
    // The url must equal the path built from the entry's own identifier, version and architecture,
    // so an entry cannot name a different location. bytes must be an integer from 1 to 512 MiB.
    if (!isValidIdentifier(id) || !isValidVersion(version, id) || !isValidArchitecture(arch) ||
        !isValidVersion(map.value(QStringLiteral("min_norba"))) ||
        !isValidVersion(map.value(QStringLiteral("min_macos"))) ||
        !LHUpdateFeed::isJSONInteger(map.value(QStringLiteral("bytes")), &bytes) || bytes < 1 ||
        bytes > LHCoreFeedMaxArchiveBytes || !LHUpdateFeed::isLowerHex64(map.value(QStringLiteral("sha256"))) ||
        !LHValidNotes(map.value(QStringLiteral("notes"))) || !isText(url) ||
        url.toString() != expectedURLForIdentifier(id.toString(), version.toString(), arch.toString()))
        return nullptr;
    auto entry = std::make_shared<LHCoreEntry>();
    entry->m_identifier = id.toString();
    entry->m_version = version.toString();
    entry->m_arch = arch.toString();
    entry->m_minNORBA = map.value(QStringLiteral("min_norba")).toString();
    entry->m_minMacOS = map.value(QStringLiteral("min_macos")).toString();
    entry->m_url = url.toString();
    entry->m_bytes = bytes;
    entry->m_sha256 = map.value(QStringLiteral("sha256")).toString();
    entry->m_notes = map.value(QStringLiteral("notes")).toString();
    return entry;
}

LHCoreListPtr LHCoreFeed::listFromData(const QVariant& listValue, const QVariant& signatureValue,
                                       const QVariant& keyValue, qint64* error)
{
    qint64 dummy = 0;
    // `dummy` lets the body always write through `code`, even when the caller passed a null
    // pointer.
    qint64& code = error ? *error : dummy;
    code = LHCoreListOK;
    if (listValue.typeId() != QMetaType::QByteArray || signatureValue.typeId() != QMetaType::QByteArray) {
        code = LHCoreListInvalid;
        return nullptr;
    }
    const QByteArray list = listValue.toByteArray(), signature = signatureValue.toByteArray();
    // Size limits are checked before the signature is verified, which bounds the verification work
    // on oversized input.
    if (list.size() > LHCoreFeedMaxListBytes || signature.size() > LHCoreFeedMaxSignatureBytes) {
        code = LHCoreListTooLarge;
        return nullptr;
    }
    if (!isText(keyValue) || keyValue.toString().isEmpty()) {
        code = LHCoreListNoKey;
        return nullptr;
    }
    if (!LHUpdateFeed::verifySignature(signature, list, keyValue.toString())) {
        code = LHCoreListBadSignature;
        return nullptr;
    }
    // Only signed bytes reach the parser.
    const std::optional<QVariant> parsed = LHParseStrictJson(list);
    // Set before parsing so that each early return below reports Invalid; it is reset to OK only
    // once the whole list has been built.
    code = LHCoreListInvalid;
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return nullptr;
    const QVariantMap top = parsed->toMap();
    qint64 format = 0, serial = 0;
    // format must be exactly 1, and serial must run from 1 to 1000000000.
    if (keysOf(top) != LHListKeys() || !LHUpdateFeed::isJSONInteger(top.value(QStringLiteral("format")), &format) ||
        format != 1 || !LHUpdateFeed::isJSONInteger(top.value(QStringLiteral("serial")), &serial) || serial < 1 ||
        serial > LHCoreFeedMaxSerial || top.value(QStringLiteral("cores")).typeId() != QMetaType::QVariantList)
        return nullptr;
    auto result = std::make_shared<LHCoreList>();
    result->serial = serial;
    QSet<QString> seen;
    // One bad entry, or a repeated identifier–version–architecture triple, rejects the whole list.
    // An empty cores array gives a list with no entries.
    for (const QVariant& element : top.value(QStringLiteral("cores")).toList()) {
        LHCoreEntryPtr entry = entryFromDictionary(element);
        if (!entry)
            return nullptr;
        const QString triple =
            LHFormat(QStringLiteral("%@ %@ %@"), {entry->identifier(), entry->version(), entry->arch()});
        if (seen.contains(triple))
            return nullptr;
        seen.insert(triple);
        result->entries.append(entry);
    }
    code = LHCoreListOK;
    return result;
}

qint64 LHCoreFeed::highestAcceptedSerialIn(LHDefaults& defaults)
{
    // Only an integer in range counts: a text or a float is damage, not a serial.
    const std::optional<qint64> stored = defaults.integerValue(LHCoreFeedHighestSerialKey);
    // A missing, non-integer, zero, negative or oversized stored value reads as 0, so any valid
    // list (serial at least 1) passes against it.
    if (!stored || *stored < 1 || *stored > LHCoreFeedMaxSerial)
        return 0;
    return *stored;
}

LHCoreListPtr LHCoreFeed::acceptListFromData(const QVariant& listValue, const QVariant& signature,
                                             const QVariant& publicKeyPEM, LHDefaults* defaults, qint64* error)
{
    qint64 dummy = 0;
    qint64& code = error ? *error : dummy;
    LHCoreListPtr list = listFromData(listValue, signature, publicKeyPEM, &code);
    if (!list)
        return nullptr;
    // Even a valid list is refused when there is no store to test it against.
    if (!defaults) {
        code = LHCoreListInvalid;
        return nullptr;
    }
    // Held across the read, the compare and the write, so two acceptances cannot both test against
    // the same stored value and then write out of order.
    std::lock_guard<std::mutex> guard(sSerialLock);
    const qint64 highest = highestAcceptedSerialIn(*defaults);
    // With 7 stored, serial 6 gives Older, 7 is accepted with no write, and 8 is accepted and
    // stores 8. Accepting an equal serial lets the same list be fetched again.
    if (list->serial < highest) {
        code = LHCoreListOlder;
        return nullptr;
    }
    if (list->serial > highest)
        defaults->setValue(LHCoreFeedHighestSerialKey, QVariant::fromValue<qlonglong>(list->serial));
    code = LHCoreListOK;
    return list;
}

void LHCoreFeed::fetchWithCompletion(LHCoreListCompletion completion)
{
    if (!completion)
        return;
    // Each result, early or late, reaches the completion through a post to the main thread.
    const auto answer = [completion](const LHCoreListPtr& list, qint64 code) {
        LHDispatch::main([completion, list, code] { completion(list, code); });
    };
    const QString key = LHUpdateFeed::publicKeyPEMAtPath(LHPaths::updateKeyPath());
    // A missing key is reported before any network request is made.
    if (key.isNull())
        return answer(nullptr, LHCoreListNoKey);
    LHUpdateCheck& check = LHUpdateCheck::shared();
    const QUrl listURL(listURLString());
    // The signature is fetched only after the list arrives, and each fetch is capped at its own
    // byte limit.
    check.fetchURL(listURL, LHCoreFeedMaxListBytes,
                   [answer, key, &check, listURL](const std::optional<QByteArray>& list) {
                       if (!list)
                           return answer(nullptr, LHCoreListFetchFailed);
                       const QUrl signatureURL(listURL.toString() + QStringLiteral(".sig"));
                       check.fetchURL(signatureURL, LHCoreFeedMaxSignatureBytes,
                                      [answer, key, list](const std::optional<QByteArray>& signature) {
                                          if (!signature)
                                              return answer(nullptr, LHCoreListFetchFailed);
                                          qint64 code = 0;
                                          // Anti-rollback is tested against the standard defaults
                                          // store.
                                          LHCoreListPtr accepted = acceptListFromData(
                                              *list, *signature, key, &LHDefaults::standard(), &code);
                                          answer(accepted, code);
                                      });
                   });
}
