#include "app/LHCommandLine.h"
#include "app/LHInterfaceStartup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    if (LHIsCommandLineMode(argc, argv))
        return LHRunCommandLine(argc, argv, stdout, stderr);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NORBA"));
    QApplication::setQuitOnLastWindowClosed(false);
    LHPrepareInterface();
    return QApplication::exec();
}
