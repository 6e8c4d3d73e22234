#include "app/LHAppDelegate.h"
#include "app/LHCommandLine.h"
#include "app/LHMainWindowController.h"
#include "app/LHSingleInstance.h"
#include "platform/LHDispatch.h"
#include "platform/LHRelaunch.h"
#include "platform/LHStrings.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (LHIsCommandLineMode(argc, argv))
        return LHRunCommandLine(argc, argv, stdout, stderr);

    // The single-instance lock comes before anything else, so two starts at once cannot both run.
    LHSingleInstance instance;
    const bool first = instance.tryLock();
    // Before anything can replace the file this process runs from.
    LHRelaunch::captureExecutable();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NORBA"));
    QApplication::setApplicationDisplayName(QStringLiteral("NORBA"));
    // Ties the windows to the launcher entry that cmake --install puts in place (Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("norba"));
    QApplication::setApplicationVersion(QStringLiteral(NORBA_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/norba.svg")));
    // The language chosen in the setup wizard took effect at this launch; Urdu reads right to left.
    if (LHInterfaceIsRightToLeft())
        QApplication::setLayoutDirection(Qt::RightToLeft);
    // Closing the last window leaves NORBA running; starting it again shows the main window.
    QApplication::setQuitOnLastWindowClosed(false);

    if (!first) {
        switch (instance.claim()) {
        case LHSingleInstance::Claim::Instance:
            break;
        case LHSingleInstance::Claim::HandedOver:
            return 0;
        case LHSingleInstance::Claim::NoAnswer:
            std::fputs("NORBA is already running but does not answer.\n", stderr);
            return 1;
        }
    }

    LHAppDelegate delegate;
    instance.listen([&delegate] { delegate.reopen(); });
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int result = QApplication::exec();
    // Background work still running must not outlive the statics it uses; a stuck task (a password
    // dialog) does not hold the quit for long.
    LHDispatch::waitForGlobalIdle(3000);
    return result;
}
