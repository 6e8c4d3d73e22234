#pragma once

#include "stack/php/LHPhpVersion.h"

#include <QString>
#include <QUrl>

#include <functional>

class LHVirtualHost;

// The operations of the command object that the projects section, its rows and the project wizard
// call. The real ones are the shared command object's; tests and the gallery put fakes in their
// place. Main thread only; every completion runs on the main thread.
struct LHProjectOperations {
    // installed: the virtual host is in place and Apache was restarted with it; settled: nothing
    // remains to be shown.
    using CreationCompletion = std::function<void(bool installed, bool settled)>;
    using AssignCompletion = std::function<void(bool installed, bool settled, const QString& message)>;

    std::function<void(const QString& name, const QString& summary, const QString& repository, int port,
                       const LHPhpVersionPtr& php, const QString& database, CreationCompletion completion)>
        createProject;
    std::function<void(int port, const QString& folder, AssignCompletion completion)> assignPort;
    // A null version is the built-in PHP.
    std::function<void(const LHPhpVersionPtr& php, const LHVirtualHost& host)> setPhpVersion;
    // The completion may come on any thread.
    std::function<void(const LHVirtualHost& host, std::function<void(bool closed)> completion)> closePort;
    // Whether the host's folder exists, and whether it joins the folders without a port once closed.
    std::function<void(const LHVirtualHost& host, bool* exists, bool* returnsToFolders)> closePortFolder;
    std::function<QString(const LHVirtualHost& host)> closePortName;
    std::function<void(const LHVirtualHost& host)> openVirtualHost;
    std::function<void(const QString& path)> revealFile;
    std::function<void(const QUrl& url)> openUrl;

    // Whether PHP choices must wait (a core package being installed or removed, a busy PHP versions
    // window).
    std::function<bool()> phpChoiceBlocked;

    // The current operations, every slot filled: replaced slots first, the command object's otherwise.
    static LHProjectOperations current();
    // Tests and the gallery; an empty struct restores the command object's operations.
    static void setForTesting(const LHProjectOperations& operations);
};
