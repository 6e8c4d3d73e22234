#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Debian's Apache reading a configuration without starting (apache2 -t): the judge of what the
// readers and rewriters of Apache's files must accept. Needs no root and no free port, except for
// starting Apache for real, which happens in a network namespace of its own.
namespace LHApacheCheck {

// Why the check cannot run here (no apache2, no prefork module); empty when it can.
QString unavailableReason();

// The lines a main file starts with so that apache2 -t reads it: the prefork module, a server
// name, and the error log and process file outside any stack.
QString preamble();

// Apache's complaint about the main file read with the server root and the defines ("SSL" for
// -D SSL); the empty text when it reads the configuration.
QString syntaxError(const QString& serverRoot, const QString& mainFile, const QStringList& defines = {});

// The first argument of every directive named `directive` (as Apache spells it) that Apache reads
// in the configuration, without its quotes, in Apache's order (apache2 -t -D DUMP_CONFIG);
// std::nullopt with `error` set when Apache refuses the configuration.
std::optional<QStringList> directiveArguments(const QString& serverRoot, const QString& mainFile, const QString& directive,
                                              QString* error, const QStringList& defines = {});
// The same for the Listen directives.
std::optional<QStringList> listenArguments(const QString& serverRoot, const QString& mainFile, QString* error,
                                           const QStringList& defines = {});

// The ports of the virtual-host addresses Apache serves, ascending and each once (apache2 -t -D
// DUMP_VHOSTS); std::nullopt with `error` set when Apache refuses the configuration.
std::optional<QList<int>> virtualHostPorts(const QString& serverRoot, const QString& mainFile, QString* error);

// Why Apache cannot be started for real in a private network namespace here (that needs root,
// unshare and ip); empty when it can.
QString startUnavailableReason();

// Starts Apache on the configuration in a network namespace of its own (so no port of this machine
// is taken), answers the local addresses of its listening TCP sockets ("127.0.0.1:8080",
// "[::]:8080"), sorted, and stops it; std::nullopt with `error` set when it does not start.
std::optional<QStringList> listeningWhenStarted(const QString& serverRoot, const QString& mainFile, QString* error);

}  // namespace LHApacheCheck
