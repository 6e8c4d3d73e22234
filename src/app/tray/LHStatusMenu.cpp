/*
 * Chooses the tray menu's certificate entry. readCertificate gathers the certificate's expiry and
 * the mkcert authority, works out whether to warn and whether to offer mkcert, and hands both to
 * decideCertificate, which sets the entry kind and, for Renew and Expiring only, its shown date.
 */
#include "app/tray/LHStatusMenu.h"

#include "stack/apache/LHCertificate.h"

#include <QDir>
#include <QFileInfo>

void LHStatusMenu::decideCertificate(LHStatusMenuFacts& facts, const std::optional<QDateTime>& expiry, bool warn,
                                     bool offer)
{
    // Cleared first so a date from an earlier opening does not survive into a None or Trust entry.
    facts.certificateDate.clear();
    if (offer) {
        // An offer takes precedence over a plain warning: an offer with a warning gives Renew with
        // the date, an offer alone gives Trust without one.
        facts.certificate = warn ? LHStatusMenuFacts::Certificate::Renew : LHStatusMenuFacts::Certificate::Trust;
        if (warn)
            facts.certificateDate = LHCertificate::displayDate(expiry);
    } else if (warn) {
        facts.certificate = LHStatusMenuFacts::Certificate::Expiring;
        facts.certificateDate = LHCertificate::displayDate(expiry);
    } else {
        facts.certificate = LHStatusMenuFacts::Certificate::None;
    }
}

void LHStatusMenu::readCertificate(LHStatusMenuFacts& facts, const QDateTime& now)
{
    const QString certificate = LHCertificate::certificatePath();
    const std::optional<QDateTime> expiry = LHCertificate::expiryOfCertificateAtPath(certificate);
    const QString mkcert = LHCertificate::mkcertPath();
    // Without mkcert there is no authority directory, so offer stays false; the authority must
    // also exist as a directory.
    const QString authority = mkcert.isEmpty() ? QString() : LHCertificate::authorityDirectoryOfMkcert(mkcert);
    const bool warn = LHCertificate::shouldWarnForExpiry(expiry, now);
    const bool offer = !authority.isEmpty() && QFileInfo(authority).isDir()
                       && LHCertificate::shouldOfferMkcertForCertificate(
                           certificate, QDir(authority).filePath(QStringLiteral("rootCA.pem")), now);
    decideCertificate(facts, expiry, warn, offer);
}
