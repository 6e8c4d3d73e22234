/*
 * Checks the signed update feed and turns it into an upgrade chain. updatesInFeed first verifies a
 * SHA-256 ECDSA signature over the exact feed bytes. The key must be PEM text holding exactly one
 * P-256 public key. It then parses strict JSON and accepts only format 1 with fully validated
 * steps; one bad step rejects the whole feed. chainFrom walks those steps from the installed
 * version. URLs are derived from baseURLString, which prefers a configured value that passes
 * validBaseURL and otherwise uses the build default.
 */
#include "updates/stack/LHUpdateFeed.h"

#include "foundation/LHPaths.h"
#include "platform/LHDefaults.h"
#include "platform/LHStrings.h"
#include "updates/stack/LHStrictJson.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateFiles.h"

#include <QSet>
#include <QUrl>
#include <QVariantMap>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#ifndef NORBA_UPDATE_BASE_URL
#define NORBA_UPDATE_BASE_URL "https://127.0.0.1:18444/updates/"
#endif

// A value stored under this defaults key replaces the base URL only if validBaseURL accepts it.
const QString LHUpdateServerURLKey = QStringLiteral("UpdateServerURL");

namespace {

// Byte caps passed to LHReadSmallRegularFile for the key file and the version file.
constexpr qint64 kMaxKeyFile = 4096;
constexpr qint64 kMaxVersionFile = 64;

const QString kBegin = QStringLiteral("-----BEGIN PUBLIC KEY-----");
const QString kEnd = QStringLiteral("-----END PUBLIC KEY-----");

// DER prefix of a P-256 SubjectPublicKeyInfo with an uncompressed point.
constexpr unsigned char kSpkiHeader[26] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Counts non-overlapping matches, resuming after each one. Example: "aaa" holds "aa" once.
int count(const QString& text, const QString& marker)
{
    int n = 0;
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + marker.size()))
        ++n;
    return n;
}

// Empty text counts as whitespace only.
bool onlyWhiteSpace(QStringView text)
{
    for (const QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

// Length must be a multiple of 4, and '=' may appear only as the last one or two characters.
// Example: "QQ==" and "QQQ=" pass; "Q=Q=" fails because the first pad is too early, and "QQ=A"
// fails because a non-pad follows it.
std::optional<QByteArray> strictBase64(const QByteArray& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    const qsizetype firstPad = text.indexOf('=');
    if (firstPad >= 0 && (firstPad < text.size() - 2 || text.mid(firstPad).count('=') != text.size() - firstPad))
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// Returns an empty Key on any failure. Each marker must occur once, with END after BEGIN and only
// whitespace outside them. The body allows only base64 characters plus CR and LF, so spaces inside
// it are rejected. The DER must be 91 bytes: the 26-byte header plus a 65-byte point (0x04 and two
// 32-byte coordinates). OpenSSL must then agree that it is a 256-bit EC key.
Key createPublicKey(const QString& pem)
{
    if (count(pem, kBegin) != 1 || count(pem, kEnd) != 1)
        return {};
    const qsizetype begin = pem.indexOf(kBegin);
    const qsizetype bodyStart = begin + kBegin.size();
    const qsizetype end = pem.indexOf(kEnd);
    if (end < bodyStart)
        return {};
    if (!onlyWhiteSpace(QStringView(pem).left(begin)) || !onlyWhiteSpace(QStringView(pem).mid(end + kEnd.size())))
        return {};
    QByteArray taken;
    for (const QChar c : QStringView(pem).mid(bodyStart, end - bodyStart)) {
        const char16_t u = c.unicode();
        if (u == '\r' || u == '\n')
            continue;
        const bool base64 = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                            u == '+' || u == '/' || u == '=';
        if (!base64)
            return {};
        taken.append(static_cast<char>(u));
    }
    if (taken.isEmpty())
        return {};
    const auto der = strictBase64(taken);
    if (!der || der->size() != 91 || std::memcmp(der->constData(), kSpkiHeader, sizeof kSpkiHeader) != 0 ||
        static_cast<unsigned char>(der->at(26)) != 0x04)
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(der->constData());
    Key key(d2i_PUBKEY(nullptr, &p, der->size()));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC || EVP_PKEY_get_bits(key.get()) != 256)
        return {};
    return key;
}

QVariant member(const QVariantMap& map, const char* key)
{
    return map.value(QLatin1String(key));
}

bool isString(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

// Same size plus every listed key present means no key is missing and none is extra.
bool hasExactly(const QVariantMap& map, std::initializer_list<const char*> keys)
{
    if (map.size() != static_cast<qsizetype>(keys.size()))
        return false;
    for (const char* key : keys)
        if (!map.contains(QLatin1String(key)))
            return false;
    return true;
}

// Requires https, a host, the path exactly "/updates/" and no query, fragment or user info. The
// URL must also print back as the same text, so a path of "/updates" or any normalised variant
// fails.
bool validBaseURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.path() == QLatin1String("/updates/") && !url.hasQuery() && !url.hasFragment() &&
           url.userInfo().isEmpty() && url.toString() == text;
}

}  // namespace

// Returns true only when both OpenSSL calls return 1. Bad signatures (0) and errors (negative)
// both give false. The context is freed on both outcomes.
bool LHUpdateFeed::verifySignature(const QByteArray& signature, const QByteArray& message, const QString& publicKeyPEM)
{
    if (signature.isEmpty())
        return false;
    const Key key = createPublicKey(publicKeyPEM);
    if (!key)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        return false;
    bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
              EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()),
                               static_cast<size_t>(signature.size()),
                               reinterpret_cast<const unsigned char*>(message.constData()),
                               static_cast<size_t>(message.size())) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

// For a digest computed elsewhere: it must be 32 bytes, and it is checked as a SHA-256 digest
// without hashing again.
bool LHUpdateFeed::verifySignatureOfDigest(const QByteArray& signature, const QByteArray& digest,
                                           const QString& publicKeyPEM)
{
    if (signature.isEmpty() || digest.size() != 32)
        return false;
    const Key key = createPublicKey(publicKeyPEM);
    if (!key)
        return false;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.get(), nullptr);
    if (!context)
        return false;
    const bool ok = EVP_PKEY_verify_init(context) == 1 && EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1 &&
                    EVP_PKEY_verify(context, reinterpret_cast<const unsigned char*>(signature.constData()),
                                    static_cast<size_t>(signature.size()),
                                    reinterpret_cast<const unsigned char*>(digest.constData()),
                                    static_cast<size_t>(digest.size())) == 1;
    EVP_PKEY_CTX_free(context);
    return ok;
}

// The signature is checked before parsing, so unsigned bytes are never parsed. Numbers must arrive
// as integer variant types; a value parsed as a double fails isJSONInteger.
std::optional<QVariantList> LHUpdateFeed::updatesInFeed(const QByteArray& feed, const QByteArray& signature,
                                                        const QString& publicKeyPEM)
{
    if (!verifySignature(signature, feed, publicKeyPEM))
        return std::nullopt;
    const auto parsed = LHParseStrictJson(feed);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap top = parsed->toMap();
    qint64 format = 0;
    if (!hasExactly(top, {"format", "updates"}) || !isJSONInteger(member(top, "format"), &format) || format != 1)
        return std::nullopt;
    const QVariant updates = member(top, "updates");
    if (updates.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList steps = updates.toList();
    for (const QVariant& element : steps) {
        if (element.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap step = element.toMap();
        qint64 bytes = 0;
        // "bytes" must be between 1 and LHUpdateFeedMaxBytes inclusive. "url" must equal base + to
        // + "/update.tar".
        if (!hasExactly(step, {"from", "to", "notes", "url", "bytes", "sha256"}) || !isValidStep(step) ||
            !isString(member(step, "notes")) || !isString(member(step, "url")) ||
            member(step, "url").toString() != expectedURLForVersion(member(step, "to").toString()) ||
            !isJSONInteger(member(step, "bytes"), &bytes) || bytes < 1 || bytes > LHUpdateFeedMaxBytes ||
            !isLowerHex64(member(step, "sha256")))
            return std::nullopt;
    }
    return steps;
}

// From the installed version, this repeatedly takes the one step whose "from" equals the current
// version exactly. Example: installed "1.0" with steps 1.0→1.1 and 1.1→1.3 yields both steps.
// Having no step returns the chain so far, possibly empty. Two candidates, or an invalid step,
// return an empty list.
QVariantList LHUpdateFeed::chainFrom(const QString& installed, const QVariant& steps)
{
    if (!isValidVersion(installed) || steps.typeId() != QMetaType::QVariantList)
        return {};
    const QVariantList list = steps.toList();
    for (const QVariant& element : list) {
        if (element.typeId() != QMetaType::QVariantMap || !isValidVersion(member(element.toMap(), "from")) ||
            !isValidVersion(member(element.toMap(), "to")))
            return {};
    }
    QVariantList chain;
    QString current = installed;
    while (true) {
        QVariantList starting;
        for (const QVariant& element : list)
            if (member(element.toMap(), "from").toString() == current)
                starting.append(element);
        if (starting.isEmpty())
            return chain;
        if (starting.size() > 1 || !isValidStep(starting.first()))
            return {};
        chain.append(starting.first());
        current = member(starting.first().toMap(), "to").toString();
    }
}

QString LHUpdateFeed::installedStackVersion()
{
    return stackVersionAtPath(LHPaths::stackVersionPath());
}

// Only one trailing newline is removed. Example: "1.2\n" gives "1.2", but "1.2\n\n" is invalid and
// returns null.
QString LHUpdateFeed::stackVersionAtPath(const QString& path)
{
    const auto bytes = LHReadSmallRegularFile(path, kMaxVersionFile);
    if (!bytes)
        return {};
    auto text = LHDecodeUtf8(*bytes);
    if (!text)
        return {};
    if (text->endsWith(QLatin1Char('\n')))
        text->chop(1);
    return isValidVersion(*text) ? *text : QString();
}

// Each dot-separated part must be 1 to 9 ASCII digits, and leading zeros are allowed. "01.2"
// passes, while "1..2" and a ten-digit part fail.
bool LHUpdateFeed::isValidVersion(const QVariant& value)
{
    if (!isString(value))
        return false;
    const QString text = value.toString();
    if (text.isEmpty())
        return false;
    for (const QStringView part : QStringView(text).split(QLatin1Char('.'))) {
        if (part.isEmpty() || part.size() > 9)
            return false;
        for (const QChar c : part)
            if (c.unicode() < '0' || c.unicode() > '9')
                return false;
    }
    return true;
}

QString LHUpdateFeed::expectedURLForVersion(const QString& version)
{
    return LHFormat(QStringLiteral("%@%@/update.tar"), {baseURLString(), version});
}

// Returns null on a read or decode failure. The PEM itself is checked only when createPublicKey
// uses it.
QString LHUpdateFeed::publicKeyPEMAtPath(const QString& path)
{
    const auto bytes = LHReadSmallRegularFile(path, kMaxKeyFile);
    if (!bytes)
        return {};
    const auto text = LHDecodeUtf8(*bytes);
    return text ? *text : QString();
}

QString LHUpdateFeed::feedURLString()
{
    return baseURLString() + QStringLiteral("feed.json");
}

QString LHUpdateFeed::buildDefaultBaseURLString()
{
    return QStringLiteral(NORBA_UPDATE_BASE_URL);
}

// The defaults are read again on every call.
QString LHUpdateFeed::baseURLString()
{
    const auto configured = LHDefaults::standard().stringValue(LHUpdateServerURLKey);
    if (configured && validBaseURL(*configured))
        return *configured;
    return buildDefaultBaseURLString();
}

// Removes the last eight characters, which are "updates/". A configured base is guaranteed to end
// that way by validBaseURL, so the root keeps its trailing slash.
QString LHUpdateFeed::serverRootURLString()
{
    QString base = baseURLString();
    base.chop(static_cast<qsizetype>(qstrlen("updates/")));
    return base;
}

// Only integer variant types pass. `out`, which may be null, is written only on success.
bool LHUpdateFeed::isJSONInteger(const QVariant& value, qint64* out)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Int:
    case QMetaType::Short:
        if (out)
            *out = value.toLongLong();
        return true;
    default:
        return false;
    }
}

// Uppercase hex is rejected.
bool LHUpdateFeed::isLowerHex64(const QVariant& value)
{
    if (!isString(value))
        return false;
    const QString text = value.toString();
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

// Both versions must be valid, and compareVersion must rank "to" above "from". Equal versions and
// downgrades fail. Other keys are not checked here.
bool LHUpdateFeed::isValidStep(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap step = value.toMap();
    return isValidVersion(member(step, "from")) && isValidVersion(member(step, "to")) &&
           LHUpdateCheck::compareVersion(member(step, "to").toString(), member(step, "from").toString()) > 0;
}
