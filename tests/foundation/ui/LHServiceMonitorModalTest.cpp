#include "foundation/LHPaths.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/ui/LHAlertRunner.h"
#include "foundation/ui/LHAlerts.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The monitor's own Qt timer, a real application-modal alert with its own event loop: polling must
// go on while the alert waits for an answer.
TEST(LHServiceMonitorModal, TheTimerFiresAndTheNotificationArrivesWhileAModalAlertIsUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LHPaths::setRootCandidatesForTesting({dir.path() + QStringLiteral("/stack")});
    LHAlerts::setRunner(std::make_shared<LHQtAlertRunner>());

    int notifications = 0;
    int duringAlert = 0;
    {
        LHServiceMonitor monitor(LHService::allServices());
        QObject context;
        LHNotificationCenter::shared().addObserver(LHServicesDidChangeNotification, &monitor, &context,
                                                   [&](const LHNotification&) {
                                                       ++notifications;
                                                       if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                                                           ++duringAlert;
                                                   });
        // Nothing refreshes until the timer's first firing, one fast period from now.
        monitor.setFastPolling(true);

        // Answers the alert once a notification came while it was up, or at a generous deadline.
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (alert && (duringAlert > 0 || elapsed.elapsed() > 120000))
                alert->done(0);
        });
        answer.start();
        LHAlerts::runModal(LHAlertContent{LHAlertContent::Style::Warning, QStringLiteral("Up"),
                                          QStringLiteral("A modal alert"), {}});
        answer.stop();
        monitor.queue().sync([] {});
    }
    LHAlerts::setRunner(nullptr);
    LHPaths::setRootCandidatesForTesting({});

    EXPECT_GE(duringAlert, 1) << "no refresh while the alert was up";
    EXPECT_EQ(notifications, duringAlert) << "every refresh came from the timer, while the alert was up";
}

}  // namespace
