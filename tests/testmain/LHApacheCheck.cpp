/*
 * Checks Apache configurations with the apache2 binary at its Debian paths. runCheck runs apache2
 * -t on a server root and main file; syntaxError reads its verdict, while directiveArguments,
 * listenArguments and virtualHostPorts parse the dumps Apache prints under the DUMP_CONFIG and
 * DUMP_VHOSTS defines. listeningWhenStarted really starts Apache inside a network namespace of its
 * own, reads the kernel's TCP tables once Apache has written its process file, and stops it again;
 * listeningSockets turns those tables into sorted "address:port" strings. unavailableReason and
 * startUnavailableReason name what the machine lacks for each kind of check, and are empty when
 * nothing is missing.
 */
#include "testmain/LHApacheCheck.h"

#include "platform/LHSpawn.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

#include <unistd.h>

namespace {

// Fixed Debian paths; unavailableReason and startUnavailableReason report when any is missing.
const QString kApache = QStringLiteral("/usr/sbin/apache2");
const QString kPrefork = QStringLiteral("/usr/lib/apache2/modules/mod_mpm_prefork.so");
const QString kInfo = QStringLiteral("/usr/lib/apache2/modules/mod_info.so");
const QString kUnshare = QStringLiteral("/usr/bin/unshare");

// apache2 -t on the configuration, with -D for each define and then more arguments.
LHSpawnResult runCheck(const QString& serverRoot, const QString& mainFile, const QStringList& defines,
                       const QStringList& more = {})
{
    LHSpawnRequest request;
    request.program = kApache;
    // -t only tests the configuration; -d sets the server root and -f the main file, and defines
    // and extra arguments follow.
    request.arguments = {QStringLiteral("-t"), QStringLiteral("-d"), serverRoot, QStringLiteral("-f"), mainFile};
    for (const QString& define : defines)
        request.arguments << QStringLiteral("-D") << define;
    request.arguments += more;
    // Apache looks up every address it does not read as a number; a slow name server must not
    // make the check slow.
    request.environment = LHCurrentEnvironment() << QStringLiteral("RES_OPTIONS=timeout:1 attempts:1");
    // Empty input, and a two-minute limit on the whole run.
    request.input = QByteArray();
    request.timeoutSeconds = 120;
    return LHSpawnAndWait(request);
}

// runCheck's output, or std::nullopt with `error` set when Apache refuses the configuration (it
// then ends with a failure status).
std::optional<QString> checked(const QString& serverRoot, const QString& mainFile, const QStringList& defines,
                               const QStringList& more, QString* error)
{
    const LHSpawnResult ran = runCheck(serverRoot, mainFile, defines, more);
    const QString output = QString::fromUtf8(ran.output);
    // Success needs all three: launched, status 0 and not timed out.
    if (ran.launched && ran.status == 0 && !ran.timedOut)
        return output;  // a dump of virtual hosts ends without "Syntax OK"
    if (error)
        *error = ran.launched ? output.trimmed() : QStringLiteral("apache2 did not start");
    return std::nullopt;
}

// The first word of a directive's arguments as the dump writes them, without its quotes.
QString firstArgument(QStringView args)
{
    args = args.trimmed();
    if (!args.isEmpty() && (args.front() == u'"' || args.front() == u'\'')) {
        const qsizetype close = args.indexOf(args.front(), 1);
        return args.mid(1, close < 0 ? -1 : close - 1).toString();
    }
    qsizetype end = 0;
    while (end < args.size() && !args[end].isSpace())
        ++end;
    return args.left(end).toString();
}

// The first executable among the usual locations; empty when there is none.
QString ipProgram()
{
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    }
    return {};
}

// The listening sockets of /proc/net/tcp and tcp6 as "address:port".
QStringList listeningSockets(const QString& table)
{
    QStringList sockets;
    for (const QString& line : table.split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 4 || fields[3] != QLatin1String("0A"))
            continue;  // a header, or not listening
        const QStringList local = fields[1].split(QLatin1Char(':'));
        if (local.size() != 2)
            continue;
        const QString hex = local[0];
        const int port = local[1].toInt(nullptr, 16);
        // The kernel writes the address as 32-bit words in the machine's order (little-endian here).
        QList<int> bytes;
        for (qsizetype word = 0; word + 8 <= hex.size(); word += 8) {
            for (int b = 3; b >= 0; --b)
                bytes.append(hex.mid(word + 2 * b, 2).toInt(nullptr, 16));
        }
        QString address;
        // IPv6 addresses become eight hex groups, uncompressed except for the all-zero and
        // loopback forms, in brackets, e.g. "[::]:80".
        if (bytes.size() == 4) {
            address = QStringLiteral("%1.%2.%3.%4")
                          .arg(QString::number(bytes[0]), QString::number(bytes[1]), QString::number(bytes[2]),
                               QString::number(bytes[3]));
        } else if (bytes.size() == 16) {
            QStringList groups;
            for (qsizetype i = 0; i < 16; i += 2)
                groups.append(QString::number(bytes[i] * 256 + bytes[i + 1], 16));
            address = groups.join(QLatin1Char(':'));
            if (address == QLatin1String("0:0:0:0:0:0:0:0"))
                address = QStringLiteral("::");
            else if (address == QLatin1String("0:0:0:0:0:0:0:1"))
                address = QStringLiteral("::1");
            address = QLatin1Char('[') + address + QLatin1Char(']');
        } else {
            continue;
        }
        sockets.append(QStringLiteral("%1:%2").arg(address, QString::number(port)));
    }
    // Sorted, so results can be compared without depending on the tables' order.
    std::sort(sockets.begin(), sockets.end());
    return sockets;
}

}  // namespace

QString LHApacheCheck::unavailableReason()
{
    // The check needs all three files: the binary, the prefork MPM and mod_info.
    for (const QString& path : {kApache, kPrefork, kInfo}) {
        if (!QFileInfo(path).isFile())
            return QStringLiteral("%1 is missing (Debian's apache2 package)").arg(path);
    }
    return {};
}

QString LHApacheCheck::preamble()
{
    // The lines a test configuration can start with: an MPM to load, a ServerName, and the error
    // log and process file sent to /dev/null.
    return QStringLiteral("LoadModule mpm_prefork_module %1\nServerName localhost\nErrorLog /dev/null\n"
                          "PidFile /dev/null\n")
        .arg(kPrefork);
}

// Empty when Apache accepts the file. Otherwise its trimmed output, or the exit status when there
// is no output.
QString LHApacheCheck::syntaxError(const QString& serverRoot, const QString& mainFile, const QStringList& defines)
{
    const LHSpawnResult ran = runCheck(serverRoot, mainFile, defines);
    if (!ran.launched)
        return QStringLiteral("apache2 did not start");
    const QString output = QString::fromUtf8(ran.output).trimmed();
    // Status 0 alone is not enough; the output must also end with "Syntax OK".
    if (ran.status == 0 && output.endsWith(QLatin1String("Syntax OK")))
        return {};
    return output.isEmpty() ? QStringLiteral("apache2 -t failed with status %1").arg(ran.status) : output;
}

std::optional<QStringList> LHApacheCheck::directiveArguments(const QString& serverRoot, const QString& mainFile,
                                                            const QString& directive, QString* error,
                                                            const QStringList& defines)
{
    // -C loads mod_info before the configuration is read, and the DUMP_CONFIG define has it print
    // the configuration as parsed.
    const QStringList more{QStringLiteral("-C"), QStringLiteral("LoadModule info_module %1").arg(kInfo),
                           QStringLiteral("-D"), QStringLiteral("DUMP_CONFIG")};
    const std::optional<QString> dump = checked(serverRoot, mainFile, defines, more, error);
    if (!dump)
        return std::nullopt;
    // The dump writes each directive as Apache read it: its name as Apache spells it, then its
    // arguments as they stood after the name.
    const QRegularExpression line(QStringLiteral("^[ \\t]*%1[ \\t]+(.*)$").arg(QRegularExpression::escape(directive)),
                                  QRegularExpression::MultilineOption);
    QStringList arguments;
    QRegularExpressionMatchIterator it = line.globalMatch(*dump);
    while (it.hasNext())
        arguments.append(firstArgument(it.next().capturedView(1)));
    return arguments;
}

std::optional<QStringList> LHApacheCheck::listenArguments(const QString& serverRoot, const QString& mainFile,
                                                         QString* error, const QStringList& defines)
{
    return directiveArguments(serverRoot, mainFile, QStringLiteral("Listen"), error, defines);
}

std::optional<QList<int>> LHApacheCheck::virtualHostPorts(const QString& serverRoot, const QString& mainFile, QString* error)
{
    const std::optional<QString> dump =
        checked(serverRoot, mainFile, {QStringLiteral("DUMP_VHOSTS")}, {}, error);
    if (!dump)
        return std::nullopt;
    // "*:8080   name (file:line)", "*:8080   is a NameVirtualHost" and "port 8080 namevhost name".
    static const QRegularExpression address(QStringLiteral("^(?:\\S+:([0-9]+)[ \\t]|[ \\t]+port ([0-9]+) namevhost )"),
                                            QRegularExpression::MultilineOption);
    QList<int> ports;
    QRegularExpressionMatchIterator it = address.globalMatch(*dump);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const int port = (match.hasCaptured(1) ? match.captured(1) : match.captured(2)).toInt();
        // Duplicate ports are kept only once, and the list is sorted afterwards.
        if (!ports.contains(port))
            ports.append(port);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

QString LHApacheCheck::startUnavailableReason()
{
    // The first missing requirement wins: the files, then root, then unshare, then ip.
    if (const QString why = unavailableReason(); !why.isEmpty())
        return why;
    if (::geteuid() != 0)
        return QStringLiteral("starting Apache in a network namespace of its own needs root");
    if (!QFileInfo(kUnshare).isExecutable())
        return QStringLiteral("%1 is missing (util-linux)").arg(kUnshare);
    if (ipProgram().isEmpty())
        return QStringLiteral("ip is missing (iproute2)");
    return {};
}

std::optional<QStringList> LHApacheCheck::listeningWhenStarted(const QString& serverRoot, const QString& mainFile,
                                                                QString* error)
{
    const auto fail = [&](const QString& why) -> std::optional<QStringList> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The folder for the process file and error log is removed when the function returns.
    QTemporaryDir run;
    if (!run.isValid())
        return fail(QStringLiteral("no temporary folder"));
    // In the namespace: the loopback interface up, Apache started with its process file, error log
    // and users of its own, the kernel's socket tables read once it wrote its process file (it does
    // so after opening its listeners), and Apache stopped; whatever happens, nothing is left running.
    const QString script = QStringLiteral(
        "set -u\n"
        "pidfile=\"$3/httpd.pid\"\n"
        "stop() { [ -s \"$pidfile\" ] && kill -TERM \"$(cat \"$pidfile\")\" 2>/dev/null; }\n"
        "trap stop EXIT\n"
        "\"$4\" link set lo up || exit 90\n"
        "\"$5\" -d \"$1\" -f \"$2\" -c \"PidFile $pidfile\" -c \"ErrorLog $3/error.log\" -c 'User nobody' "
        "-c 'Group nogroup' -k start || { cat \"$3/error.log\" 2>/dev/null; exit 91; }\n"
        "tries=0\n"
        "until [ -s \"$pidfile\" ]; do\n"
        "  tries=$((tries + 1)); [ $tries -gt 2400 ] && { echo 'Apache wrote no process file'; cat \"$3/error.log\"; exit 92; }\n"
        "  sleep 0.05\n"
        "done\n"
        "echo '--- sockets'\n"
        "cat /proc/net/tcp /proc/net/tcp6\n"
        "pid=$(cat \"$pidfile\")\n"
        "kill -TERM \"$pid\"\n"
        "tries=0\n"
        "while kill -0 \"$pid\" 2>/dev/null; do\n"
        "  tries=$((tries + 1)); [ $tries -gt 2400 ] && { kill -KILL \"$pid\"; break; }\n"
        "  sleep 0.05\n"
        "done\n");
    LHSpawnRequest request;
    request.program = kUnshare;
    // unshare -n gives a fresh network namespace; "sh" becomes $0, so the positional arguments
    // start at the server root.
    request.arguments = {QStringLiteral("-n"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                         QStringLiteral("sh"), serverRoot, mainFile, run.path(), ipProgram(), kApache};
    request.input = QByteArray();
    request.timeoutSeconds = 300;
    const LHSpawnResult ran = LHSpawnAndWait(request);
    const QString output = QString::fromUtf8(ran.output);
    if (!ran.launched)
        return fail(QStringLiteral("unshare did not start"));
    // The socket tables follow the marker. The marker line and the table headers fail the field
    // checks in listeningSockets and are skipped.
    const qsizetype marker = output.indexOf(QLatin1String("--- sockets\n"));
    if (ran.status != 0 || marker < 0)
        return fail(QStringLiteral("status %1: %2").arg(QString::number(ran.status), output.trimmed()));
    return listeningSockets(output.mid(marker));
}
