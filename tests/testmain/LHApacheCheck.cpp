#include "testmain/LHApacheCheck.h"

#include "platform/LHSpawn.h"

#include <QFileInfo>

namespace {

const QString kApache = QStringLiteral("/usr/sbin/apache2");
const QString kPrefork = QStringLiteral("/usr/lib/apache2/modules/mod_mpm_prefork.so");

}  // namespace

QString LHApacheCheck::unavailableReason()
{
    for (const QString& path : {kApache, kPrefork}) {
        if (!QFileInfo(path).isFile())
            return QStringLiteral("%1 is missing (Debian's apache2 package)").arg(path);
    }
    return {};
}

QString LHApacheCheck::preamble()
{
    return QStringLiteral("LoadModule mpm_prefork_module %1\nServerName localhost\nErrorLog /dev/null\n"
                          "PidFile /dev/null\n")
        .arg(kPrefork);
}

QString LHApacheCheck::syntaxError(const QString& serverRoot, const QString& mainFile, const QStringList& defines)
{
    LHSpawnRequest request;
    request.program = kApache;
    request.arguments = {QStringLiteral("-t"), QStringLiteral("-d"), serverRoot, QStringLiteral("-f"), mainFile};
    for (const QString& define : defines)
        request.arguments << QStringLiteral("-D") << define;
    request.input = QByteArray();
    request.timeoutSeconds = 120;
    const LHSpawnResult ran = LHSpawnAndWait(request);
    if (!ran.launched)
        return QStringLiteral("apache2 did not start");
    const QString output = QString::fromUtf8(ran.output).trimmed();
    if (ran.status == 0 && output.endsWith(QLatin1String("Syntax OK")))
        return {};
    return output.isEmpty() ? QStringLiteral("apache2 -t failed with status %1").arg(ran.status) : output;
}
