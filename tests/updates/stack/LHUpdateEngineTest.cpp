// The stack's update engine (stackkit/norba-update) run directly as root on a small stack of files
// (no servers): what it applies, what it refuses before touching anything, a run killed in the middle
// and its rollback, and the core-package commands. Needs root, as on CI.

#include "LHTestHttpsServer.h"
#include "stack/apache/LHStackFiles.h"
#include "testmain/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using LHTestSupport::writeFile;

namespace {

constexpr int kLong = 120000;

// Makes a tar file from "kind name [data or target]" lines: f (file), d (folder), l (symbolic
// link), h (hard link), p (FIFO); names are written as given, absolute and ".." ones included.
const char* const kTarMaker = R"PY(
import io, sys, tarfile
out = sys.argv[1]
with tarfile.open(out, "w", format=tarfile.GNU_FORMAT) as tar:
    for line in sys.argv[2:]:
        parts = line.split(" ", 2)
        kind, name, rest = parts[0], parts[1], parts[2] if len(parts) > 2 else ""
        info = tarfile.TarInfo(name)
        info.mtime = 1700000000
        if kind == "f":
            data = rest.encode()
            info.size = len(data)
            info.mode = 0o755 if data.startswith(b"#!") else 0o644
            tar.addfile(info, io.BytesIO(data))
            continue
        info.type = {"d": tarfile.DIRTYPE, "l": tarfile.SYMTYPE, "h": tarfile.LNKTYPE, "p": tarfile.FIFOTYPE}[kind]
        info.mode = 0o755
        info.linkname = rest
        tar.addfile(info)
)PY";

class LHUpdateEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LHTestSupport::runningAsRoot())
            GTEST_SKIP() << "needs root: the update engine runs only as root";
        ASSERT_TRUE(m_dir.isValid());
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        ASSERT_TRUE(QDir().mkpath(path("bin")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(NORBA_SOURCE_DIR "/stackkit/norba-update"), engine()));
        ::chmod(QFile::encodeName(engine()).constData(), 0755);
        ASSERT_EQ(LHRunPublisher({"keygen", m_work.filePath("keys")}), 0);
        ASSERT_TRUE(writeFile(path("etc/norba/update-key.pem"), readAll(m_work.filePath("keys/update-key.pem"))));
        ASSERT_TRUE(writeFile(path("etc/norba/version"), "9.26.13\n"));
        ASSERT_TRUE(writeFile(path("www/index.html"), "old index\n"));
        ASSERT_TRUE(writeFile(path("etc/httpd.conf"), "old configuration\n"));
        ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), path("www/outside")));
    }

    QString path(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    QString engine() const { return path(QStringLiteral("bin/norba-update")); }
    QString work(const QString& name) const { return m_work.filePath(name); }

    // Every entry of the stack below the root (the engine's lock and phase files aside) with its bytes,
    // or its link target.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> all;
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            const QString name = info.filePath().mid(m_dir.path().size() + 1);
            if (name == QLatin1String("etc/norba/update.lock") || name == QLatin1String("etc/norba/update-status"))
                continue;
            all.insert(name, info.isSymLink() ? ("-> " + info.symLinkTarget().toUtf8())
                             : info.isDir()   ? QByteArray("<dir>")
                                              : readAll(info.filePath()));
        }
        return all;
    }

    // A tar made from entry lines, signed with the publisher's key; answers the archive's path.
    QString archive(const QString& name, const QStringList& entries, bool sign = true)
    {
        QProcess maker;
        maker.start(QStringLiteral("python3"), QStringList{"-c", kTarMaker, work(name)} + entries);
        EXPECT_TRUE(maker.waitForFinished(kLong) && maker.exitCode() == 0) << maker.readAllStandardError().toStdString();
        if (sign)
            signFile(work(name));
        return work(name);
    }
    void signFile(const QString& file)
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {"dgst", "-sha256", "-sign", work("keys/update-signing.key"), "-out",
                                                  file + ".sig", file});
        EXPECT_TRUE(openssl.waitForFinished(kLong) && openssl.exitCode() == 0);
    }

    struct Run {
        int status = -1;
        QString output;
    };
    Run run(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(engine(), arguments);
        Run result;
        if (process.waitForFinished(kLong) && process.exitStatus() == QProcess::NormalExit)
            result.status = process.exitCode();
        result.output = QString::fromUtf8(process.readAll());
        return result;
    }
    Run apply(const QString& tar) { return run({"apply", tar, tar + ".sig"}); }

    QTemporaryDir m_dir;
    QTemporaryDir m_work;
};

TEST_F(LHUpdateEngineTest, AppliesASignedUpdateAndWritesTheNewVersion)
{
    const QString tar = archive("u.tar", {"f .norba-update from=9.26.13\nto=9.26.14\nremove=etc/httpd.conf\n", "d www/new",
                                          "f www/new/page.html page", "f www/index.html new index",
                                          "l www/new/home ../index.html", "h www/new/copy.html www/new/page.html"});
    const Run r = apply(tar);
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_UPDATE_OK 9.26.14\n"))) << r.output.toStdString();
    EXPECT_EQ(readAll(path("etc/norba/version")), "9.26.14\n");
    EXPECT_EQ(readAll(path("www/index.html")), "new index");
    EXPECT_EQ(readAll(path("www/new/copy.html")), "page");
    EXPECT_EQ(QFileInfo(path("www/new/home")).symLinkTarget(), path("www/index.html"));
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
};

class LHUpdateEngineRefusalTest : public LHUpdateEngineTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LHUpdateEngineRefusalTest, RefusesBeforeChangingAnything)
{
    const QMap<QString, QByteArray> before = snapshot();
    const QString tar = archive("bad.tar", GetParam().entries);
    const Run r = apply(tar);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("NORBA_UPDATE_FAILED "))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromUtf8(GetParam().expected))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("NORBA_UPDATE_OK")));
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/norba-engine-escape")));
}

const QString kManifest = QStringLiteral("f .norba-update from=9.26.13\nto=9.26.14\n");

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
        RefusalCase{"replacesAFolder", {kManifest, "f www new"}, "replace the folder"}),
    LHCaseName());

TEST_F(LHUpdateEngineTest, RefusesABadSignatureOrATamperedArchiveHandedOverDirectly)
{
    const QMap<QString, QByteArray> before = snapshot();
    const QString good = archive("u.tar", {kManifest, "f www/index.html new"});
    // Tampered after signing: the digest no longer matches the signature.
    QFile tampered(good);
    ASSERT_TRUE(tampered.open(QIODevice::ReadWrite));
    tampered.seek(600);
    tampered.write("X");
    tampered.close();
    Run r = apply(good);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("signature does not verify"))) << r.output.toStdString();
    // Signed by another key.
    const QString other = archive("o.tar", {kManifest, "f www/index.html new"}, false);
    ASSERT_EQ(LHRunPublisher({"keygen", work("other")}), 0);
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"dgst", "-sha256", "-sign", work("other/update-signing.key"), "-out", other + ".sig", other});
    ASSERT_TRUE(openssl.waitForFinished(kLong) && openssl.exitCode() == 0);
    r = apply(other);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    // A signature that is a link is not followed.
    const QString linked = archive("l.tar", {kManifest, "f www/index.html new"});
    QFile::rename(linked + ".sig", work("real.sig"));
    ASSERT_TRUE(QFile::link(work("real.sig"), linked + ".sig"));
    r = apply(linked);
    EXPECT_EQ(r.status, 3) << r.output.toStdString();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(LHUpdateEngineTest, AKilledApplyLeavesItsJournalAndTheRollbackPutsEveryFileBackByteForByte)
{
    const QString tar = archive("u.tar", {kManifest, "f etc/httpd.conf new configuration", "d www/added",
                                          "f www/added/a.html a", "f www/index.html new index"});
    const QMap<QString, QByteArray> before = snapshot();
    ASSERT_TRUE(writeFile(path("etc/norba/pause-at"), "apply-4"));
    QProcess process;
    process.start(engine(), {"apply", tar, tar + ".sig"});
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return QFileInfo::exists(path("etc/norba/paused")); }, kLong))
        << process.readAll().toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(kLong));
    QFile::remove(path("etc/norba/pause-at"));
    QFile::remove(path("etc/norba/paused"));

    // Cut short with some of the new files in place.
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
    const QString tar = archive("u.tar", {"f .norba-update from=9.26.13\nto=9.26.14\nremove=etc/httpd.conf\n",
                                          "f www/index.html new index"});
    ASSERT_TRUE(writeFile(path("etc/norba/pause-at"), "restart"));
    QProcess process;
    process.start(engine(), {"apply", tar, tar + ".sig"});
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return QFileInfo::exists(path("etc/norba/paused")); }, kLong));
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(kLong));
    QFile::remove(path("etc/norba/pause-at"));
    QFile::remove(path("etc/norba/paused"));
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
    // Another run holds the lock.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {path("etc/norba/update.lock"), "sleep", "600"});
    ASSERT_TRUE(LHTestSupport::waitUntil(
        [&] {
            const Run r = run({"rollback"});
            return r.status == 3 && r.output.contains(QStringLiteral("Another run"));
        },
        kLong));
    holder.kill();
    holder.waitForFinished(kLong);
}

class LHCoreEngineTest : public LHUpdateEngineTest {
protected:
    // A core package with a php and a php-fpm that are small shell programs.
    QString corePackage(const QString& name)
    {
        return archive(name, {"d bin", "d sbin", "f bin/php #!/bin/sh", "f sbin/php-fpm #!/bin/sh", "f etc/php.ini ;",
                              "l bin/php-cgi php"});
    }
    static QString digestOf(const QString& file)
    {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    }
};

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

}  // namespace
