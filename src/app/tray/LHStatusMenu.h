#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// What the tray's context menu shows in its changing places, gathered just before it opens.
struct LHStatusMenuFacts {
    // The interrupted-update guard: a restore running, or an unfinished update ("<from> <to>").
    bool restoring = false;
    QString interrupted;  // null: none
    // An update window is busy; else the version an automatic or manual check found.
    bool updateBusy = false;
    QString availableVersion;  // empty: none
    // The certificate entry.
    enum class Certificate { None, Renew, Trust, Expiring };
    Certificate certificate = Certificate::None;
    QString certificateDate;  // the expiry, as shown; only for Renew and Expiring
    bool automatic = true;
};

namespace LHStatusMenu {

// The certificate entry for the certificate's expiry, whether it expires within 30 days
// (`warn`) and whether mkcert could make one the browsers trust (`offer`).
void decideCertificate(LHStatusMenuFacts& facts, const std::optional<QDateTime>& expiry, bool warn, bool offer);

// Reads the stack's certificate, mkcert and its authority (this runs openssl and mkcert, on the
// calling thread) and fills the certificate entry.
void readCertificate(LHStatusMenuFacts& facts, const QDateTime& now);

}  // namespace LHStatusMenu
