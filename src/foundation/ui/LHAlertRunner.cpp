#include "foundation/ui/LHAlertRunner.h"

#include <QMessageBox>
#include <QTimer>

void LHQtAlertRunner::runModal(QMessageBox* alert)
{
    alert->setWindowModality(Qt::ApplicationModal);
    // Once the alert is on screen, bring it (and so the application) ahead of other windows.
    QTimer::singleShot(0, alert, [alert] {
        alert->raise();
        alert->activateWindow();
    });
    alert->exec();
}

void LHQtAlertRunner::beginSheet(QMessageBox* alert, QWidget* host, std::function<void()> completion)
{
    alert->setParent(host, alert->windowFlags());
    alert->setWindowModality(Qt::WindowModal);
    QObject::connect(alert, &QDialog::finished, alert, [completion = std::move(completion)](int) {
        completion();
    });
    alert->open();
}
