// The restore offer of an interrupted stack update and the restore's results.
#include "LHGallery.h"

#include "foundation/ui/LHAlerts.h"
#include "updates/stack/LHUpdateRestore.h"

#include <QMessageBox>

namespace {

QWidget* makeOffer(const QString& interrupted)
{
    // Both builders only turn LHUpdateRestore's content into an alert widget, so each view shows
    // whatever those content functions produce for the given input.
    return LHAlerts::make(LHUpdateRestore::offerContent(interrupted));
}

QWidget* makeResult(qint64 outcome, const QString& version, const QString& message, bool stillInterrupted)
{
    return LHAlerts::make(LHUpdateRestore::resultContent(outcome, version, message, stillInterrupted, nullptr));
}

}  // namespace

LH_GALLERY_VIEW("restore-offer", [] { return makeOffer(QStringLiteral("9.26.13 9.26.14")); });
// The interrupted string carries two space-separated versions. Here both are "unknown".
LH_GALLERY_VIEW("restore-offer-unknown-versions", [] { return makeOffer(QStringLiteral("unknown unknown")); });
LH_GALLERY_VIEW("restore-result-rolled-back", [] {
    return makeResult(0, QStringLiteral("9.26.13"), QStringLiteral("NORBA_UPDATE_OK rolled back to 9.26.13"), false);
});
LH_GALLERY_VIEW("restore-result-service-down", [] {
    // Outcome 4 appears twice: once with the update no longer interrupted, and once, in the view
    // below, still interrupted.
    return makeResult(4, QString(), QStringLiteral("The files were put back, but MySQL did not start again."), false);
});
LH_GALLERY_VIEW("restore-result-failed", [] {
    return makeResult(4, QString(),
                      QStringLiteral("The restore could not put back etc/httpd.conf (No space left on device). "
                                     "Run: sudo /Applications/NORBA/norbafiles/bin/norba-update rollback"),
                      true);
});
// Outcome 2 with no version and no message.
LH_GALLERY_VIEW("restore-result-nothing", [] { return makeResult(2, QString(), QString(), false); });
