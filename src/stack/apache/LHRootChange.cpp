#include "stack/apache/LHRootChange.h"

#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "stack/apache/LHRestartBlock.h"
#include "stack/apache/LHScriptText.h"
#include "stack/apache/LHStagedConfiguration.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

// The patterns of the files a change may replace, for the shell's `case`: each path quoted after
// the stack root, as "$R"/'etc/httpd.conf'.
QString targetPatterns()
{
    QStringList patterns;
    for (const QString& relative : LHInstallableConfiguration())
        patterns.append(QStringLiteral("\"$R\"/") + LHShellQuote(relative));
    return patterns.join(QLatin1Char('|'));
}

}  // namespace

QString LHRootChangeJournal()
{
    return QStringLiteral("etc/norba/change.journal");
}

bool LHRootChangeNeedsRecovery()
{
    // A journal's name that is a link, even one to nothing, is for the recovery to set aside.
    const QFileInfo journal(LHPaths::root(LHRootChangeJournal()));
    if (journal.exists() || journal.isSymLink())
        return true;
    // The scratch list holds "pid path" lines; a path still there was left by a run that ended.
    // Only a regular file is read: a link or a FIFO at its name is for the scripts to remove.
    const QString listPath = LHPaths::root(QStringLiteral("etc/norba/change.scratch"));
    const QFileInfo listInfo(listPath);
    QFile list(listPath);
    if (listInfo.isSymLink() || !listInfo.isFile() || !list.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : list.readAll().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && QFileInfo::exists(QFile::decodeName(line.mid(space + 1))))
            return true;
    }
    return false;
}

QString LHRootChangePrologue()
{
    // The Perl helpers reach perl as one quoted word each: whatever they hold, the shell reads none of it.
    return LHFillScript(LHScriptResource(QStringLiteral("apache/LHRootChange.sh")),
                        {{QStringLiteral("READ_FILE_PL"), LHShellQuote(LHScriptResource(QStringLiteral("apache/LHReadFile.pl")))},
                         {QStringLiteral("PUT_BACK_PL"), LHShellQuote(LHScriptResource(QStringLiteral("apache/LHPutBack.pl")))},
                         {QStringLiteral("TARGET_PATTERNS"), targetPatterns()}},
                        {{QStringLiteral("PROBE_FUNCTIONS"), LHApacheProbeFunctions()}});
}

QString LHRootChangeRecoveryScript()
{
    QString s;
    s += QStringLiteral("#!/bin/sh\nset -u\n\n");
    s += QStringLiteral("R=") + LHShellQuote(LHPaths::installRoot()) + QStringLiteral("\n");
    s += QStringLiteral("CTL=") + LHShellQuote(LHPaths::controlScript()) + QStringLiteral("\n");
    s += QStringLiteral("HTTPD=\"$R/etc/httpd.conf\"\n\n");
    s += LHRootChangePrologue();
    s += QStringLiteral("[ \"$RECOVERED\" = 1 ] || echo NORBA_NOTHING_TO_RECOVER\nexit 0\n");
    return s;
}
