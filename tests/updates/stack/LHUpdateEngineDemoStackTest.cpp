// The stack's update engine on a real demo stack, as root, with Apache and MariaDB running: a signed
// archive that could not be carried out, that would lead a user's link out of the stack by a way that
// comes back in, or that would make the update key anything but a regular file is refused before
// anything changes, and the servers keep running; a project's own tree of links, however large, stops
// no update. Needs root, as on CI.

#include "LHUpdateEngineFixture.h"
#include "testmain/LHDemoStack.h"

#include <QDirIterator>

#include <csignal>

namespace {

constexpr int kPatient = LHDemoStack::kPatientWaitMs;

class LHUpdateEngineDemoStackTest : public LHSharedDemoStackTest {
protected:
    void SetUp() override
    {
        LHSharedDemoStackTest::SetUp();
        if (!stackReady())
            return;
        ASSERT_TRUE(m_work.isValid());
        ASSERT_EQ(readAll(path("etc/norba/version")), "9.26.13\n");
        ASSERT_TRUE(LHTestSupport::writeFile(path("etc/norba/update-key.pem"), publisherKey().publicKeyPEM().toUtf8()));
        QString output;
        ASSERT_TRUE(m_stack.control(QStringLiteral("start"), &output)) << output.toStdString();
        ASSERT_TRUE(LHTestSupport::waitUntil([this] { return pids().size() == 2; }, kPatient));
    }

    static const LHTestKey& publisherKey()
    {
        static const LHTestKey key;
        return key;
    }
    QString path(const QString& relative) const { return m_stack.root() + QLatin1Char('/') + relative; }
    QString path(const char* relative) const { return path(QString::fromUtf8(relative)); }

    // Apache's and MariaDB's pids as their files give them.
    QList<qint64> pids() const
    {
        QList<qint64> found;
        for (const char* file : {"logs/httpd.pid", "var/mysql/mysqld.pid"}) {
            const qint64 pid = readAll(path(file)).trimmed().toLongLong();
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0)
                found.append(pid);
        }
        return found;
    }

    // Every name of the stack outside what its servers write (logs, MariaDB's data), with its bytes
    // or its link target, and the engine's own scratch names aside.
    QMap<QString, QByteArray> listing() const
    {
        QMap<QString, QByteArray> all;
        const QString root = m_stack.root();
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            const QString name = info.filePath().mid(root.size() + 1);
            if (name.startsWith(QLatin1String("logs/")) || name.startsWith(QLatin1String("var/")) ||
                name == QLatin1String("etc/norba/update.lock") || name == QLatin1String("etc/norba/update-status"))
                continue;
            all.insert(name, info.isSymLink() ? ("-> " + info.symLinkTarget().toUtf8())
                             : info.isDir()   ? QByteArray("<dir>")
                                              : readAll(info.filePath()));
        }
        return all;
    }

    // A signed archive of the entry lines (as the engine tests write them), named as the driver names
    // the download of 9.26.14.
    QString archive(const QStringList& entries)
    {
        const QString file = m_work.filePath(kArchive);
        QProcess maker;
        maker.start(kPython, QStringList{"-I", "-c", kTarMaker, file} + entries);
        EXPECT_TRUE(maker.waitForFinished(kPatient) && maker.exitCode() == 0) << maker.readAllStandardError().toStdString();
        EXPECT_TRUE(LHTestSupport::writeFile(file + ".sig", publisherKey().sign(readAll(file))));
        return file;
    }

    struct Run {
        int status = -1;
        QString output;
    };
    Run apply(const QString& tar) const
    {
        QProcess engine;
        engine.setProcessChannelMode(QProcess::MergedChannels);
        engine.start(path("bin/norba-update"), {"apply", tar, tar + ".sig"});
        Run run;
        if (engine.waitForFinished(kPatient) && engine.exitStatus() == QProcess::NormalExit)
            run.status = engine.exitCode();
        run.output = QString::fromUtf8(engine.readAll());
        return run;
    }

    QTemporaryDir m_work;
};

struct RefusalCase {
    const char* name;
    // The user's link put in the stack before the update: its name and target ("@ROOT@" stands for the
    // stack root's path, "@BASE@" for its last name), or none.
    const char* userLink;
    const char* userTarget;
    QStringList entries;
    const char* expected;  // a part of the FAILED sentence
};

class LHUpdateEngineDemoStackRefusalTest : public LHUpdateEngineDemoStackTest,
                                           public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LHUpdateEngineDemoStackRefusalTest, IsRefusedWithTheStackUnchangedAndItsServersRunning)
{
    if (!stackReady())
        return;
    const RefusalCase& c = GetParam();
    if (c.userLink) {
        const QString root = m_stack.root();
        QString target = QString::fromUtf8(c.userTarget);
        target.replace(QLatin1String("@ROOT@"), root).replace(QLatin1String("@BASE@"), QFileInfo(root).fileName());
        ASSERT_TRUE(QFile::link(target, path(c.userLink)));
    }
    const QList<qint64> servers = pids();
    const QMap<QString, QByteArray> before = listing();

    const Run r = apply(archive(c.entries));
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_UPDATE_FAILED "))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromUtf8(c.expected))) << r.output.toStdString();
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(pids(), servers) << "a refused update never stops the servers";
    EXPECT_EQ(readAll(path("etc/norba/version")), "9.26.13\n");
    if (c.userLink) {
        EXPECT_TRUE(QFileInfo(path(c.userLink)).canonicalFilePath().isEmpty()) << "still leads nowhere";
    }
}

const QString kRemovingTheKey =
    QStringLiteral("f .norba-update from=9.26.13\nto=9.26.14\nremove=etc/norba/update-key.pem\n");

INSTANTIATE_TEST_SUITE_P(
    Cases, LHUpdateEngineDemoStackRefusalTest,
    ::testing::Values(
        // A plan that could not be carried out to its end.
        RefusalCase{"fileOverTheFolderOfAnEarlierEntry", nullptr, nullptr, {kManifest, "f www/l/x x", "f www/l y"},
                    "entry www/l/x makes www/l a folder, and its entry www/l a file"},
        RefusalCase{"entryBeneathAnEarlierLink", nullptr, nullptr, {kManifest, "l www/l index.html", "f www/l/x x"},
                    "entry www/l/x passes through a link or a file"},
        // A user's link whose way leaves the stack and comes back in, then out once www/cur leads to www.
        RefusalCase{"relativeWayOutAndBack", "www/projects/p", "../../../@BASE@/www/cur/../../../x/outside",
                    {kManifest, "l www/cur ."}, "would point outside the stack"},
        RefusalCase{"absoluteWayThroughTheStacksOwnFolders", "www/projects/p", "@ROOT@/www/cur/../../x/outside",
                    {kManifest, "l www/cur ."}, "would point outside the stack"},
        // The update channel: the key stays a regular file of the stack.
        RefusalCase{"keyMadeALink", nullptr, nullptr, {kManifest, "l etc/norba/update-key.pem ../httpd.conf"},
                    "update key etc/norba/update-key.pem something other than a regular file"},
        RefusalCase{"keyRemoved", nullptr, nullptr, {kRemovingTheKey}, "would remove the stack's update key"}),
    LHCaseName());

// A project's own tree (the 120,000 links a JavaScript package manager makes, folders nested deeper
// than any limit) lies on no way an update changes: the update applies and the servers run again.
TEST_F(LHUpdateEngineDemoStackTest, AProjectsOwnTreeOfLinksStopsNoUpdate)
{
    if (!stackReady())
        return;
    const QString project = path("www/projects/app");
    QProcess maker;
    maker.start(kPython, {"-I", "-c",
                          "import os, sys\n"
                          "top = os.path.join(sys.argv[1], 'node_modules')\n"
                          "os.makedirs(os.path.join(top, '.bin'))\n"
                          "for i in range(120000):\n"
                          "    os.symlink('../pkg%d/cli.js' % i, os.path.join(top, '.bin', 'cli%d' % i))\n"
                          "deep = os.open(sys.argv[1], os.O_RDONLY)\n"
                          "for i in range(5000):\n"
                          "    os.mkdir('d', dir_fd=deep)\n"
                          "    deep = os.open('d', os.O_RDONLY, dir_fd=deep)\n",
                          project});
    ASSERT_TRUE(maker.waitForFinished(kPatient) && maker.exitCode() == 0) << maker.readAllStandardError().toStdString();

    const Run r = apply(archive({kManifest, "f www/added/index.html added"}));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_UPDATE_OK 9.26.14"))) << r.output.toStdString();
    EXPECT_EQ(readAll(path("www/added/index.html")), "added");
    EXPECT_TRUE(LHTestSupport::waitUntil([this] { return pids().size() == 2; }, kPatient)) << "the servers run again";
    // The tree is the project's: taken away here, not left for the stack's restore to walk.
    QProcess remover;
    remover.start(QStringLiteral("rm"), {"-rf", "--", project});
    EXPECT_TRUE(remover.waitForFinished(kPatient) && remover.exitCode() == 0);
}

}  // namespace
