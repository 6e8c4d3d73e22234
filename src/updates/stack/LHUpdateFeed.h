#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

// The largest archive a feed step may announce (512 MiB).
inline constexpr qint64 LHUpdateFeedMaxBytes = 536870912;

// The one place that decides whether data from the update server is trusted and what a stack
// update feed may say. Stateless: every call reads the key and version files anew. Any thread.
class LHUpdateFeed {
public:
    LHUpdateFeed() = delete;

    // ECDSA P-256 with SHA-256, X9.62 DER signature, over a whole message / a 32-byte digest.
    static bool verifySignature(const QByteArray& signature, const QByteArray& message, const QString& publicKeyPEM);
    static bool verifySignatureOfDigest(const QByteArray& signature, const QByteArray& digest,
                                        const QString& publicKeyPEM);

    // The steps of a signed feed (each a QVariantMap as parsed, in feed order), or nullopt.
    static std::optional<QVariantList> updatesInFeed(const QByteArray& feed, const QByteArray& signature,
                                                     const QString& publicKeyPEM);
    // The steps leading one at a time from `installed` to the newest version; empty when none apply.
    static QVariantList chainFrom(const QString& installed, const QVariant& steps);

    static QString installedStackVersion();
    static QString stackVersionAtPath(const QString& path);
    static bool isValidVersion(const QVariant& value);
    static QString expectedURLForVersion(const QString& version);
    static QString publicKeyPEMAtPath(const QString& path);

    static QString feedURLString();
    // The updates folder of the update server: the "UpdateServerURL" default when it is an https
    // address with a host whose path is "/updates/", else the build's default.
    static QString baseURLString();
    // The server's root (where "version.json" and "download/" lie): the base without "updates/".
    static QString serverRootURLString();
    static QString buildDefaultBaseURLString();

    static bool isJSONInteger(const QVariant& value, qint64* out = nullptr);
    static bool isLowerHex64(const QVariant& value);
    // A step map whose "from" and "to" are versions and "to" is newer than "from".
    static bool isValidStep(const QVariant& value);
};

// The user default that names the update server's updates folder.
extern const QString LHUpdateServerURLKey;
