// Times a rebuild of the main window's projects section: 1,000 virtual hosts and 1,000 folders
// without a port, in a shown scroll area as in the main window (rows made, laid out, the scroll
// position kept). Prints the median of several rebuilds, and of a read of hosts, folders and
// signature without probes or git, and of the deletion of the previous rows.
//
//   QT_QPA_PLATFORM=offscreen norba-bench-projects [hosts] [folders] [runs]   (defaults 1000 1000 15)

#include "app/projects/LHProjectsSection.h"
#include "foundation/LHPaths.h"
#include "stack/apache/LHVirtualHost.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int hostCount = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int folderCount = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 15;

    QTemporaryDir stack;
    const QString projects = stack.path() + QStringLiteral("/www/projects");
    QString text;
    for (int i = 0; i < hostCount; ++i) {
        const QString root = projects + QStringLiteral("/site-%1").arg(i);
        QDir().mkpath(root);
        text += QStringLiteral("<VirtualHost *:%1>\n    DocumentRoot \"%2\"\n").arg(10000 + i).arg(root);
        if (i % 3 == 0)
            text += QStringLiteral("    <FilesMatch \\.php$>\n        SetHandler \"proxy:unix:/tmp/norba-php83.sock|fcgi://localhost\"\n    </FilesMatch>\n");
        text += QStringLiteral("</VirtualHost>\n");
    }
    for (int i = 0; i < folderCount; ++i)
        QDir().mkpath(projects + QStringLiteral("/loose-%1").arg(i));
    LHPaths::setRootCandidatesForTesting({stack.path()});

    LHProjectsSection section;
    section.list().setHostsLoader([&text] {
        return LHVirtualHost::hostsFromContent(text, true, false, [](int port, double) { return port % 2 == 0; });
    });

    QScrollArea scroll;
    scroll.resize(620, 700);
    scroll.setWidgetResizable(true);
    auto* document = new QWidget;
    auto* column = new QVBoxLayout(document);
    column->addWidget(section.rowsView());
    auto* anchor = new QWidget;
    anchor->setFixedHeight(32);
    column->addWidget(anchor);
    scroll.setWidget(document);
    section.setScrollView(&scroll);
    section.setScrollAnchorView(anchor);
    scroll.show();

    std::vector<double> reads;
    std::vector<double> rebuilds;
    std::vector<double> deletes;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const LHProjectsList::Snapshot snapshot = section.list().read(LHPaths::projectsRoot());
        reads.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        section.applyHosts(snapshot.hosts, snapshot.folders, snapshot.root, snapshot.signature);
        rebuilds.push_back(timer.nsecsElapsed() / 1e6);
        // The previous rows go at the next turn of the event loop, as in the window.
        QCoreApplication::processEvents();
        timer.restart();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        deletes.push_back(timer.nsecsElapsed() / 1e6);
        if (run == 0)
            std::printf("rows: %lld (hosts %d, folders %lld)\n", static_cast<long long>(section.rows().size()),
                        hostCount, static_cast<long long>(snapshot.folders.size()));
    }
    std::printf("read (no probes, no git): median %.1f ms over %d runs\n", median(reads), runs);
    std::printf("old rows deleted: median %.1f ms\n", median(deletes));
    std::printf("rebuild: median %.1f ms over %d runs\n", median(rebuilds), runs);
    LHPaths::setRootCandidatesForTesting({});
    return 0;
}
