/*
 * Makes signing keys with OpenSSL's EVP API for the trust tests: P-256 (optionally with compressed
 * point encoding), P-384 or 2048-bit RSA, held in Impl. publicKeyPEM exports the public half as
 * PEM, and sign makes a SHA-256 signature with whichever key was made. LHTestSHA256 hashes bytes
 * through Qt.
 */
#include "LHTestKeys.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QCryptographicHash>

struct LHTestKey::Impl {
    EVP_PKEY* key = nullptr;
};

LHTestKey::LHTestKey(Kind kind)
    : m(std::make_unique<Impl>())
{
    switch (kind) {
    case Kind::P256:
    case Kind::P256Compressed:
        m->key = EVP_EC_gen("P-256");
        // Sets the point encoding used when the public key is written out, so publicKeyPEM carries
        // the compressed point.
        if (kind == Kind::P256Compressed)
            EVP_PKEY_set_utf8_string_param(m->key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "compressed");
        break;
    case Kind::P384:
        m->key = EVP_EC_gen("P-384");
        break;
    case Kind::Rsa:
        m->key = EVP_RSA_gen(2048);
        break;
    }
}

LHTestKey::~LHTestKey()
{
    EVP_PKEY_free(m->key);
}

QString LHTestKey::publicKeyPEM() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    // The PEM text lives in the memory BIO; BIO_get_mem_data returns a pointer into it and its
    // length, with no terminating zero, so the length is passed and the text is copied before the
    // BIO is freed.
    PEM_write_bio_PUBKEY(bio, m->key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    const QString pem = QString::fromLatin1(data, n);
    BIO_free(bio);
    return pem;
}

QByteArray LHTestKey::sign(const QByteArray& message) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    QByteArray signature;
    // First call with no buffer asks for the largest possible length; the second writes the
    // signature and sets the real length, which for DER ECDSA can be smaller, hence the second
    // resize. Any failure answers an empty array.
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, m->key) == 1 &&
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.constData()),
                       static_cast<size_t>(message.size())) == 1) {
        signature.resize(static_cast<qsizetype>(length));
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.constData()),
                           static_cast<size_t>(message.size())) == 1)
            signature.resize(static_cast<qsizetype>(length));
        else
            signature.clear();
    }
    EVP_MD_CTX_free(context);
    return signature;
}

QByteArray LHTestSHA256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}
