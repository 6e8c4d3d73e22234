#pragma once

#include <QString>
#include <QStringList>

// Debian's Apache reading a configuration without starting (apache2 -t): the judge of what the
// readers and rewriters of Apache's files must accept. Needs no root and no free port.
namespace LHApacheCheck {

// Why the check cannot run here (no apache2, no prefork module); empty when it can.
QString unavailableReason();

// The lines a main file starts with so that apache2 -t reads it: the prefork module, a server
// name, and the error log and process file outside any stack.
QString preamble();

// Apache's complaint about the main file read with the server root and the defines ("SSL" for
// -D SSL); the empty text when it reads the configuration.
QString syntaxError(const QString& serverRoot, const QString& mainFile, const QStringList& defines = {});

}  // namespace LHApacheCheck
