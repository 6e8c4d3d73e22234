#pragma once

#include "platform/LHAlertContent.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The stack's SSL certificate and key: where they are, when the certificate expires and which
// names it covers, whether it matches a key and which authority signed it, renewal with mkcert
// through the staged configuration writer, and the expiry alert at launch. Reading and deciding run
// synchronously on the caller's thread; renewal and the launch alert start on the main thread. The
// renewal and the alert's run drive the command object, so they are defined with it (in
// stack/actions/LHCertificateRenewal.cpp).
class LHCertificate {
public:
    LHCertificate() = delete;

    static QString certificatePath();
    static QString keyPath();

    static std::optional<QDateTime> expiryOfCertificateAtPath(const QString& path);
    static QStringList namesOfCertificateAtPath(const QString& path);

    // Expiry within 30 days of now (or past).
    static bool shouldWarnForExpiry(const std::optional<QDateTime>& expiry, const std::optional<QDateTime>& now);
    static bool shouldOfferMkcertForCertificate(const QString& certificate, const QString& authority,
                                                const QDateTime& now);

    static bool certificateMatchesKey(const QString& certificate, const QString& key);
    static bool certificateIsSignedBy(const QString& certificate, const QString& authority);
    static bool certificateDataMatchesKeyData(const QByteArray& certificate, const QByteArray& key);
    static bool certificateDataIsSignedBy(const QByteArray& certificate, const QString& authority);

    // Null when no mkcert is installed.
    static QString mkcertPath();
    // Null when mkcert names no folder that holds both authority files.
    static QString authorityDirectoryOfMkcert(const QString& mkcert);

    // Makes a certificate and key for `names` signed by the authority in `caroot`; on failure
    // `error` gets the text for the user. The byte outputs are cleared first.
    static bool makeCertificateWithMkcert(const QString& mkcert, const QString& caroot, const QStringList& names,
                                          const QString& certificate, const QString& key, QString* error,
                                          QByteArray* certificateData = nullptr, QByteArray* keyData = nullptr);

    // The date in the user's long date style without the weekday and time; empty for none.
    static QString displayDate(const std::optional<QDateTime>& date);

    static bool isExpiringSoon();

    // Renews the stack's certificate with mkcert; a request while one runs does nothing at all.
    static void renewWithCompletion(std::function<void(bool)> completion);
    static bool renewalInProgress();

    // The expiry alert, at most once per calendar day and never while the setup wizard is open.
    static void warnIfNeededAtLaunch();
    // Whether that alert is due now: its content and whether its first button renews, or nothing.
    // A due alert counts as shown today.
    struct DueAlert {
        LHAlertContent content;
        bool canRenew = false;
    };
    static std::optional<DueAlert> dueLaunchAlert();
    // What that alert says; its first button renews when `canRenew`.
    static LHAlertContent launchAlert(const QDateTime& expiry, const QDateTime& now, bool canRenew);

    // Filled by the application: whether the setup wizard is open. Empty: never open.
    static void setSetupWizardOpenQuery(std::function<bool()> query);
    // Tests: the mkcert candidates (an empty list restores the real ones) and the clock.
    static void setMkcertCandidatesForTesting(const QStringList& candidates);
    static void setClockForTesting(std::function<QDateTime()> clock);
};
