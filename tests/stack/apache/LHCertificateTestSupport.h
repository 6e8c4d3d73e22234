#pragma once

// Certificates made with openssl for the certificate tests, in a folder of the test's own.

#include "foundation/LHTaskRunner.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace LHCertificateFixtures {

inline bool openssl(const QStringList& arguments)
{
    const LHTaskResult result = LHTaskRunner::run(QStringLiteral("/usr/bin/openssl"), arguments);
    EXPECT_EQ(result.status, 0) << arguments.join(QLatin1Char(' ')).toStdString() << "\n" << result.output.toStdString();
    return result.status == 0;
}

inline QStringList newKeyArguments()
{
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
}

// A self-signed certificate `name`.pem with key `name`.key, valid for `days`, with `san` (an
// openssl subjectAltName value; empty for none).
inline bool selfSigned(const QDir& dir, const QString& name, int days, const QString& san)
{
    QStringList arguments{QStringLiteral("req"), QStringLiteral("-x509")};
    arguments << newKeyArguments() << QStringLiteral("-subj") << QStringLiteral("/CN=") + name << QStringLiteral("-days")
              << QString::number(days) << QStringLiteral("-keyout") << dir.filePath(name + QStringLiteral(".key"))
              << QStringLiteral("-out") << dir.filePath(name + QStringLiteral(".pem"));
    if (!san.isEmpty())
        arguments << QStringLiteral("-addext") << QStringLiteral("subjectAltName=") + san;
    return openssl(arguments);
}

// A certificate `name`.pem with key `name`.key signed by the authority `ca`.pem / `ca`.key.
inline bool signedBy(const QDir& dir, const QString& ca, const QString& name, int days)
{
    const QString csr = dir.filePath(name + QStringLiteral(".csr"));
    QStringList request{QStringLiteral("req"), QStringLiteral("-new")};
    request << newKeyArguments() << QStringLiteral("-subj") << QStringLiteral("/CN=") + name << QStringLiteral("-keyout")
            << dir.filePath(name + QStringLiteral(".key")) << QStringLiteral("-out") << csr;
    return openssl(request)
           && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"),
                       dir.filePath(ca + QStringLiteral(".pem")), QStringLiteral("-CAkey"), dir.filePath(ca + QStringLiteral(".key")),
                       QStringLiteral("-set_serial"), QStringLiteral("7"), QStringLiteral("-days"), QString::number(days),
                       QStringLiteral("-out"), dir.filePath(name + QStringLiteral(".pem"))});
}

// Puts mkcert's CAROOT variable back as it was when it goes (tests point it at their own authority).
class CarootScope {
public:
    CarootScope() : m_saved(qgetenv("CAROOT")) {}
    ~CarootScope()
    {
        if (m_saved.isNull())
            qunsetenv("CAROOT");
        else
            qputenv("CAROOT", m_saved);
    }
    CarootScope(const CarootScope&) = delete;
    CarootScope& operator=(const CarootScope&) = delete;

private:
    QByteArray m_saved;
};

// The serial number of a certificate file as openssl writes it (hex digits).
inline QString serialOf(const QString& path)
{
    const LHTaskResult r = LHTaskRunner::run(QStringLiteral("/usr/bin/openssl"),
                                             {QStringLiteral("x509"), QStringLiteral("-in"), path, QStringLiteral("-noout"),
                                              QStringLiteral("-serial")});
    return r.output.trimmed().section(QLatin1Char('='), 1).toUpper();
}

}  // namespace LHCertificateFixtures
