// The certificate-expiry alert shown at launch: with a renewal offer, and without mkcert.
#include "LHGallery.h"

#include "foundation/ui/LHAlerts.h"
#include "stack/apache/LHCertificate.h"

#include <QMessageBox>

namespace {

QWidget* makeAlert(int days, bool canRenew)
{
    const QDateTime now(QDate(2026, 12, 16), QTime(10, 0));
    return LHAlerts::make(LHCertificate::launchAlert(now.addDays(days), now, canRenew));
}

}  // namespace

LH_GALLERY_VIEW("certificate-alert-renew", [] { return makeAlert(12, true); });
LH_GALLERY_VIEW("certificate-alert-expired-no-mkcert", [] { return makeAlert(-3, false); });
