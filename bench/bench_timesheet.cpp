// Times loading and saving a time sheet of many entries through the tracker (read, parse, check
// and build the entries; build, print and write the file atomically), beside Python's json.load
// and json.dump of the same file. Prints the median of several runs.
//
//   norba-bench-timesheet [entries] [runs]      (defaults: 100000 entries, 5 runs)

#include "tracking/LHTimeSheet.h"
#include "tracking/LHTracker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A year or more of entries on a few dozen projects, a third with pauses, tasks of varied length.
QByteArray generate(int count)
{
    LHTimeSheet sheet;
    const double base = 1'600'000'000.0;
    for (int i = 0; i < count; ++i) {
        auto entry = std::make_shared<LHTimeEntry>();
        entry->setProjectKey(QStringLiteral("vhost:%1").arg(8000 + i % 40));
        entry->setProjectName(QStringLiteral("project-%1").arg(i % 40));
        entry->setTask(i % 4 == 0 ? QString() : QStringLiteral("Task number %1 with some words, ünïcode").arg(i));
        entry->setStartDate(LHTimeEntry::dateFromSeconds(base + i * 1800.123));
        entry->setEndDate(LHTimeEntry::dateFromSeconds(base + i * 1800.123 + 1500.5));
        if (i % 3 == 0)
            entry->setPausedSeconds(120.25);
        sheet.entries.append(entry);
    }
    for (int i = 0; i < 20; ++i)
        sheet.customProjects.append(QStringLiteral("Custom %1").arg(i));
    return sheet.toJson().value_or(QByteArray());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/timesheet.json");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(generate(count)) < 0)
            return 1;
    }
    qputenv("NORBA_TRACKER_STORE", QFile::encodeName(path));
    const qint64 bytes = QFile(path).size();

    std::vector<double> loads;
    std::vector<double> saves;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        LHTracker tracker(LHTracker::inertHooks());
        loads.push_back(t.nsecsElapsed() / 1e6);
        if (tracker.entries().size() != count)
            return 2;
        t.restart();
        if (!tracker.save())
            return 3;
        saves.push_back(t.nsecsElapsed() / 1e6);
    }

    // Python: json.load and json.dump (indent=2, like ours) of the same file, median of the same runs.
    const QString script = QStringLiteral(
        "import json, sys, time, statistics\n"
        "p = sys.argv[1]; runs = int(sys.argv[2]); l = []; d = []\n"
        "for _ in range(runs):\n"
        "    t = time.perf_counter()\n"
        "    with open(p, encoding='utf-8') as f: data = json.load(f)\n"
        "    l.append(time.perf_counter() - t)\n"
        "    t = time.perf_counter()\n"
        "    with open(p + '.py', 'w', encoding='utf-8') as f: json.dump(data, f, indent=2)\n"
        "    d.append(time.perf_counter() - t)\n"
        "print('%.1f %.1f' % (statistics.median(l) * 1000, statistics.median(d) * 1000))\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, path, QString::number(runs)});
    QString pythonTimes;
    if (python.waitForFinished(600000) && python.exitCode() == 0)
        pythonTimes = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
    const QStringList py = pythonTimes.split(QLatin1Char(' '));

    std::printf("time sheet: %d entries, %.1f MB, median of %d runs\n", count, bytes / 1e6, runs);
    std::printf("%-28s %10s %10s\n", "", "NORBA ms", "Python ms");
    std::printf("%-28s %10.1f %10s\n", "load (read, parse, entries)", median(loads),
                py.size() == 2 ? qPrintable(py[0]) : "n/a");
    std::printf("%-28s %10.1f %10s\n", "save (entries, print, write)", median(saves),
                py.size() == 2 ? qPrintable(py[1]) : "n/a");
    return 0;
}
