#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "stack/actions/LHActions.h"
#include "stack/apache/LHRootChange.h"
#include "stack/apache/LHScriptText.h"
#include "stack/apache/LHStagedConfiguration.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(LHFillScript, FillsWordsAndWholeLinesInOnePass)
{
    const QString text = QStringLiteral("A=@ROOT@\n@BLOCK@\nmy @up = @ARGV; \"$@\" @UNKNOWN@ x@ROOT@y\n@ROOT@\nend\n");
    // A value that holds a token is not searched again: a summary cannot smuggle in the root.
    const QString filled = LHFillScript(text, {{QStringLiteral("ROOT"), QStringLiteral("'/r' @BLOCK@")}},
                                        {{QStringLiteral("BLOCK"), QStringLiteral("one\ntwo\n")}});
    EXPECT_EQ(filled, QStringLiteral("A='/r' @BLOCK@\none\ntwo\nmy @up = @ARGV; \"$@\" @UNKNOWN@ x'/r' @BLOCK@y\n'/r' @BLOCK@\nend\n"));
    // A line token stands only for a whole line; empty, it leaves no line behind.
    EXPECT_EQ(LHFillScript(QStringLiteral("a\n@BLOCK@\nb @BLOCK@\n"), {}, {{QStringLiteral("BLOCK"), QString()}}),
              QStringLiteral("a\nb @BLOCK@\n"));
}

// The scripts NORBA runs as root, put together from the files built in: each one whole, with no
// token left unfilled, and read by Debian's /bin/sh.
TEST(LHFillScript, EveryRootScriptIsWholeAndValidShell)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("etc/extra"))));
    ASSERT_TRUE(LHTestSupport::writeFile(root.filePath(QStringLiteral("etc/httpd.conf")), "Listen 127.0.0.1:80\n"));
    LHPaths::setRootCandidatesForTesting({root.path()});
    const auto staged = LHStageConfiguration({{root.filePath(QStringLiteral("etc/httpd.conf")), "x\n"}});
    ASSERT_TRUE(staged.has_value());
    const QList<std::pair<const char*, QString>> scripts{
        {"staged change", staged->script},
        {"project append", LHActions::privilegedScriptForProject(QStringLiteral("demo"), QStringLiteral("a @ROOT@ summary"),
                                                                 QStringLiteral("/p/demo"), 4001, nullptr)},
        {"recovery", LHRootChangeRecoveryScript()}};
    QDir(staged->folder).removeRecursively();
    LHPaths::setRootCandidatesForTesting({});
    static const QRegularExpression token(QStringLiteral("@[A-Z][A-Z_]*@"));
    for (const auto& [name, script] : scripts) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(script.contains(QStringLiteral("norba_put_back() {\n    /usr/bin/perl -e '")));
        EXPECT_TRUE(script.contains(QStringLiteral("flock -w 600 9")));
        // The summary's own text stays as the user wrote it.
        QString rest = script;
        rest.remove(QStringLiteral("\n# a @ROOT@ summary\n"));
        EXPECT_EQ(token.match(rest).captured(), QString());
        const LHTaskResult syntax = LHTaskRunner::runWithInput(QStringLiteral("/usr/bin/dash"), {QStringLiteral("-n")}, script.toUtf8());
        EXPECT_EQ(syntax.status, 0) << syntax.output.toStdString();
    }
}

}  // namespace
