// The update engine's bounds, run as root on signed archives: no link of the stack leads out of it
// after any command, whatever the stack held before; no archive header makes it spin; and checking
// the links stays cheap on many links, on long chains of links and on folders nested deeper than the
// open-file limit. Needs root, as on CI.

#include "LHUpdateEngineFixture.h"

namespace {

// Writes a tar file (argv[1]) of the malformed kind argv[2]: a manifest for 9.26.13 -> 9.26.14 and
// www/a.html, then headers that a reader without bounds loops over, or reads without end.
const char* const kMalformedTarMaker = R"PY(
import sys
out, case = sys.argv[1], sys.argv[2]

def octal(value, width):
    return b"%0*o\0" % (width - 1, value)

def header(name, size, kind=b"0", size_field=None):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108], h[108:116], h[116:124] = octal(0o644, 8), octal(0, 8), octal(0, 8)
    h[124:136] = size_field if size_field is not None else octal(size, 12)
    h[136:148] = octal(1700000000, 12)
    h[156:157] = kind
    h[257:265] = b"ustar\x0000"
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)

def member(name, data, kind=b"0", size_field=None):
    return header(name, len(data), kind, size_field) + data + bytes(-len(data) % 512)

def pax(key, value):
    line = b" %s=%s\n" % (key, value)
    length = len(line) + 1
    while len(str(length)) + len(line) != length:
        length += 1
    return member(b"PaxHeader/x", str(length).encode() + line, b"x")

def base256(value):  # GNU tar's form of a number that octal digits cannot hold, here negative
    return b"\xff" + (256 ** 11 + value).to_bytes(11, "big")

start = member(b".norba-update", b"from=9.26.13\nto=9.26.14\n") + member(b"www/a.html", b"hello")
earlier = 1024  # where the header of www/a.html begins
later = member(b"www/b.html", b"hello")
if case == "paxSizeMinusOne":
    body = start + pax(b"size", b"-1") + later
elif case == "paxSizeBackToAnEarlierHeader":
    # The entry's data begins after the extended header and its own header; its size takes the
    # reader back from there to www/a.html, again and again.
    body = start + pax(b"size", b"-%d" % (len(start) + 1024 + 512 - earlier)) + later
elif case == "base256SizeMinusOne":
    body = start + member(b"www/b.html", b"hello", size_field=base256(-1))
elif case == "base256SizeBackToAnEarlierHeader":
    body = start + member(b"www/b.html", b"hello", size_field=base256(-(len(start) + 512 - earlier)))
elif case == "paxRecordLongerThanItsHeader":
    body = start + member(b"PaxHeader/x", b"999999999 path=www/b.html\n", b"x") + later
elif case == "paxHeaderOfTwoMebibytes":
    body = start + pax(b"comment", b"c" * (2 << 20)) + later
elif case == "gnuLongNameOfTwoMebibytes":
    body = start + member(b"././@LongLink", b"n" * (2 << 20), b"L") + later
elif case == "extendedHeadersWithoutEnd":
    body = start + pax(b"comment", b"c") * 9 + later
elif case == "paxSizeOfManyDigits":
    body = start + pax(b"size", b"9" * 5000) + later
elif case == "paxSizeAfterManyZeros":
    body = start + pax(b"size", b"0" * 5000 + b"1000000000") + later
elif case == "globalRecordsBeforeManyEntries":
    # Records the engine does not use, global so that they apply to each of the many entries after them.
    records = b"".join(b"%d c%05d=v\n" % (len(b" c00000=v\n") + 2, i) for i in range(75000))
    body = start + member(b"GlobalHead/x", records, b"g")
    body += b"".join(header(b"www/d%d" % i, 0, b"5") for i in range(20000))
    bad = bytearray(later)
    bad[148:156] = b"0000000\0"
    body += bytes(bad)
elif case == "gnuLongNameOfManyFolders":
    body = start + member(b"././@LongLink", b"www/" + b"a/" * 30000 + b"f", b"L") + later
elif case == "moreEntriesThanTheLimit":
    body = start + b"".join(header(b"www/d%d" % i, 0, b"5") for i in range(100001))
elif case == "checksumWrong":
    bad = bytearray(later)
    bad[148:156] = b"0000000\0"
    body = start + bytes(bad)
else:
    raise SystemExit("unknown case " + case)
with open(out, "wb") as f:
    f.write(body + bytes(1024))
)PY";

// Names of links in a chain that follow each other: each one's target is the one before it and as
// many "a/.." steps as fit a link's target (4,094 bytes, 1,637 names).
QString chainTarget(int k)
{
    return QStringLiteral("c%1/").arg(k - 1) + QStringLiteral("a/../").repeated(818);
}
constexpr int kChain = 40;

// A symbolic link made by hand in the stack, as a user makes one.
void makeLink(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
        << link.toStdString();
}

class LHUpdateEngineLinkTest : public LHCoreEngineTest {
protected:
    QString malformedArchive(const QString& kind)
    {
        const QString file = work(kind + "/" + kArchive);
        QDir().mkpath(QFileInfo(file).path());
        QProcess maker;
        maker.start(kPython, {"-I", "-c", kMalformedTarMaker, file, kind});
        EXPECT_TRUE(maker.waitForFinished(kLong) && maker.exitCode() == 0) << maker.readAllStandardError().toStdString();
        signFile(file);
        return file;
    }
    static QString manifest(const char* from, const char* to)
    {
        return QStringLiteral("f .norba-update from=%1\nto=%2\n").arg(QLatin1String(from), QLatin1String(to));
    }
};

class LHCoreEngineLinkTest : public LHUpdateEngineLinkTest {
protected:
    Run install(const QString& tar) { return run({"install-core", tar, tar + ".sig", "php-8.3", "8.3.14", digestOf(tar)}); }
    // A package whose lib/deep is a link to lib/a/b, and a stack update placing www/p, which leads through
    // it back up to the stack root: inside while lib/deep is a link, outside once it is a folder.
    void installPackageAndLinkThroughIt()
    {
        const Run installed = install(archive("deep-link.core.tar", {"f bin/php #!/bin/sh", "f sbin/php-fpm #!/bin/sh",
                                                                     "d lib/a/b", "l lib/deep a/b"}));
        ASSERT_EQ(installed.status, 0) << installed.output.toStdString();
        const Run applied = apply(archive(kArchive, {kManifest, "l www/p ../php/8.3/lib/deep/../../../../.."}));
        ASSERT_EQ(applied.status, 0) << applied.output.toStdString();
    }
};

TEST_F(LHCoreEngineLinkTest, RemovingAPackageALinkLeadsThroughIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(installPackageAndLinkThroughIt());
    const QMap<QString, QByteArray> before = snapshot();
    const Run r = run({"remove-core", "php-8.3"});
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_CORE_FAILED The stack's link www/p would point outside the stack")))
        << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(LHCoreEngineLinkTest, AFolderCreatedWhereALinkWouldLeadOutIsRefusedWhateverCameBefore)
{
    ASSERT_NO_FATAL_FAILURE(installPackageAndLinkThroughIt());
    // The package gone while www/p stays, as an earlier engine's remove-core left it.
    ASSERT_TRUE(QDir(path("php/8.3")).removeRecursively());
    const QMap<QString, QByteArray> before = snapshot();

    const QString folderPackage =
        archive("deep-folder.core.tar", {"f bin/php #!/bin/sh", "f sbin/php-fpm #!/bin/sh", "d lib/a/b", "d lib/deep"});
    Run r = install(folderPackage);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("link www/p would point outside the stack"))) << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);

    r = apply(archive("second/9.26.15.update.tar", {kManifest15, "d php/8.3/lib/deep"}));
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("link www/p would point outside the stack"))) << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);

    // Folders elsewhere, and the package as it was, leave www/p inside.
    r = apply(archive("elsewhere/9.26.15.update.tar", {kManifest15, "d www/new/folder"}));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    r = install(archive("again.core.tar", {"f bin/php #!/bin/sh", "f sbin/php-fpm #!/bin/sh", "d lib/a/b", "l lib/deep a/b"}));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
}

TEST_F(LHUpdateEngineLinkTest, AnUpdateCreatingTheFoldersAUsersLinkWouldLeadOutThroughIsRefused)
{
    // Leads nowhere while www/later does not exist; out of the stack once www/later/x is a folder.
    ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("later/x/../../../.."), path("www/u")));
    const QMap<QString, QByteArray> before = snapshot();
    Run r = apply(archive(kArchive, {kManifest, "f www/later/x/page.html page"}));
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("link www/u would point outside the stack"))) << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);

    r = apply(archive("elsewhere/" + kArchive, {kManifest, "f www/other/x/page.html page"}));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
}

struct MalformedCase {
    const char* name;
    const char* expected;  // a part of the FAILED sentence
};

class LHUpdateEngineMalformedTest : public LHUpdateEngineLinkTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(LHUpdateEngineMalformedTest, IsRefusedBeforeAnythingChangesAndWithoutSpinning)
{
    const QString tar = malformedArchive(QString::fromLatin1(GetParam().name));
    const QMap<QString, QByteArray> before = snapshot();
    const Run r = apply(tar);
    EXPECT_EQ(r.status, 3) << "-1: the engine had not finished after " << kLong << " ms and was killed\n"
                           << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromLatin1(GetParam().expected))) << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHUpdateEngineMalformedTest,
    ::testing::Values(MalformedCase{"paxSizeMinusOne", "entry www/b.html has a size that does not fit"},
                      MalformedCase{"paxSizeBackToAnEarlierHeader", "entry www/b.html has a size that does not fit"},
                      MalformedCase{"base256SizeMinusOne", "entry www/b.html has a size that does not fit"},
                      MalformedCase{"base256SizeBackToAnEarlierHeader", "entry www/b.html has a size that does not fit"},
                      MalformedCase{"paxRecordLongerThanItsHeader", "cannot be read as a tar file"},
                      MalformedCase{"paxHeaderOfTwoMebibytes", "cannot be read as a tar file"},
                      MalformedCase{"gnuLongNameOfTwoMebibytes", "cannot be read as a tar file"},
                      MalformedCase{"extendedHeadersWithoutEnd", "cannot be read as a tar file"},
                      MalformedCase{"paxSizeOfManyDigits", "entry www/b.html has a size that does not fit"},
                      MalformedCase{"paxSizeAfterManyZeros", "entry www/b.html has a size that does not fit"},
                      MalformedCase{"globalRecordsBeforeManyEntries", "cannot be read as a tar file"},
                      MalformedCase{"gnuLongNameOfManyFolders", "holds more than 64 names"},
                      MalformedCase{"moreEntriesThanTheLimit", "holds more than 100000 entries"},
                      MalformedCase{"checksumWrong", "cannot be read as a tar file"}),
    LHCaseName());

TEST_F(LHCoreEngineLinkTest, APackageWithANegativeSizeIsRefused)
{
    const QString tar = malformedArchive(QStringLiteral("base256SizeBackToAnEarlierHeader"));
    const QMap<QString, QByteArray> before = snapshot();
    const Run r = install(tar);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("size that does not fit"))) << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(LHUpdateEngineLinkTest, TenThousandLinksAndALongChainAreFollowedWhenTheirWayChanges)
{
    Run r = apply(archive(kArchive, {kManifest, "d www/data", "l www/hub data"}));
    ASSERT_EQ(r.status, 0) << r.output.toStdString();
    // A user's links, each through www/hub and two steps up from where it leads: ten thousand short
    // ones, and a chain of long ones.
    ASSERT_TRUE(QDir().mkpath(path("www/projects/many")));
    for (int i = 0; i < 10000; ++i)
        ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("../../hub/../../f%1").arg(i), path("www/projects/many/l%1").arg(i)));
    ASSERT_TRUE(QDir().mkpath(path("www/projects/chain/a")));
    ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("../../hub/../.."), path("www/projects/chain/c0")));
    for (int k = 1; k < kChain; ++k)
        ASSERT_NO_FATAL_FAILURE(makeLink(chainTarget(k), path("www/projects/chain/c%1").arg(k)));

    // Every one of them passes the link the update moves, and stays inside.
    r = apply(archive("second/9.26.15.update.tar", {kManifest15, "d www/data2", "l www/hub data2"}));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    // None of them passes a link placed elsewhere.
    r = apply(archive("third/9.26.16.update.tar", {manifest("9.26.15", "9.26.16"), "l www/other index.html"}));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    // Moved up one step, www/hub leads all of them out of the stack: the first is named.
    const QMap<QString, QByteArray> before = snapshot();
    r = apply(archive("fourth/9.26.17.update.tar", {manifest("9.26.16", "9.26.17"), "l www/hub ."}));
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("link www/projects/chain/c0 would point outside the stack")))
        << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(LHUpdateEngineLinkTest, AnArchiveCarryingAChainOfLongLinksIsCheckedInOnePass)
{
    QStringList entries{kManifest, "d www/chain/a/a", "l www/chain/c0 a"};
    for (int k = 1; k < kChain; ++k)
        entries << QStringLiteral("l www/chain/c%1 ").arg(k) + chainTarget(k);
    const QMap<QString, QByteArray> before = snapshot();
    Run r = apply(archive("out/" + kArchive, entries + QStringList{"l www/chain/out c39/../../../.."}));
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("link www/chain/out points outside the stack"))) << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);

    r = apply(archive(kArchive, entries));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_EQ(QFileInfo(path("www/chain/c39")).canonicalFilePath(), QFileInfo(path("www/chain/a")).canonicalFilePath());
}

TEST_F(LHCoreEngineLinkTest, FoldersNestedDeeperThanTheOpenFileLimitAreRead)
{
    QString deepest = path("www/projects/deep");
    for (int i = 0; i < 1100; ++i)
        deepest += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(deepest));
    ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral(".."), deepest + "/up"));
    const rlim_t openFiles = 1024;

    const QString update = archive(kArchive, {kManifest, "l www/home index.html"});
    Run r = run({"apply", update, update + ".sig"}, openFiles);
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    const QString package = corePackage("php.core.tar");
    r = run({"install-core", package, package + ".sig", "php-8.3", "8.3.14", digestOf(package)}, openFiles);
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
}

struct LimitCase {
    const char* name;
    int userLinks;    // links made by hand in www/projects/many, each to `userTarget`
    QString userTarget;
    QStringList update;
    const char* expected;
};

class LHUpdateEngineLimitTest : public LHUpdateEngineLinkTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LHUpdateEngineLimitTest, InputPastTheStatedLimitsIsRefusedNotCrawledThrough)
{
    ASSERT_TRUE(QDir().mkpath(path("www/projects/many")));
    for (int i = 0; i < GetParam().userLinks; ++i)
        ASSERT_NO_FATAL_FAILURE(makeLink(GetParam().userTarget, path("www/projects/many/l%1").arg(i)));
    const QMap<QString, QByteArray> before = snapshot();
    const Run r = apply(archive(kArchive, QStringList{kManifest} + GetParam().update));
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromLatin1(GetParam().expected))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("past what the update engine checks (at most 100000 links")))
        << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("(met in the folder www/projects/many)"))) << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHUpdateEngineLimitTest,
    // Only links the check must follow count: each of these passes the link www/home the update places.
    ::testing::Values(LimitCase{"moreLinksToFollow", 100001, "../../home", {"l www/home index.html"},
                                "are more than 100000"},
                      // 620 links of 1,637 names, each through the new link www/hub.
                      LimitCase{"moreNamesToFollow", 620, "../../hub/" + QStringLiteral("a/../").repeated(817),
                                {"d www/data", "l www/hub data"}, "more than 1000000 names"}),
    LHCaseName());

}  // namespace
