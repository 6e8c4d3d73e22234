/*
 * Loads the restart block and the probe functions from built-in script files; the restart block
 * fills PORT as a word and ROLLBACK as whole lines.
 */
#include "stack/apache/LHRestartBlock.h"

#include "stack/apache/LHScriptText.h"

QString LHApacheProbeFunctions()
{
    return LHScriptResource(QStringLiteral("apache/LHRestartProbe.sh"));
}

QString LHApacheRestartBlock(long port, const QString& rollback)
{
    return LHFillScript(LHScriptResource(QStringLiteral("apache/LHRestartBlock.sh")), {{QStringLiteral("PORT"), QString::number(port)}},
                        {{QStringLiteral("ROLLBACK"), rollback}});
}
