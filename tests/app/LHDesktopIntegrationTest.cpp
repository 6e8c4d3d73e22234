/*
 * Installs the build tree into a temporary prefix with cmake --install and checks the installed
 * program, its scalable icon and its desktop entry. The entry is parsed as key=value lines and,
 * when desktop-file-validate is on PATH, also run through it. Without cmake the test is skipped.
 */
#include "testmain/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What the README's install command gives: the program, its launcher entry and its icon in the
// XDG places under the prefix, the entry naming both.
TEST(LHDesktopIntegration, InstallPutsProgramEntryAndIconUnderThePrefix)
{
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    if (cmake.isEmpty())
        GTEST_SKIP() << "cmake is not on PATH";
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    // Merged channels let a failed install print all of cmake's output in one message.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(cmake, {QStringLiteral("--install"), QStringLiteral(NORBA_BUILD_DIR), QStringLiteral("--prefix"),
                          prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QFileInfo program(prefix.filePath(QStringLiteral("bin/NORBA")));
    EXPECT_TRUE(program.isFile() && program.isExecutable());
    EXPECT_TRUE(QFileInfo(prefix.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/norba.svg"))).isFile());
    const QString entryPath = prefix.filePath(QStringLiteral("share/applications/norba.desktop"));
    ASSERT_TRUE(QFileInfo(entryPath).isFile());

    // Key=value lines of the entry (a desktop file is not quite an INI file: ";" separates lists).
    QFile file(entryPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QMap<QString, QString> entry;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The group header must be the very first line.
    ASSERT_EQ(lines.first(), QStringLiteral("[Desktop Entry]"));
    for (const QString& line : lines)
        if (const qsizetype eq = line.indexOf(QLatin1Char('=')); eq > 0)
            entry.insert(line.left(eq), line.mid(eq + 1));
    EXPECT_EQ(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(entry.value(QStringLiteral("Exec")), QStringLiteral("NORBA"));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), QStringLiteral("norba"));
    EXPECT_EQ(entry.value(QStringLiteral("StartupWMClass")), QStringLiteral("NORBA"));
    // Categories is a ";"-separated list, so Development is looked for among its pieces.
    EXPECT_TRUE(entry.value(QStringLiteral("Categories")).split(QLatin1Char(';')).contains(QStringLiteral("Development")));

    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The validator is optional; without it only the checks above run.
    if (!validate.isEmpty()) {
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(validate, {entryPath});
        ASSERT_TRUE(check.waitForFinished(30000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
    }
}

}  // namespace
