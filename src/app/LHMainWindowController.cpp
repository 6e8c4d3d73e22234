#include "app/LHMainWindowController.h"

#include <QMainWindow>

LHMainWindowController& LHMainWindowController::shared()
{
    static LHMainWindowController* controller = new LHMainWindowController;
    return *controller;
}

LHMainWindowController::LHMainWindowController()
{
    auto* window = new QMainWindow;
    window->setWindowTitle(QStringLiteral("NORBA"));
    // Closing hides the window; it stays for the whole run.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window = window;
}
