// Renewing the demo stack's certificate with mkcert and a temporary authority: the new certificate
// and key are installed and Apache serves the new certificate over HTTPS. Needs root, as on CI.

#include "foundation/LHPaths.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "stack/apache/LHCertificate.h"
#include "stack/apache/LHCertificateTestSupport.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace LHCertificateFixtures;

namespace {

// The serial of the certificate that the HTTPS server on 127.0.0.1:port presents.
QString servedSerial(quint16 port)
{
    // With empty input, s_client ends after the handshake, and its output holds the server's
    // certificate in PEM; -servername sends localhost as the requested name.
    const LHTaskResult hello = LHTaskRunner::runWithInput(
        QStringLiteral("/usr/bin/openssl"),
        {QStringLiteral("s_client"), QStringLiteral("-connect"), QStringLiteral("127.0.0.1:%1").arg(port),
         QStringLiteral("-servername"), QStringLiteral("localhost")},
        QByteArray());
    // This matches the first PEM block in the output, which is the served certificate; `[^-]+` can
    // span the whole body because base64 text has no hyphens.
    static const QRegularExpression pem(QStringLiteral("-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----"));
    const QRegularExpressionMatch m = pem.match(hello.output);
    // Without a certificate, the returned text can never equal a serial, so the caller's EXPECT_EQ
    // fails and shows the start of openssl's output.
    if (!m.hasMatch())
        return QStringLiteral("no certificate: ") + hello.output.left(300);
    const LHTaskResult serial = LHTaskRunner::runWithInput(
        QStringLiteral("/usr/bin/openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-serial")},
        m.captured(0).toUtf8() + '\n');
    // x509 prints a line such as "serial=0a1b"; the text after '=' is upper-cased, giving "0A1B".
    return serial.output.trimmed().section(QLatin1Char('='), 1).toUpper();
}

class LHCertificateStackTest : public LHDemoStackTest {
protected:
    void SetUp() override
    {
        LHDemoStackTest::SetUp();
        // When the stack cannot be made, the base class has already skipped or failed, so nothing
        // below may run.
        if (!stackReady())
            return;
        if (!QFileInfo(QStringLiteral("/usr/bin/mkcert")).isExecutable())
            GTEST_SKIP() << "mkcert is not installed (scripts/packages.sh installs it)";
        // Apache alone, with SSL; the control script gives a start 20 s, which a busy machine may
        // need more than once.
        QString output;
        bool started = false;
        // Each retry overwrites `output`, so a failure reports the last attempt.
        for (int attempt = 0; attempt < 3 && !started; ++attempt)
            started = m_stack.control(QStringLiteral("enablessl"), &output);
        ASSERT_TRUE(started) << output.toStdString();
        // LHPaths now resolves the stack root, and so the certificate and key paths, inside this
        // demo stack only.
        LHPaths::setRootCandidatesForTesting({m_stack.root()});
        m_monitor = LHQuietMonitor();
        // The scope is built on the monitor, so the monitor must outlive it; TearDown therefore
        // resets the scope before the members are destroyed.
        m_scope.emplace(*m_monitor);
        LHActions::shared().hooks() = LHActionsHooks{};
        // mkcert reads CAROOT, so the authority it creates and signs with lives in this temporary
        // folder.
        qputenv("CAROOT", QFile::encodeName(m_caroot.path()));
    }
    void TearDown() override
    {
        // The scope goes first, while the root candidates still point at the stack.
        m_scope.reset();
        LHPaths::setRootCandidatesForTesting({});
    }

    std::unique_ptr<LHServiceMonitor> m_monitor;
    std::optional<LHCommandObjectScope> m_scope;
    QTemporaryDir m_caroot;
    CarootScope m_carootScope;
};

TEST_F(LHCertificateStackTest, ARenewedCertificateIsInstalledAndServedOverHttps)
{
    const QString certificate = LHCertificate::certificatePath();
    // The demo stack's own certificate names what a renewal keeps, and Apache serves it.
    EXPECT_EQ(LHCertificate::namesOfCertificateAtPath(certificate),
              (QStringList{QStringLiteral("virtualhost"), QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("::1")}));
    const QString before = serialOf(certificate);
    ASSERT_FALSE(before.isEmpty());
    // Before renewal, Apache must already serve the file on disk; otherwise a later change of
    // serial would prove nothing.
    EXPECT_EQ(servedSerial(m_stack.httpsPort()), before);

    // A fresh authority of mkcert's own in the temporary CAROOT.
    QTemporaryDir seed;
    // This run exists for its side effect: mkcert creates rootCA.pem in CAROOT, and the seed
    // certificate is discarded with `seed`.
    const LHTaskResult made = LHTaskRunner::run(
        QStringLiteral("/usr/bin/mkcert"), {QStringLiteral("-cert-file"), seed.filePath(QStringLiteral("c")),
                                             QStringLiteral("-key-file"), seed.filePath(QStringLiteral("k")), QStringLiteral("seed.test")});
    ASSERT_EQ(made.status, 0) << made.output.toStdString();
    const QString authority = m_caroot.filePath(QStringLiteral("rootCA.pem"));
    // The stack's certificate predates this authority, which is why a renewal with mkcert is
    // offered.
    EXPECT_FALSE(LHCertificate::certificateIsSignedBy(certificate, authority));
    EXPECT_TRUE(LHCertificate::shouldOfferMkcertForCertificate(certificate, authority, QDateTime::currentDateTime()));

    std::optional<bool> result;
    QObject context;
    QStringList messages;
    // Every action message is collected to explain a failed renewal and to check the final one.
    LHNotificationCenter::shared().addObserver(LHActionMessageNotification, nullptr, &context, [&](const LHNotification& n) {
        messages.append(n.userInfo.value(QStringLiteral("message")).toString());
    });
    LHCertificate::renewWithCompletion([&](bool ok) { result = ok; });
    // A renewal may take up to 300000 ms, five minutes.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return result.has_value(); }, 300000));
    EXPECT_EQ(result, true) << messages.join(QLatin1Char('\n')).toStdString();

    const QString after = serialOf(certificate);
    EXPECT_NE(after, before);
    // The installed key must belong to the new certificate, or Apache could not load the pair.
    EXPECT_TRUE(LHCertificate::certificateMatchesKey(certificate, LHCertificate::keyPath()));
    EXPECT_TRUE(LHCertificate::certificateIsSignedBy(certificate, authority));
    EXPECT_FALSE(LHCertificate::shouldOfferMkcertForCertificate(certificate, authority, QDateTime::currentDateTime()));
    EXPECT_EQ(LHCertificate::namesOfCertificateAtPath(certificate),
              (QStringList{QStringLiteral("virtualhost"), QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("::1")}));
    EXPECT_EQ(servedSerial(m_stack.httpsPort()), after);
    // The final message is the completion text, built from the new certificate's expiry date.
    EXPECT_EQ(messages.last(), LHLocalizedFormat(QStringLiteral("cert.renew.done"),
                                                 {LHCertificate::displayDate(LHCertificate::expiryOfCertificateAtPath(certificate))}));
}

}  // namespace
