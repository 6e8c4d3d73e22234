// The certificate's renewal and its launch alert: they install through the command object's staged
// writer and speak through its message channel and alert runner.

#include "stack/apache/LHCertificate.h"

#include "foundation/LHLayoutDirection.h"
#include "platform/LHDispatch.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace {

// Shared by renewalInProgress, renewWithCompletion and endRenewal: set when a renewal begins and
// cleared only in endRenewal, so it stays set through the background mkcert run and the staged
// install that follows.
bool g_renewing = false;  // main thread only

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// Used when the current certificate yields no names, e.g. when it is missing or unreadable, so a
// renewal still covers the local host forms.
QStringList defaultNames()
{
    return {QStringLiteral("virtualhost"), QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
}

// Ends a renewal: the flag first, then the caller's completion; a reason is posted as an error.
void endRenewal(const std::function<void(bool)>& completion, bool ok, const QString& reason = {})
{
    // Cleared before the completion runs, so a completion that starts another renewal is not
    // turned away by the flag.
    g_renewing = false;
    if (!ok && !reason.isEmpty())
        LHActions::shared().postMessage(
            LHLocalizedFormat(QStringLiteral("cert.renew.failed"), {LHLeftToRightText(reason)}), true);
    if (completion)
        completion(ok);
}

}  // namespace

bool LHCertificate::renewalInProgress()
{
    return g_renewing;
}

void LHCertificate::renewWithCompletion(std::function<void(bool)> completion)
{
    // A second call while one is running returns here without ever calling its own completion.
    if (g_renewing)
        return;
    g_renewing = true;
    const QString mkcert = mkcertPath();
    const QString caroot = authorityDirectoryOfMkcert(mkcert);
    if (mkcert.isEmpty() || caroot.isEmpty()) {
        endRenewal(completion, false, L("cert.err.noAuthority"));
        return;
    }
    QStringList names = namesOfCertificateAtPath(certificatePath());
    if (names.isEmpty())
        names = defaultNames();
    QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("norba-cert.XXXXXX")));
    // mkdtemp rewrites the XXXXXX in place, so it needs the writable bytes of the QByteArray; a
    // pattern longer than 1023 bytes is refused before the call.
    if (pattern.size() > 1023 || !::mkdtemp(pattern.data())) {
        endRenewal(completion, false, L("cert.err.mkcert"));
        return;
    }
    const QString folder = QFile::decodeName(pattern);
    const QString newCertificate = QDir(folder).filePath(QStringLiteral("server.crt"));
    const QString newKey = QDir(folder).filePath(QStringLiteral("server.key"));
    LHActions::shared().postMessage(L("cert.renew.progress"), false);

    // The mkcert run and the expiry read happen off the main thread; everything touching
    // g_renewing, messages or the staged writer is sent back to the main thread.
    LHDispatch::global([=] {
        QString error;
        QByteArray certificateData;
        QByteArray keyData;
        const bool made = makeCertificateWithMkcert(mkcert, caroot, names, newCertificate, newKey, &error,
                                                    &certificateData, &keyData);
        const std::optional<QDateTime> expiry = made ? expiryOfCertificateAtPath(newCertificate) : std::nullopt;
        LHDispatch::main([=] {
            if (!made) {
                QDir(folder).removeRecursively();
                endRenewal(completion, false, error.isEmpty() ? L("cert.err.mkcert") : error);
                return;
            }
            const QString success = LHLocalizedFormat(QStringLiteral("cert.renew.done"), {displayDate(expiry)});
            // Both files go in as one staged change, and the temporary folder is removed whatever
            // the outcome, once the writer reports back.
            LHActions::shared().replaceConfigurationWith(
                {{certificatePath(), certificateData}, {keyPath(), keyData}}, L("cert.renew.progress"), success,
                [=](bool ok) {
                    QDir(folder).removeRecursively();
                    endRenewal(completion, ok);
                });
        });
    });
}

void LHCertificate::warnIfNeededAtLaunch()
{
    const std::optional<DueAlert> due = dueLaunchAlert();
    if (!due)
        return;
    const LHModalAlertRunner& run = LHActions::shared().hooks().runModalAlert;
    // With no alert runner the choice is -1, so only a renewable alert answered with the first
    // button (0) starts a renewal, which has no completion.
    const int chosen = run ? run(due->content) : -1;
    if (due->canRenew && chosen == 0)
        renewWithCompletion({});
}
