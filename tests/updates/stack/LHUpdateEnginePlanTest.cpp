// The update engine plays an archive's entries and removals through before it writes anything: an
// archive whose writing could not be carried out to its end (a name it gives as two kinds, an entry
// beneath what it makes a file or link, a removal of what it writes) is refused, as is one that would
// make the stack's update key anything but a regular file. Run as root on signed archives.

#include "LHUpdateEngineFixture.h"

namespace {

QString manifestRemoving(const char* path)
{
    return QStringLiteral("f .norba-update from=9.26.13\nto=9.26.14\nremove=%1\n").arg(QLatin1String(path));
}

struct PlanCase {
    const char* name;
    QStringList entries;
    const char* expected;  // a part of the FAILED sentence
};

class LHUpdateEnginePlanTest : public LHUpdateEngineTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(LHUpdateEnginePlanTest, RefusesWhatTheApplyCouldNotCarryOutBeforeChangingAnything)
{
    const QMap<QString, QByteArray> before = snapshot();
    const Run r = apply(archive(kArchive, GetParam().entries));
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_UPDATE_FAILED "))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromUtf8(GetParam().expected))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("NORBA_UPDATE_OK")));
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHUpdateEnginePlanTest,
    ::testing::Values(
        // A name made a folder by the entries below it, then given as a file or link.
        PlanCase{"fileOverTheFolderOfAnEarlierEntry", {kManifest, "f www/l/x x", "f www/l y"},
                 "entry www/l/x makes www/l a folder, and its entry www/l a file"},
        PlanCase{"linkOverTheFolderOfAnEarlierEntry", {kManifest, "f www/l/x x", "l www/l index.html"},
                 "entry www/l/x makes www/l a folder, and its entry www/l a link"},
        PlanCase{"hardLinkOverTheFolderOfAnEarlierEntry", {kManifest, "f www/a a", "f www/l/x x", "h www/l www/a"},
                 "entry www/l/x makes www/l a folder, and its entry www/l a file"},
        PlanCase{"fileOverAFolderEntry", {kManifest, "d www/l", "f www/l y"}, "holds www/l twice"},
        PlanCase{"hardLinkWhoseFileLaterLosesItsFolder", {kManifest, "f www/d/a a", "h www/b www/d/a", "f www/d c"},
                 "entry www/d/a makes www/d a folder, and its entry www/d a file"},
        PlanCase{"entryBeneathAnEarlierFile", {kManifest, "f www/l y", "f www/l/x x"},
                 "entry www/l/x passes through a link or a file"},
        PlanCase{"theManifestsNameMadeAFolder", {"f .norba-update/x x", kManifest},
                 "entry .norba-update/x makes .norba-update a folder, and its entry .norba-update a file"},
        // Removals come after every entry: they must find what they remove, where the entries leave it.
        PlanCase{"removingWhatItWrites", {manifestRemoving("www/index.html"), "f www/index.html new"},
                 "would remove www/index.html, which it also writes"},
        PlanCase{"removingAFolderItsEntriesMake", {manifestRemoving("www/l"), "f www/l/x x"},
                 "would remove the folder www/l"},
        PlanCase{"removingBeneathAFileItWrites", {manifestRemoving("www/l/x"), "f www/l y"},
                 "would remove www/l/x, beneath www/l, which its entry www/l makes a file"},
        PlanCase{"removingBeneathALinkItPlaces", {manifestRemoving("www/k/x"), "l www/k index.html"},
                 "would remove www/k/x, beneath www/k, which its entry www/k makes a link"},
        PlanCase{"removingBeneathAFileOfTheStack", {manifestRemoving("www/index.html/x")},
                 "would remove www/index.html/x, but www/index.html is not a folder in the stack"},
        // Whoever could make the key a link, or take it away, would choose or cut every later update.
        PlanCase{"keyMadeALink", {kManifest, "l etc/norba/update-key.pem ../httpd.conf"},
                 "would make the stack's update key etc/norba/update-key.pem something other than a regular file"},
        PlanCase{"keyMadeAFolder", {kManifest, "d etc/norba/update-key.pem"},
                 "would make the stack's update key etc/norba/update-key.pem something other than a regular file"},
        PlanCase{"keyRemoved", {manifestRemoving("etc/norba/update-key.pem")},
                 "would remove the stack's update key etc/norba/update-key.pem"},
        PlanCase{"keysFolderMadeALink", {kManifest, "l etc/norba ../www"}, "would replace the folder etc/norba"}),
    LHCaseName());

TEST_F(LHUpdateEngineTest, ANewKeyAsARegularFileIsTrustedByTheUpdatesAfterIt)
{
    ASSERT_EQ(LHRunPublisher({"keygen", work("next")}), 0);
    const Run r = apply(archive(kArchive, {kManifest, "f etc/norba/update-key.pem " +
                                                          QString::fromLatin1(readAll(work("next/update-key.pem")))}));
    ASSERT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_EQ(readAll(path("etc/norba/update-key.pem")), readAll(work("next/update-key.pem")));

    // Signed with the key it replaced: refused. Signed with the new one: applied.
    const QString later = archive("later/9.26.15.update.tar", {kManifest15, "f www/index.html new"});
    const QMap<QString, QByteArray> before = snapshot();
    Run next = apply(later);
    EXPECT_EQ(next.status, 3) << next.output.toStdString();
    EXPECT_TRUE(next.output.contains(QStringLiteral("signature does not verify"))) << next.output.toStdString();
    EXPECT_EQ(snapshot(), before);
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"dgst", "-sha256", "-sign", work("next/update-signing.key"), "-out", later + ".sig", later});
    ASSERT_TRUE(openssl.waitForFinished(kLong) && openssl.exitCode() == 0);
    next = apply(later);
    EXPECT_EQ(next.status, 0) << next.output.toStdString();
    EXPECT_EQ(readAll(path("www/index.html")), "new");
}

TEST_F(LHCoreEngineTest, APackageWhoseUnpackingCouldNotBeCarriedOutIsRefused)
{
    const QString tar = archive("twice.core.tar", {"f bin/php #!/bin/sh", "f sbin/php-fpm #!/bin/sh", "f lib/x x",
                                                   "f lib y"});
    const QMap<QString, QByteArray> before = snapshot();
    const Run r = run({"install-core", tar, tar + ".sig", "php-8.3", "8.3.14", digestOf(tar)});
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_CORE_FAILED The archive's entry lib/x makes lib a folder, and its "
                                                 "entry lib a file")))
        << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
