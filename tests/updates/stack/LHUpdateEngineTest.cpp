// The stack's update engine (stackkit/norba-update) run directly as root on a small stack of files
// (no servers): what it applies, what it refuses before touching anything (signed hostile archives, a
// key others could change), a run killed in the middle and its rollback, and the core-package
// commands. Needs root, as on CI.

#include "LHUpdateEngineFixture.h"

#include <csignal>

#include <unistd.h>

using LHTestSupport::writeFile;

namespace {

TEST_F(LHUpdateEngineTest, AppliesASignedUpdateAndWritesTheNewVersion)
{
    // Links that reach their target through other links, and an absolute one, all inside the stack.
    const QString tar = archive(kArchive, {"f .norba-update from=9.26.13\nto=9.26.14\nremove=etc/httpd.conf\n",
                                           "d www/new", "f www/new/page.html page", "f www/index.html new index",
                                           "l www/new/home ../index.html", "h www/new/copy.html www/new/page.html",
                                           "l www/via new/up/index.html", "l www/new/up ..",
                                           "l www/new/absolute " + path("www/new/up/new/page.html")});
    const Run r = apply(tar);
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_UPDATE_OK 9.26.14\n"))) << r.output.toStdString();
    EXPECT_EQ(readAll(path("etc/norba/version")), "9.26.14\n");
    EXPECT_EQ(readAll(path("www/index.html")), "new index");
    EXPECT_EQ(readAll(path("www/new/copy.html")), "page");
    EXPECT_EQ(QFileInfo(path("www/new/home")).symLinkTarget(), path("www/index.html"));
    EXPECT_EQ(readAll(path("www/via")), "new index");
    EXPECT_EQ(readAll(path("www/new/absolute")), "page");
    EXPECT_FALSE(QFileInfo::exists(path("etc/httpd.conf")));
    EXPECT_FALSE(QFileInfo::exists(path("etc/norba/update-in-progress")));
    EXPECT_FALSE(QFileInfo::exists(path(".norba-update")));
    EXPECT_EQ(readAll(path("etc/norba/update-status")), "done\n");
    // Nothing of the engine's own work is left behind.
    for (const QString& name : QDir(path("etc/norba")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.startsWith(QLatin1String(".update-"))) << name.toStdString();
}

struct RefusalCase {
    const char* name;
    QStringList entries;
    const char* expected;  // a part of the FAILED sentence
    QStringList sparseTar{};  // when set, GNU tar's options for an archive holding a sparse file instead
    QString archiveName = kArchive;
};

class LHUpdateEngineRefusalTest : public LHUpdateEngineTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LHUpdateEngineRefusalTest, RefusesBeforeChangingAnything)
{
    const QMap<QString, QByteArray> before = snapshot();
    const RefusalCase& c = GetParam();
    const QString tar = c.sparseTar.isEmpty() ? archive(c.archiveName, c.entries) : sparseArchive(c.archiveName, c.sparseTar);
    const Run r = apply(tar);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_UPDATE_FAILED "))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromUtf8(GetParam().expected))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("NORBA_UPDATE_OK")));
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/norba-engine-escape")));
    // Nothing of the refused run stands in the way of the next update.
    const QString good = archive("good/" + kArchive, {kManifest, "f www/index.html new index"});
    const Run next = apply(good);
    EXPECT_EQ(next.status, 0) << next.output.toStdString();
    EXPECT_EQ(readAll(path("www/index.html")), "new index");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHUpdateEngineRefusalTest,
    ::testing::Values(
        RefusalCase{"absolutePath", {kManifest, "f /tmp/norba-engine-escape x"}, "absolute path"},
        RefusalCase{"dotDot", {kManifest, "f www/../../norba-engine-escape x"}, "could leave its folder"},
        RefusalCase{"linkLeavingTheStack", {kManifest, "l www/evil ../../../etc/passwd"}, "points outside the stack"},
        RefusalCase{"absoluteLinkOutside", {kManifest, "l www/evil /etc/passwd"}, "points outside the stack"},
        RefusalCase{"entryThroughAnArchiveLink", {kManifest, "l www/dir .", "f www/dir/x x"}, "passes through a link"},
        RefusalCase{"entryThroughAStackLink", {kManifest, "f www/outside/norba-engine-escape x"}, "not a folder in the stack"},
        RefusalCase{"hardLinkToNoEntry", {kManifest, "h www/shadow etc/shadow"}, "hard link"},
        RefusalCase{"absoluteHardLink", {kManifest, "h www/shadow /etc/shadow"}, "absolute path"},
        RefusalCase{"specialFile", {kManifest, "p www/fifo"}, "neither a file"},
        RefusalCase{"noManifest", {"f www/index.html new"}, ".norba-update"},
        RefusalCase{"otherStartingVersion", {"f .norba-update from=9.26.12\nto=9.26.14\n", "f www/index.html n"},
                    "for version 9.26.12"},
        RefusalCase{"olderVersion", {"f .norba-update from=9.26.13\nto=9.26.1\n"}, "newer version"},
        RefusalCase{"engineState", {kManifest, "f etc/norba/update-in-progress/from 1"}, "belongs to the update engine"},
        RefusalCase{"replacesAFolder", {kManifest, "f www new"}, "replace the folder"},
        // Links that each look inside, but lead out of the stack when followed one after the other.
        RefusalCase{"linkChain", {kManifest, "l www/sub/d ..", "l e www/sub/d/../.."}, "link e points outside"},
        RefusalCase{"linkChainThroughALaterLink", {kManifest, "l www/a/e d/../../..", "l www/a/d ."},
                    "link www/a/e points outside"},
        RefusalCase{"linkThroughAStackLink", {kManifest, "l www/passwd outside/passwd"}, "points outside"},
        RefusalCase{"linkLoop", {kManifest, "l www/a b", "l www/b a"}, "points outside"},
        // Sparse files would be written out in full, far beyond what the archive holds.
        RefusalCase{"sparseOldGnu", {}, "sparse", {"--format=gnu"}},
        RefusalCase{"sparsePax00", {}, "sparse", {"--format=posix", "--sparse-version=0.0"}},
        RefusalCase{"sparsePax01", {}, "sparse", {"--format=posix", "--sparse-version=0.1"}},
        RefusalCase{"sparsePax10", {}, "sparse", {"--format=posix", "--sparse-version=1.0"}},
        // 1 MiB written again by each hard link: more than 2 GiB from a 2 MiB archive.
        RefusalCase{"membersOverTheCap", {kManifest, "z www/big 1048576", "n www/copy 2100 www/big"},
                    "add up to more than the engine accepts"},
        RefusalCase{"otherVersionThanAskedFor", {"f .norba-update from=9.26.13\nto=9.26.15\n", "f www/index.html n"},
                    "version 9.26.14 was asked for"},
        RefusalCase{"archiveNamedWithoutItsVersion", {kManifest, "f www/index.html n"}, "not named VERSION.update.tar",
                    {}, QStringLiteral("update.tar")},
        // Header values the apply could not set: refused whole, never found out halfway through.
        RefusalCase{"mtimeNotANumber", {kManifest, "f www/index.html new", "x mtime=nan", "f www/later.html x"},
                    "entry www/later.html has a modification time"},
        RefusalCase{"mtimeInfinite", {kManifest, "x mtime=inf", "f www/index.html new"},
                    "entry www/index.html has a modification time"},
        RefusalCase{"mtimeMinusInfinite", {kManifest, "x mtime=-inf", "l www/l index.html"},
                    "entry www/l has a modification time"},
        RefusalCase{"mtimeHuge", {kManifest, "f www/index.html new", "x mtime=1e30", "f www/later.html x"},
                    "entry www/later.html has a modification time"},
        RefusalCase{"mtimePastThePlainHeader", {kManifest, "x mtime=8589934592", "f www/index.html new"},
                    "entry www/index.html has a modification time"},
        RefusalCase{"mtimeNegative", {kManifest, "f www/page.html p", "x mtime=-1", "h www/copy www/page.html"},
                    "entry www/copy has a modification time"},
        RefusalCase{"sizeNegative", {kManifest, "x size=-5", "f www/index.html new"}, "size that does not fit"},
        RefusalCase{"nameWithANulByte", {kManifest, "x path=www/a%00b", "f www/placeholder x"}, "NUL byte"},
        RefusalCase{"nameLongerThanAFolderHolds", {kManifest, "f www/" + QString(256, QLatin1Char('n')) + " x"},
                    "too long"},
        RefusalCase{"linkTargetLongerThanAPathHolds", {kManifest, "l www/long " + QString("a/").repeated(2048)},
                    "too long"}),
    LHCaseName());

TEST_F(LHUpdateEngineTest, AppliesEntriesAtTheEdgesOfWhatItAccepts)
{
    // The plain tar header's whole range of times, a fraction of a second, a name as long as a folder
    // holds (85 three-byte characters), and owner and access-time records the engine has no use for:
    // new files belong to root whatever the archive says.
    const QString longName = QString(85, QChar(0x20AC));
    const QString tar = archive(kArchive, {kManifest, "x mtime=0", "f www/epoch.html e", "x mtime=8589934591.5",
                                           "f www/late.html l",
                                           "x mtime=1700000000.75 uid=-1 gid=99999999999999999999 uname=%00root "
                                           "gname=x atime=nan ctime=inf",
                                           "f www/index.html new index", "f www/" + longName + " long"});
    const Run r = apply(tar);
    ASSERT_EQ(r.status, 0) << r.output.toStdString();
    // Read with stat(2): Qt takes a time of 0 for none.
    const auto status = [this](const char* relative) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path(QString::fromLatin1(relative))).constData(), &st), 0) << relative;
        return st;
    };
    EXPECT_EQ(status("www/epoch.html").st_mtime, 0);
    EXPECT_EQ(status("www/late.html").st_mtime, 8589934591);
    const struct stat index = status("www/index.html");
    EXPECT_EQ(index.st_mtime, 1700000000);
    EXPECT_EQ(index.st_uid, 0u);
    EXPECT_EQ(index.st_gid, 0u);
    EXPECT_EQ(readAll(path("www/" + longName)), "long");
    EXPECT_EQ(QDir(path("www")).entryList({"*norba-new*"}, QDir::AllEntries | QDir::Hidden), QStringList());
}

TEST_F(LHUpdateEngineTest, AWriteThatFailsHalfwayLeavesNoTemporaryAndPutsEverythingBack)
{
    // The second file cannot be read: the engine's private copy of the archive is cut short while the
    // apply waits before writing it (large enough that no read-ahead holds it already).
    const QString tar = archive(kArchive, {kManifest, "f www/index.html new index", "z www/added.html 1048576"});
    const QMap<QString, QByteArray> before = snapshot();
    QProcess process;
    ASSERT_NO_FATAL_FAILURE(startPausedAt(process, tar, "apply-2"));
    const QStringList work = QDir(path("etc/norba")).entryList({".update-work-*"}, QDir::Dirs | QDir::Hidden);
    ASSERT_EQ(work.size(), 1) << work.join(' ').toStdString();
    ASSERT_TRUE(QFile(path("etc/norba/" + work.first() + "/archive.tar")).resize(0));
    clearPause();
    ASSERT_TRUE(process.waitForFinished(kLong));
    const QString output = QString::fromUtf8(process.readAll());
    EXPECT_EQ(process.exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("NORBA_UPDATE_FAILED "))) << output.toStdString();
    EXPECT_EQ(snapshot(), before) << "no .norba-new- temporary of the failed write is left";

    const QString good = archive("good/" + kArchive, {kManifest, "f www/index.html new index"});
    const Run next = apply(good);
    EXPECT_EQ(next.status, 0) << next.output.toStdString();
}

// Links an earlier update placed, that a later one would make lead out of the stack: by changing a
// link they pass through, placing one where they passed through nothing, or removing or replacing one.
struct LaterLinkCase {
    const char* name;
    QStringList first;   // entries of the update to 9.26.14, after its manifest
    QStringList second;  // the whole update to 9.26.15
};

class LHUpdateEngineLaterLinkTest : public LHUpdateEngineTest, public ::testing::WithParamInterface<LaterLinkCase> {};

TEST_P(LHUpdateEngineLaterLinkTest, RefusesAnUpdateThatLeadsAnExistingLinkOutOfTheStack)
{
    const Run first = apply(archive("first/" + kArchive, QStringList{kManifest} + GetParam().first));
    ASSERT_EQ(first.status, 0) << first.output.toStdString();
    const QMap<QString, QByteArray> before = snapshot();
    const Run r = apply(archive("second/9.26.15.update.tar", GetParam().second));
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("link www/e would point outside the stack")))
        << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);

    const Run good = apply(archive("good/9.26.15.update.tar", {kManifest15, "f www/index.html new index"}));
    EXPECT_EQ(good.status, 0) << good.output.toStdString();
    EXPECT_EQ(readAll(path("etc/norba/version")), "9.26.15\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHUpdateEngineLaterLinkTest,
    ::testing::Values(
        LaterLinkCase{"relinked", {"l www/d sub", "l www/e d/../.."}, {kManifest15, "l www/d ."}},
        LaterLinkCase{"relinkedTwoLinksAway", {"l www/d sub", "l www/c d", "l www/e c/../.."},
                      {kManifest15, "l www/d ."}},
        LaterLinkCase{"linkWhereNothingWas", {"l www/e nothere/../../outside"}, {kManifest15, "l www/nothere ."}},
        LaterLinkCase{"linkInANewFolder", {"l www/e new/x/../../.."}, {kManifest15, "d www/new", "l www/new/x ."}},
        LaterLinkCase{"removed",
                      {"l www/d sub/deeper", "l www/e d/../../../x"},
                      {"f .norba-update from=9.26.14\nto=9.26.15\nremove=www/d\n"}},
        LaterLinkCase{"replacedByAFile", {"l www/d sub/deeper", "l www/e d/../../../x"},
                      {kManifest15, "f www/d file"}}),
    LHCaseName());

TEST_F(LHUpdateEngineTest, ALaterUpdateMayMoveALinkOthersPassThroughWhileTheyStayInside)
{
    // The stack's own link www/outside leads out of it from the start; no update touches its way.
    const Run first = apply(archive("first/" + kArchive, {kManifest, "f www/sub/x first", "l www/d sub", "l www/e d/x",
                                                          "l www/f d/../x"}));
    ASSERT_EQ(first.status, 0) << first.output.toStdString();
    const Run second = apply(archive("second/9.26.15.update.tar", {kManifest15, "f www/other/deeper/x second",
                                                                   "f www/other/x beside", "l www/d other/deeper"}));
    EXPECT_EQ(second.status, 0) << second.output.toStdString();
    EXPECT_EQ(readAll(path("www/e")), "second");
    EXPECT_EQ(readAll(path("www/f")), "beside");
    EXPECT_EQ(QFileInfo(path("www/outside")).symLinkTarget(), QStringLiteral("/etc"));
}

// Each way someone other than root could have replaced the key the engine trusts, or the engine's own
// code (the package of modules beside bin/norba-update), which root runs.
struct KeyCase {
    const char* name;
    const char* relative;  // below the stack root
    int mode;              // -1: as it is
    uid_t owner;           // 0: root
};

class LHUpdateEngineKeyTest : public LHUpdateEngineTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(LHUpdateEngineKeyTest, RefusesAKeyThatOthersCouldHaveChanged)
{
    const QString tar = archive(kArchive, {kManifest, "f www/index.html new"});
    const QByteArray target = QFile::encodeName(path(QString::fromLatin1(GetParam().relative)));
    if (GetParam().mode >= 0) {
        ASSERT_EQ(::chmod(target.constData(), static_cast<mode_t>(GetParam().mode)), 0);
    }
    ASSERT_EQ(::chown(target.constData(), GetParam().owner, static_cast<gid_t>(-1)), 0);
    const QMap<QString, QByteArray> before = snapshot();
    const Run r = apply(tar);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("that only root can change"))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("NORBA_UPDATE_OK")));
    EXPECT_EQ(snapshot(), before);
}

constexpr uid_t kNobody = 65534;

INSTANTIATE_TEST_SUITE_P(Cases, LHUpdateEngineKeyTest,
                         ::testing::Values(KeyCase{"keyOwnedByAnotherUser", "etc/norba/update-key.pem", -1, kNobody},
                                           KeyCase{"keyGroupCanWrite", "etc/norba/update-key.pem", 0664, 0},
                                           KeyCase{"folderOthersCanWrite", "etc/norba", 0777, 0},
                                           KeyCase{"folderOwnedByAnotherUser", "etc", -1, kNobody},
                                           KeyCase{"stackRootGroupCanWrite", "", 0775, 0},
                                           KeyCase{"engineModuleGroupCanWrite", "bin/norba_update/common.py", 0664, 0},
                                           KeyCase{"engineModuleOwnedByAnotherUser", "bin/norba_update/journal.py", -1,
                                                   kNobody},
                                           KeyCase{"enginePackageOthersCanWrite", "bin/norba_update", 0777, 0},
                                           KeyCase{"engineFolderGroupCanWrite", "bin", 0775, 0}),
                         LHCaseName());

TEST_F(LHUpdateEngineTest, RefusesABadSignatureOrATamperedArchiveHandedOverDirectly)
{
    const QMap<QString, QByteArray> before = snapshot();
    const QString good = archive("tampered/" + kArchive, {kManifest, "f www/index.html new"});
    // Tampered after signing: the digest no longer matches the signature.
    QFile tampered(good);
    ASSERT_TRUE(tampered.open(QIODevice::ReadWrite));
    tampered.seek(600);
    tampered.write("X");
    tampered.close();
    Run r = apply(good);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("signature does not verify"))) << r.output.toStdString();
    // A header spoiled after signing: the entries are read while the signature is checked, but what is
    // wrong with them never speaks before the signature has verified.
    const QString spoiled = archive("spoiled/" + kArchive, {kManifest, "f www/index.html new"});
    QFile header(spoiled);
    ASSERT_TRUE(header.open(QIODevice::ReadWrite));
    header.seek(148);  // the first header's checksum
    header.write("9");
    header.close();
    r = apply(spoiled);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("signature does not verify"))) << r.output.toStdString();
    // Signed by another key.
    const QString other = archive("foreign/" + kArchive, {kManifest, "f www/index.html new"}, false);
    ASSERT_EQ(LHRunPublisher({"keygen", work("other")}), 0);
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"dgst", "-sha256", "-sign", work("other/update-signing.key"), "-out", other + ".sig", other});
    ASSERT_TRUE(openssl.waitForFinished(kLong) && openssl.exitCode() == 0);
    r = apply(other);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    // A signature that is a link is not followed.
    const QString linked = archive("linked/" + kArchive, {kManifest, "f www/index.html new"});
    QFile::rename(linked + ".sig", work("real.sig"));
    ASSERT_TRUE(QFile::link(work("real.sig"), linked + ".sig"));
    r = apply(linked);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(LHUpdateEngineTest, AKilledApplyLeavesItsJournalAndTheRollbackPutsEveryFileBackByteForByte)
{
    const QString tar = archive(kArchive, {kManifest, "f etc/httpd.conf new configuration", "d www/added",
                                          "f www/added/a.html a", "f www/index.html new index"});
    const QMap<QString, QByteArray> before = snapshot();
    QProcess process;
    ASSERT_NO_FATAL_FAILURE(startPausedAt(process, tar, "apply-4"));
    const qint64 killed = process.processId();  // Qt forgets it once the process has ended
    ::kill(static_cast<pid_t>(killed), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(kLong));
    clearPause();

    // Cut short with some of the new files in place, and the temporary of the write the kill cut short.
    ASSERT_TRUE(writeFile(path("www/.index.html.norba-new-%1").arg(killed), "half written"));
    EXPECT_EQ(readAll(path("etc/httpd.conf")), "new configuration");
    EXPECT_EQ(readAll(path("etc/norba/update-in-progress/from")), "9.26.13\n");
    EXPECT_EQ(readAll(path("etc/norba/update-in-progress/to")), "9.26.14\n");
    const Run refused = apply(tar);
    EXPECT_EQ(refused.status, 3) << "no second update over an interrupted one";

    const Run r = run({"rollback"});
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_UPDATE_OK rolled back to 9.26.13\n"))) << r.output.toStdString();
    QMap<QString, QByteArray> after = snapshot();
    EXPECT_EQ(after, before);
    EXPECT_EQ(readAll(path("etc/norba/update-status")), "done\n");

    const Run again = run({"rollback"});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(again.output.contains(QStringLiteral("NORBA_UPDATE_OK nothing to roll back"))) << again.output.toStdString();
}

TEST_F(LHUpdateEngineTest, ARollbackAfterEveryFileWasInPlaceCompletesTheUpdate)
{
    const QString tar = archive(kArchive, {"f .norba-update from=9.26.13\nto=9.26.14\nremove=etc/httpd.conf\n",
                                           "f www/index.html new index"});
    QProcess process;
    ASSERT_NO_FATAL_FAILURE(startPausedAt(process, tar, "restart"));
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(kLong));
    clearPause();
    ASSERT_TRUE(QFileInfo::exists(path("etc/norba/update-in-progress")));

    const Run r = run({"rollback"});
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("\nNORBA_UPDATE_OK 9.26.14\n")) ||
                r.output.startsWith(QStringLiteral("NORBA_UPDATE_OK 9.26.14\n")))
        << r.output.toStdString();
    EXPECT_EQ(readAll(path("etc/norba/version")), "9.26.14\n");
    EXPECT_EQ(readAll(path("www/index.html")), "new index");
    EXPECT_FALSE(QFileInfo::exists(path("etc/httpd.conf")));
    EXPECT_FALSE(QFileInfo::exists(path("etc/norba/update-in-progress")));
}

TEST_F(LHUpdateEngineTest, ARollbackPutsBackWhatTheJournalOfAnEarlierEngineRecords)
{
    // An update cut short after it had replaced the engine itself: its journal is as the engine before
    // wrote it, a list of changes each naming its whole path.
    const QMap<QString, QByteArray> before = snapshot();
    const QString journal = path("etc/norba/update-in-progress/");
    ASSERT_TRUE(writeFile(journal + "from", "9.26.13\n"));
    ASSERT_TRUE(writeFile(journal + "to", "9.26.14\n"));
    ASSERT_TRUE(writeFile(journal + "backup/files/www/index.html", readAll(path("www/index.html"))));
    ASSERT_TRUE(writeFile(journal + "backup/changes.json",
                          R"([{"kind": "added-dir", "path": "www/new"},
                              {"kind": "replaced", "path": "www/index.html", "mode": 420, "uid": 0, "gid": 0,
                               "mtime": 1700000000000000000, "type": "file"},
                              {"kind": "added", "path": "www/new/page.html"}])"));
    ASSERT_TRUE(writeFile(journal + "backup/complete", ""));
    ASSERT_TRUE(writeFile(path("www/index.html"), "new index"));
    ASSERT_TRUE(writeFile(path("www/new/page.html"), "page"));

    const Run r = run({"rollback"});
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_UPDATE_OK rolled back to 9.26.13"))) << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(LHUpdateEngineTest, ARollbackWithoutJournalRemovesAStaleBackup)
{
    ASSERT_TRUE(writeFile(path("etc/norba/.update-done-1-2/to"), "9.26.14\n"));
    ASSERT_TRUE(writeFile(path("etc/norba/.update-done-1-2/backup/files/www/index.html"), "old"));
    const Run r = run({"rollback"});
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_UPDATE_OK removed a stale backup for 9.26.14"))) << r.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("etc/norba/.update-done-1-2")));
    EXPECT_EQ(readAll(path("www/index.html")), "old index\n") << "the stack itself is not touched";
}

TEST_F(LHUpdateEngineTest, RefusesWhenNotRootOrBusyOrGivenWrongArguments)
{
    EXPECT_EQ(run({"apply"}).status, 3);
    EXPECT_EQ(run({"unknown"}).status, 3);
    EXPECT_EQ(run({"install-core", "a", "b", "php-8.x", "8.3.1", QString(64, QLatin1Char('a'))}).status, 3);
    // Another run holds the lock: the sleep itself, so that the kill below ends it and the lock.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {"--no-fork", path("etc/norba/update.lock"), "sleep", "600"});
    ASSERT_TRUE(LHTestSupport::waitUntil(
        [&] {
            const Run r = run({"rollback"});
            return r.status == 3 && r.output.contains(QStringLiteral("Another run"));
        },
        kLong));
    holder.kill();
    holder.waitForFinished(kLong);
}

TEST_F(LHUpdateEngineTest, RunsNoFileOfItsOwnFolderInPlaceOfAModuleOfPythons)
{
    // Root's files beside the engine, named as modules of Python's own that the engine imports once it
    // runs: each leaves a mark when imported, as it would if the engine's folder were on the module path.
    const QString marks = work(QStringLiteral("marks"));
    ASSERT_TRUE(QDir().mkpath(marks));
    const QStringList modules{"json", "hashlib", "tempfile", "shutil", "subprocess", "fcntl", "ctypes", "io"};
    for (const QString& module : modules)
        ASSERT_TRUE(writeFile(path("bin/" + module + ".py"),
                              QStringLiteral("open('%1/%2', 'w').close()\n").arg(marks, module).toUtf8()));
    const Run r = apply(archive(kArchive, {kManifest, "f www/index.html new index"}));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_EQ(readAll(path("www/index.html")), "new index");
    EXPECT_EQ(QDir(marks).entryList(QDir::Files), QStringList());
}

TEST_F(LHCoreEngineTest, InstallsReplacesAndRemovesAPackage)
{
    const QString tar = corePackage("php.core.tar");
    Run r = run({"install-core", tar, tar + ".sig", "php-8.3", "8.3.14", digestOf(tar)});
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_CORE_OK php-8.3 8.3.14\n"))) << r.output.toStdString();
    const QByteArray record = readAll(path("php/8.3/.norba-core"));
    EXPECT_TRUE(record.startsWith("id=php-8.3\nversion=8.3.14\narch=")) << record.toStdString();
    EXPECT_TRUE(QFileInfo(path("php/8.3/sbin/php-fpm")).isExecutable());

    r = run({"install-core", tar, tar + ".sig", "php-8.3", "8.3.15", digestOf(tar)});
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_TRUE(readAll(path("php/8.3/.norba-core")).contains("version=8.3.15\n"));
    EXPECT_EQ(QDir(path("php")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"8.3"});

    r = run({"remove-core", "php-8.3"});
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_CORE_REMOVED php-8.3\n")));
    EXPECT_FALSE(QFileInfo::exists(path("php/8.3")));
}

// Root places the files: whatever modes the archive gives them, group and others cannot write them,
// and the other permission bits are the archive's.
TEST_F(LHCoreEngineTest, PlacesFilesThatOnlyRootCanChange)
{
    const auto mode = [this](const char* relative) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path(QString::fromLatin1(relative))).constData(), &st) == 0
                   ? int(st.st_mode & 07777)
                   : -1;
    };
    const Run applied = apply(archive(kArchive, {kManifest, "f:0777 bin/httpd #!/bin/sh", "f:0666 etc/httpd.conf new",
                                                 "f:0640 etc/secret.conf s", "f:04777 bin/helper #!/bin/sh"}));
    ASSERT_EQ(applied.status, 0) << applied.output.toStdString();
    EXPECT_EQ(mode("bin/httpd"), 0755);
    EXPECT_EQ(mode("etc/httpd.conf"), 0644);
    EXPECT_EQ(mode("etc/secret.conf"), 0640);
    EXPECT_EQ(mode("bin/helper"), 0755);

    const QString tar = archive("modes.core.tar", {"f:0777 bin/php #!/bin/sh", "f:0775 sbin/php-fpm #!/bin/sh",
                                                   "f:0666 etc/php.ini ;"});
    const Run installed = run({"install-core", tar, tar + ".sig", "php-8.3", "8.3.14", digestOf(tar)});
    ASSERT_EQ(installed.status, 0) << installed.output.toStdString();
    EXPECT_EQ(mode("php/8.3/bin/php"), 0755);
    EXPECT_EQ(mode("php/8.3/sbin/php-fpm"), 0755);
    EXPECT_EQ(mode("php/8.3/etc/php.ini"), 0644);
}

// Root runs the engine's package of modules: a core command refuses to run it, as an update does,
// when others could have changed it.
TEST_F(LHCoreEngineTest, RefusesToRunItsOwnCodeWhenOthersCouldChangeIt)
{
    const QString tar = corePackage("php.core.tar");
    ASSERT_EQ(::chmod(QFile::encodeName(path("bin/norba_update/core.py")).constData(), 0646), 0);
    const Run r = run({"install-core", tar, tar + ".sig", "php-8.3", "8.3.14", digestOf(tar)});
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.startsWith(QStringLiteral("NORBA_CORE_FAILED The update engine's own files cannot be trusted: ")))
        << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("core.py is not a file or folder that only root can change")))
        << r.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("php/8.3")));
}

TEST_F(LHCoreEngineTest, RefusesAWrongDigestABadSignatureOrAnUnrecordedFolder)
{
    const QString tar = corePackage("php.core.tar");
    Run r = run({"install-core", tar, tar + ".sig", "php-8.3", "8.3.14", QString(64, QLatin1Char('0'))});
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_CORE_FAILED ")));
    EXPECT_FALSE(QFileInfo::exists(path("php/8.3")));

    const QString unsigned_ = archive("u.core.tar", {"f bin/php x", "f sbin/php-fpm x"}, false);
    ASSERT_TRUE(writeFile(unsigned_ + ".sig", "not a signature"));
    r = run({"install-core", unsigned_, unsigned_ + ".sig", "php-8.3", "8.3.14", digestOf(unsigned_)});
    EXPECT_EQ(r.status, 3) << r.output.toStdString();

    const QString escaping = archive("e.core.tar", {"f bin/php x", "f sbin/php-fpm x", "l bin/sh ../../../bin/sh"});
    r = run({"install-core", escaping, escaping + ".sig", "php-8.3", "8.3.14", digestOf(escaping)});
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("php/8.3")));

    // A folder the engine did not install is not removed.
    ASSERT_TRUE(writeFile(path("php/8.2/bin/php"), "mine"));
    r = run({"remove-core", "php-8.2"});
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_EQ(readAll(path("php/8.2/bin/php")), "mine");
}

TEST_F(LHCoreEngineTest, RefusesAPackageThatWouldLeadALinkOfTheStackOutOfIt)
{
    // A link of the stack that reaches back up through the package's folder: inside while bin/d is a
    // folder or nothing, outside once the package makes bin/d lead to bin itself.
    ASSERT_EQ(::symlink("../php/8.3/bin/d/../../../..", QFile::encodeName(path("www/p")).constData()), 0);
    const QMap<QString, QByteArray> before = snapshot();
    const QString tar = archive("hostile.core.tar", {"f bin/php #!/bin/sh", "f sbin/php-fpm #!/bin/sh", "l bin/d ."});
    Run r = run({"install-core", tar, tar + ".sig", "php-8.3", "8.3.14", digestOf(tar)});
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("link www/p would point outside the stack")))
        << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);

    const QString good = corePackage("php.core.tar");
    r = run({"install-core", good, good + ".sig", "php-8.3", "8.3.14", digestOf(good)});
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
}

struct CoreRefusalCase {
    const char* name;
    QStringList entries;
    const char* expected;
};

class LHCoreEngineRefusalTest : public LHCoreEngineTest, public ::testing::WithParamInterface<CoreRefusalCase> {};

TEST_P(LHCoreEngineRefusalTest, RefusesBeforeChangingAnything)
{
    const QMap<QString, QByteArray> before = snapshot();
    const QString tar = archive("hostile.core.tar", QStringList{"f bin/php #!/bin/sh", "f sbin/php-fpm #!/bin/sh"} +
                                                        GetParam().entries);
    const Run r = run({"install-core", tar, tar + ".sig", "php-8.3", "8.3.14", digestOf(tar)});
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromUtf8(GetParam().expected))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("NORBA_CORE_OK")));
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHCoreEngineRefusalTest,
    ::testing::Values(
        // The package's folder is its whole world: one step above it is already outside.
        CoreRefusalCase{"linkChain", {"l bin/d ..", "l e bin/d/../.."}, "link e points outside"},
        CoreRefusalCase{"linkChainThroughALaterLink", {"l lib/e d/../..", "l lib/d ."}, "link lib/e points outside"},
        // 1 MiB written again by each hard link: more than the 512 MiB a package may hold.
        CoreRefusalCase{"membersOverTheCap", {"z lib/big 1048576", "n lib/copy 520 lib/big"},
                        "add up to more than the engine accepts"},
        // The same header checks as for a stack update: nothing is unpacked, not even into a side folder.
        CoreRefusalCase{"mtimeNotANumber", {"x mtime=nan", "f lib/x x"}, "entry lib/x has a modification time"},
        CoreRefusalCase{"mtimeHuge", {"x mtime=1e30", "l lib/y x"}, "entry lib/y has a modification time"},
        CoreRefusalCase{"nameWithANulByte", {"x path=lib/a%00b", "f lib/placeholder x"}, "NUL byte"}),
    LHCaseName());

}  // namespace
