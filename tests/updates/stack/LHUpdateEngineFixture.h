#pragma once

// The fixture of the update-engine tests: a small stack of files (no servers) with the engine and a
// publisher's key, signed archives made from entry lines, and runs of the engine as root.

#include "LHTestHttpsServer.h"
#include "LHTestKeys.h"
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

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

inline constexpr int kLong = 120000;

// The archive makers run on Debian's Python, as the engine does: a `python3` found first on the PATH
// may be a version manager's shim, which starts dozens of programs before Python.
inline const QString kPython = QStringLiteral("/usr/bin/python3");

// Makes a tar file from "kind name [data or target]" lines: f (file), z (a file of as many zero bytes
// as its data says), d (folder), l (symbolic link), h (hard link), n (as many hard links, named NAME0,
// NAME1 ..., as the first word of its data says, to the second word), p (FIFO); names are written as
// given, absolute and ".." ones included; "f:MODE" and "z:MODE" give a file the octal MODE (else 0755
// for "#!" data, 0644 otherwise). "x key=value ..." gives the next entry PAX header records
// (values %-escaped, so "%00" is a NUL byte); they override what the entry's own header says.
inline constexpr const char* kTarMaker = R"PY(
import io, sys, tarfile, urllib.parse
out = sys.argv[1]
pax = any(line.startswith("x ") for line in sys.argv[2:])
with tarfile.open(out, "w", format=tarfile.PAX_FORMAT if pax else tarfile.GNU_FORMAT) as tar:
    records = {}
    for line in sys.argv[2:]:
        parts = line.split(" ", 2)
        if parts[0] == "x":
            records = dict(urllib.parse.unquote(r).split("=", 1) for r in line.split(" ")[1:])
            continue
        (kind, _, mode), name, rest = parts[0].partition(":"), parts[1], parts[2] if len(parts) > 2 else ""
        info = tarfile.TarInfo(name)
        info.mtime = 1700000000
        info.pax_headers, records = records, {}
        if kind in ("f", "z"):
            data = rest.encode() if kind == "f" else bytes(int(rest))
            info.size = len(data)
            info.mode = int(mode, 8) if mode else 0o755 if data.startswith(b"#!") else 0o644
            tar.addfile(info, io.BytesIO(data))
            continue
        if kind == "n":
            count, target = rest.split(" ")
            for i in range(int(count)):
                link = tarfile.TarInfo(name + str(i))
                link.type, link.linkname, link.mode = tarfile.LNKTYPE, target, 0o644
                tar.addfile(link)
            continue
        info.type = {"d": tarfile.DIRTYPE, "l": tarfile.SYMTYPE, "h": tarfile.LNKTYPE, "p": tarfile.FIFOTYPE}[kind]
        info.mode = 0o755
        info.linkname = rest
        tar.addfile(info)
)PY";

// The name the driver gives the download of version 9.26.14, the version the fixture's updates bring.
inline const QString kArchive = QStringLiteral("9.26.14.update.tar");
// The manifest of an update from the fixture's version to that one, and of the next update after it.
inline const QString kManifest = QStringLiteral("f .norba-update from=9.26.13\nto=9.26.14\n");
inline const QString kManifest15 = QStringLiteral("f .norba-update from=9.26.14\nto=9.26.15\n");

class LHUpdateEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LHTestSupport::runningAsRoot())
            GTEST_SKIP() << "needs root: the update engine runs only as root";
        ASSERT_TRUE(m_outer.isValid());
        ASSERT_NO_FATAL_FAILURE(LHInstallUpdateEngine(path("bin")));
        // The publisher's P-256 key pair, made in this process: the engine checks each signature with
        // its public half as it checks the publisher's.
        ASSERT_FALSE(publisherKey().publicKeyPEM().isEmpty());
        ASSERT_TRUE(
            LHTestSupport::writeFile(path("etc/norba/update-key.pem"), publisherKey().publicKeyPEM().toLatin1()));
        ASSERT_TRUE(LHTestSupport::writeFile(path("etc/norba/version"), "9.26.13\n"));
        ASSERT_TRUE(LHTestSupport::writeFile(path("www/index.html"), "old index\n"));
        ASSERT_TRUE(LHTestSupport::writeFile(path("etc/httpd.conf"), "old configuration\n"));
        ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), path("www/outside")));
        // Beside the stack: what a link leaving it would reach.
        ASSERT_TRUE(LHTestSupport::writeFile(m_outer.filePath("beside/keep.txt"), "not the stack's\n"));
        // The engine trusts a key only when root alone can change it and the folders down to it.
        for (const char* relative : {"", "etc", "etc/norba"})
            ASSERT_EQ(::chmod(QFile::encodeName(path(QString::fromLatin1(relative))).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path("etc/norba/update-key.pem")).constData(), 0644), 0);
    }

    QString path(const QString& relative) const
    {
        return m_outer.filePath(QStringLiteral("stack")) + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
    }
    QString engine() const { return path(QStringLiteral("bin/norba-update")); }
    QString work(const QString& name) const { return m_work.filePath(name); }

    // Every entry of the stack and of the folder beside it (the engine's lock and phase files aside) with
    // its bytes, or its link target.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> all;
        QDirIterator it(m_outer.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            const QString name = info.filePath().mid(m_outer.path().size() + 1);
            if (name == QLatin1String("stack/etc/norba/update.lock") ||
                name == QLatin1String("stack/etc/norba/update-status"))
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
        QDir().mkpath(QFileInfo(work(name)).path());
        QProcess maker;
        maker.start(kPython, QStringList{"-I", "-c", kTarMaker, work(name)} + entries);
        EXPECT_TRUE(maker.waitForFinished(kLong) && maker.exitCode() == 0) << maker.readAllStandardError().toStdString();
        if (sign)
            signFile(work(name));
        return work(name);
    }
    // Writes FILE.sig as "openssl dgst -sha256 -sign" with the publisher's key does: ECDSA over
    // SHA-256, DER.
    static void signFile(const QString& file)
    {
        const QByteArray signature = publisherKey().sign(readAll(file));
        EXPECT_FALSE(signature.isEmpty()) << file.toStdString();
        EXPECT_TRUE(LHTestSupport::writeFile(file + ".sig", signature)) << file.toStdString();
    }
    // One key pair serves every test of the program.
    static const LHTestKey& publisherKey()
    {
        static const LHTestKey key;
        return key;
    }

    struct Run {
        int status = -1;
        QString output;
    };
    // A run that has not ended after kLong is killed and answers status -1. `openFileLimit`, when not
    // 0, is the number of files the engine may hold open.
    Run run(const QStringList& arguments, rlim_t openFileLimit = 0)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (openFileLimit != 0) {
            process.setChildProcessModifier([openFileLimit] {
                const struct rlimit limit {openFileLimit, openFileLimit};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        process.start(engine(), arguments);
        Run result;
        if (process.waitForFinished(kLong) && process.exitStatus() == QProcess::NormalExit)
            result.status = process.exitCode();
        else
            process.kill();
        result.output = QString::fromUtf8(process.readAll());
        return result;
    }
    Run apply(const QString& tar) { return run({"apply", tar, tar + ".sig"}); }

    // Starts an apply of `tar` in `process` and returns once the engine waits at `step` (its test
    // pause); clearPause() lets it go on.
    void startPausedAt(QProcess& process, const QString& tar, const char* step)
    {
        ASSERT_TRUE(LHTestSupport::writeFile(path("etc/norba/pause-at"), step));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(engine(), {"apply", tar, tar + ".sig"});
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return QFileInfo::exists(path("etc/norba/paused")); }, kLong))
            << process.readAll().toStdString();
    }
    void clearPause()
    {
        QFile::remove(path("etc/norba/pause-at"));
        QFile::remove(path("etc/norba/paused"));
    }

    // A signed archive that GNU tar makes with `options` from a manifest and a 64 MiB file www/big that
    // holds five bytes and one hole, stored sparse.
    QString sparseArchive(const QString& name, const QStringList& options)
    {
        const QString source = work(QStringLiteral("sparse-source"));
        EXPECT_TRUE(LHTestSupport::writeFile(source + "/.norba-update", "from=9.26.13\nto=9.26.14\n"));
        EXPECT_TRUE(LHTestSupport::writeFile(source + "/www/big", "hello"));
        EXPECT_TRUE(QFile(source + "/www/big").resize(qint64(64) << 20));
        QProcess tar;
        tar.start(QStringLiteral("tar"), QStringList{"--sparse"} + options +
                                             QStringList{"-C", source, "-cf", work(name), ".norba-update", "www/big"});
        EXPECT_TRUE(tar.waitForFinished(kLong) && tar.exitCode() == 0) << tar.readAllStandardError().toStdString();
        EXPECT_LT(QFileInfo(work(name)).size(), 1 << 20) << "the file must be stored sparse";
        signFile(work(name));
        return work(name);
    }

    QTemporaryDir m_outer;  // the stack root "stack", and a folder beside it
    QTemporaryDir m_work;
};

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
