#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One Listen directive, described so that it can be written back in its own layout.
struct LHListenLine {
    QString indent;  // the white space before the word Listen
    QString first;   // the first argument: address:port or a bare port
    QString suffix;  // everything after the first argument, from the blank that ends it
    bool crlf = false;
    bool atEnd = false;  // continued with a backslash onto the file's final, empty line

    bool operator==(const LHListenLine&) const = default;
};

struct LHLogicalLine;

// The Listen directive of a logical line, or std::nullopt.
std::optional<LHListenLine> LHListenOf(const LHLogicalLine& line, const QStringList& physicalLines);

// Whether the stack's web server listens on the loopback interface only or on the network, read
// from the Listen directives of the three Apache files that can hold them.
class LHExposure {
public:
    enum Scope {
        Mixed = 0,
        ThisMac = 1,
        Network = 2,
        Internet = 3,    // a name only: never computed, never applied
        Unreadable = 4,
    };

    LHExposure() = delete;

    static QStringList configurationFiles();
    // [path, text] of the configuration files that exist; std::nullopt when one is unreadable,
    // with its path and whether it could not even be opened. Both places may be null.
    static std::optional<QList<QPair<QString, QString>>> readConfigurations(QString* unreadable, bool* notOpened);
    static QString unreadableConfigurationFile();
    // [address, port text] per Listen directive; a bare port has an empty address.
    static QList<QPair<QString, QString>> listenLinesIn(const QString& text);
    static QList<int> listenedPorts();
    static int currentScope();
    static int currentScope(QString* unreadableFile);
    static bool hasStrayControl(const QString& text);
    static bool hasOpaqueDirective(const QString& text);
    static bool cannotRead(const QString& text);
    static int scopeOfConfigurations(const QStringList& texts);
    static QString listenDirectiveForPort(int port, int scope);
    // Every Listen directive rewritten for scope 1 or 2; std::nullopt when nothing changes, the
    // scope cannot be applied or the text is not fully understood.
    // A Listen that would repeat a listener an earlier one opens is left out: Apache refuses a
    // second listener on the same address and port.
    static std::optional<QString> rewrite(const QString& text, int toScope);
    // The same for the configuration files as read ([path, text]), taken in the order Apache reads
    // them: a listener opened by an earlier file is not repeated by a later one that is read with
    // it. The new texts of the files that change; none at all for a scope other than 1 or 2 or when
    // a text is not fully understood.
    static QMap<QString, QString> rewriteConfigurations(const QList<QPair<QString, QString>>& files, int toScope);
    static QString nameForScope(int scope);

    // Rewrites the Listen directives for scope 1 or 2 and installs the changed files through the
    // command object's staged writer (backup, syntax test, proven restart, rollback). Main thread;
    // the completion runs there exactly once. Defined with the actions that drive the command object
    // (stack/actions/LHExposureApply.cpp).
    static void applyScope(int scope, std::function<void(bool)> completion);
};
