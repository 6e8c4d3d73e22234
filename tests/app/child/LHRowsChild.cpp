// Two folder rows of the projects list in a window at the top-left corner of a real X display, for
// the rows' pointer test. Opening an address is only counted. Answers one line per command read
// from standard input: "state", "quit".
#include "LHChildCommands.h"

#include "app/projects/LHFolderRowView.h"
#include "app/projects/LHProjectOperations.h"
#include "foundation/LHPaths.h"
#include "foundation/ui/LHButton.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The rows' addresses name the local host name: from a hosts file of the child's own (none at
    // all, so "localhost"), never the machine's.
    const QTemporaryDir hostsFolder;
    LHPaths::setHostsPathForTesting(hostsFolder.filePath(QStringLiteral("hosts")));
    int opened = 0;
    LHProjectOperations ops;
    ops.openUrl = [&opened](const QUrl&) { ++opened; };
    LHProjectOperations::setForTesting(ops);

    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(10, 10, 10, 10);
    QList<LHFolderRowView*> rows;
    for (const char* name : {"shop", "blog"}) {
        auto* row = new LHFolderRowView(QString::fromLatin1(name), QStringLiteral("/tmp/norba-rows-child/projects"), &window);
        row->setFixedHeight(LHFolderRowView::kRowHeight);
        column->addWidget(row);
        rows.append(row);
    }
    window.setGeometry(0, 0, 600, 100);
    window.show();

    LHChildCommands commands([&](const QString& command) -> QString {
        if (command != QLatin1String("state"))
            return {};
        // Per row: whether its buttons are widgets, where the row and its open button are on the
        // screen, and which of its buttons (by position in the row) shows the pointer.
        QStringList made;
        QStringList places;
        QString hovered = QStringLiteral("-");
        for (int i = 0; i < rows.size(); ++i) {
            LHFolderRowView* row = rows[i];
            made.append(QString::number(row->buttons().widgetsMade()));
            const QRect open = row->buttons().geometry(0);
            places.append(QStringLiteral("row%1=%2 open%1=%3")
                              .arg(i)
                              .arg(LHChildRectText(QRect(row->mapToGlobal(QPoint(0, 0)), row->size())))
                              .arg(LHChildRectText(QRect(row->mapToGlobal(open.topLeft()), open.size()))));
            int index = 0;
            for (QObject* child : row->children())
                if (auto* button = dynamic_cast<LHButton*>(child)) {
                    if (button->hovered())
                        hovered = QStringLiteral("%1:%2").arg(i).arg(index);
                    ++index;
                }
        }
        const bool exposed = window.windowHandle() && window.windowHandle()->isExposed();
        return QStringLiteral("state exposed=%1 made=%2 hovered=%3 opened=%4 %5")
            .arg(exposed)
            .arg(made.join(QLatin1Char(',')))
            .arg(hovered)
            .arg(opened)
            .arg(places.join(QLatin1Char(' ')));
    });
    LHChildAnswer(QStringLiteral("ready"));
    return QApplication::exec();
}
