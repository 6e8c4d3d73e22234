#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Signing keys made at run time for the trust tests.
class LHTestKey {
public:
    enum class Kind { P256, P256Compressed, P384, Rsa };
    explicit LHTestKey(Kind kind = Kind::P256);
    ~LHTestKey();
    LHTestKey(const LHTestKey&) = delete;
    LHTestKey& operator=(const LHTestKey&) = delete;

    QString publicKeyPEM() const;
    // ECDSA (or RSA) with SHA-256 over the message, DER signature.
    QByteArray sign(const QByteArray& message) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

QByteArray LHTestSHA256(const QByteArray& bytes);
