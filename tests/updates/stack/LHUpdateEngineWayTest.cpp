// The update engine's link check on a user's own links, run as root: the ways the kernel takes are the
// ones checked (a way that leaves the stack root and comes back in through a changed name is refused
// when it would then lead out), and only what the check must follow counts towards its limits (a
// project's own tree of links and folders, however large or deep, never stops a command).

#include "LHUpdateEngineFixture.h"

#include <cstdlib>

namespace {

void makeLink(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
        << link.toStdString();
}

class LHUpdateEngineWayTest : public LHCoreEngineTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LHCoreEngineTest::SetUp());
        if (IsSkipped())
            return;
        // x/outside inside the stack and beside it; alias, beside the stack, leads into it.
        ASSERT_TRUE(QDir().mkpath(path("x/outside")));
        ASSERT_TRUE(QDir().mkpath(m_outer.filePath("x/outside")));
        ASSERT_TRUE(QDir().mkpath(path("www/projects")));
        ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("stack"), m_outer.filePath("alias")));
    }

    // The links of the stack the kernel leads out of it (those that lead nowhere aside).
    QStringList linksLeadingOut() const
    {
        QStringList out;
        const QByteArray root = QFile::encodeName(path(QString())) + '/';
        QDirIterator it(path(QString()), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (!info.isSymLink())
                continue;
            char* real = ::realpath(QFile::encodeName(info.filePath()).constData(), nullptr);
            if (real != nullptr && !QByteArray(real).startsWith(root))
                out << info.filePath();
            ::free(real);
        }
        out.sort();
        return out;
    }
    QString realPath(const QString& file) const { return QFileInfo(file).canonicalFilePath(); }
    // A user's link whose target names `%1` for the folder that holds the stack.
    void makeUserLink(const char* target)
    {
        ASSERT_NO_FATAL_FAILURE(makeLink(QString::fromLatin1(target).arg(m_outer.path()), path("www/projects/p")));
        ASSERT_EQ(realPath(path("www/projects/p")), realPath(path("x/outside"))) << "it leads inside at first";
    }
    Run install(const QString& tar) { return run({"install-core", tar, tar + ".sig", "php-8.3", "8.3.14", digestOf(tar)}); }
};

struct WayCase {
    const char* name;
    const char* target;  // of the user's link www/projects/p; %1 is the folder that holds the stack
};

// Through www/cur, a link to www/d/e that a later update makes lead to www itself.
class LHUpdateEngineReturningWayTest : public LHUpdateEngineWayTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(LHUpdateEngineReturningWayTest, IsFollowedAsTheKernelFollowsIt)
{
    Run r = apply(archive(kArchive, {kManifest, "d www/d/e", "l www/cur d/e"}));
    ASSERT_EQ(r.status, 0) << r.output.toStdString();
    ASSERT_NO_FATAL_FAILURE(makeUserLink(GetParam().target));
    const QStringList out = linksLeadingOut();
    const QMap<QString, QByteArray> before = snapshot();

    r = apply(archive("out/9.26.15.update.tar", {kManifest15, "l www/cur ."}));
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral(
        "NORBA_UPDATE_FAILED The stack's link www/projects/p would point outside the stack after this update")))
        << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(linksLeadingOut(), out);

    // Moved where the way still ends inside: applied, and the kernel agrees.
    r = apply(archive("in/9.26.15.update.tar", {kManifest15, "d www/g/h", "l www/cur g/h"}));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_EQ(linksLeadingOut(), out);
    EXPECT_EQ(realPath(path("www/projects/p")), realPath(path("x/outside")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHUpdateEngineReturningWayTest,
    ::testing::Values(WayCase{"upOutOfTheRootAndBackIn", "../../../stack/www/cur/../../../x/outside"},
                      WayCase{"absoluteThroughTheRootsParent", "%1/stack/../stack/www/cur/../../../x/outside"},
                      WayCase{"absoluteThroughALinkBesideTheStack", "%1/alias/www/cur/../../../x/outside"},
                      WayCase{"upThroughALinkBesideTheStack", "../../../alias/www/cur/../../../x/outside"}),
    LHCaseName());

// Through the package's lib/deep, a link to lib/a/b that the next build makes lead to lib/a.
class LHCoreEngineReturningWayTest : public LHUpdateEngineWayTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(LHCoreEngineReturningWayTest, IsFollowedAsTheKernelFollowsIt)
{
    Run r = install(archive("deep.core.tar", {"f bin/php #!/bin/sh", "f sbin/php-fpm #!/bin/sh", "d lib/a/b",
                                              "l lib/deep a/b"}));
    ASSERT_EQ(r.status, 0) << r.output.toStdString();
    ASSERT_NO_FATAL_FAILURE(makeUserLink(GetParam().target));
    const QStringList out = linksLeadingOut();
    const QMap<QString, QByteArray> before = snapshot();

    r = install(archive("shallow.core.tar", {"f bin/php #!/bin/sh", "f sbin/php-fpm #!/bin/sh", "d lib/a",
                                             "l lib/deep a"}));
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral(
        "NORBA_CORE_FAILED The stack's link www/projects/p would point outside the stack once this package is installed")))
        << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(linksLeadingOut(), out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHCoreEngineReturningWayTest,
    ::testing::Values(WayCase{"upOutOfTheRootAndBackIn", "../../../stack/php/8.3/lib/deep/../../../../../x/outside"},
                      WayCase{"absoluteThroughTheRootsParent",
                              "%1/stack/../stack/php/8.3/lib/deep/../../../../../x/outside"},
                      WayCase{"absoluteThroughALinkBesideTheStack", "%1/alias/php/8.3/lib/deep/../../../../../x/outside"}),
    LHCaseName());

// 120,000 links in a project's node_modules, laid out as a package manager lays them, and folders
// nested 5,000 deep in another project, with a link at the bottom.
const char* const kUserTreeMaker = R"PY(
import os, sys
modules = os.path.join(sys.argv[1], "www/projects/app/node_modules")
os.makedirs(os.path.join(modules, ".bin"))
for i in range(60000):
    os.symlink(".pnpm/p%d@1.0.0/node_modules/p%d" % (i, i), os.path.join(modules, "p%d" % i))
    os.symlink("../p%d/bin/cli.js" % i, os.path.join(modules, ".bin", "p%d" % i))
fd = os.open(os.path.join(sys.argv[1], "www/projects"), os.O_RDONLY | os.O_DIRECTORY)
for name in ["deep"] + ["d"] * 4999:
    os.mkdir(name, dir_fd=fd)
    inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = inner
os.symlink("..", "up", dir_fd=fd)
)PY";

// Removes a tree deeper than a path may be long, which QDir cannot: at once, or when the test ends.
struct LHDeepTreeRemover {
    QString folder;
    void remove()
    {
        if (!folder.isEmpty())
            QProcess::execute(QStringLiteral("rm"), {"-rf", folder});
        folder.clear();
    }
    ~LHDeepTreeRemover() { remove(); }
};

TEST_F(LHUpdateEngineWayTest, AProjectsOwnLinksAndFoldersNeverStopACommand)
{
    LHDeepTreeRemover remover{path("www/projects/deep")};
    QProcess maker;
    maker.start(kPython, {"-I", "-c", kUserTreeMaker, path(QString())});
    ASSERT_TRUE(maker.waitForFinished(kLong) && maker.exitCode() == 0) << maker.readAllStandardError().toStdString();

    Run r = apply(archive(kArchive, {kManifest, "d www/hub/data"}));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    r = install(corePackage("php.core.tar"));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    r = run({"remove-core", "php-8.3"});
    EXPECT_EQ(r.status, 0) << r.output.toStdString();

    // Still checked among them: a link of the project whose way passes a link an update moves.
    remover.remove();  // the listings below read no deeper than a path may be long
    ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("../../../link/../.."), path("www/projects/app/node_modules/zz")));
    r = apply(archive("first/9.26.15.update.tar", {kManifest15, "l www/link hub/data"}));
    ASSERT_EQ(r.status, 0) << r.output.toStdString();
    const QMap<QString, QByteArray> before = snapshot();
    r = apply(archive("second/9.26.16.update.tar", {"f .norba-update from=9.26.15\nto=9.26.16\n", "l www/link ."}));
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("link www/projects/app/node_modules/zz would point outside the stack")))
        << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
