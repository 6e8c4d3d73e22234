#pragma once

// A temporary stack root with fake PHP installations: core packages under <root>/php and
// Homebrew-style entries in two folders of their own. The fake php prints a fixed version.

#include "foundation/LHPaths.h"
#include "stack/php/LHPhpVersion.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

class LHPhpTestFolder {
public:
    LHPhpTestFolder()
    {
        m_root = m_dir.path() + QStringLiteral("/stack");
        m_brewA = m_dir.path() + QStringLiteral("/brewA");
        m_brewB = m_dir.path() + QStringLiteral("/brewB");
        QDir().mkpath(m_root);
        QDir().mkpath(m_brewA);
        QDir().mkpath(m_brewB);
        LHPaths::setRootCandidatesForTesting({m_root});
        LHPhpVersion::setHomebrewFoldersForTesting({m_brewA, m_brewB});
        LHPhpVersion::forget();
    }
    ~LHPhpTestFolder()
    {
        LHPhpVersion::forget();
        LHPhpVersion::setHomebrewFoldersForTesting({});
        LHPaths::setRootCandidatesForTesting({});
    }

    const QString& root() const { return m_root; }
    const QString& brewA() const { return m_brewA; }
    const QString& brewB() const { return m_brewB; }
    QString path(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

    // A program that prints `version` whatever it is asked.
    static void writeProgram(const QString& path, const QString& version)
    {
        LHTestSupport::writeFile(path, "#!/bin/sh\necho " + version.toUtf8() + "\n");
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }

    void makeBundled(const QString& version) const { writeProgram(m_root + QStringLiteral("/bin/php"), version); }

    // An installation folder with bin/php and sbin/php-fpm.
    static void makeInstallation(const QString& folder, const QString& version)
    {
        writeProgram(folder + QStringLiteral("/bin/php"), version);
        writeProgram(folder + QStringLiteral("/sbin/php-fpm"), version);
    }

    static QByteArray record(const QString& shortVersion, const QString& version)
    {
        return "id=php-" + shortVersion.toUtf8() + "\narch=" + LHPhpVersion::machineArchitecture().toUtf8()
            + "\nversion=" + version.toUtf8() + "\nbuilt=2026-01-02\n";
    }

    // A valid core package <root>/php/<short> with the given record (a valid one when empty).
    QString makePackage(const QString& shortVersion, const QString& version, const QByteArray& recordBytes = {}) const
    {
        const QString folder = m_root + QStringLiteral("/php/") + shortVersion;
        makeInstallation(folder, version);
        LHTestSupport::writeFile(folder + QStringLiteral("/.norba-core"),
                                 recordBytes.isEmpty() ? record(shortVersion, version) : recordBytes);
        return folder;
    }

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_brewA;
    QString m_brewB;
};
