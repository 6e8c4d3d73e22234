#pragma once

#include "platform/LHAlertContent.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <QByteArray>
#include <QMap>

#include <deque>
#include <functional>

class LHService;
class LHServiceMonitor;
class LHVirtualHost;

// What the About panel shows.
struct LHAboutInfo {
    QString applicationName;
    QString version;
    QStringList credits;  // lines, shown centred
};

// The questions the command object asks of parts above it (updates, windows, the desktop). The
// application fills them at start-up; tests fill them with fakes. An empty slot means "none there".
struct LHActionsHooks {
    std::function<bool(const QString& word)> actionStartsServices;
    std::function<bool()> refuseStartIfInterrupted;
    std::function<bool()> updateOperationInProgress;
    std::function<void(const QVariantList& chain)> presentUpdateChain;
    std::function<void()> checkForUpdatesNow;
    LHModalAlertRunner runModalAlert;
    std::function<void(const LHAboutInfo&)> showAboutPanel;
    std::function<void()> activateApplication;
    std::function<bool(const QUrl&)> openUrl;
    std::function<bool(const QString& path)> openFolder;
    std::function<bool(const QString& path)> revealFile;
    std::function<bool(const QString& commandLine)> runInTerminal;
};

// The command object of the whole program: every user command that acts on the stack goes through
// it, and every user message goes out through its message channel. Main thread only.
class LHActions : public QObject {
public:
    static LHActions& shared();

    LHActionsHooks& hooks() { return m_hooks; }
    // The monitor whose services the commands act on (the shared one unless a test sets another).
    void setMonitor(LHServiceMonitor* monitor) { m_monitor = monitor; }
    LHServiceMonitor& monitor();

    void performAction(const QString& word, const QList<LHService*>& services, const QString& progressMessage);
    static QString firstMeaningfulLine(const QString& output);

    void toggleService(LHService* service);
    void reloadService(LHService* service);
    void startAll();
    void stopAll();
    void restartAll();

    void openDashboard();
    void openPhpMyAdmin();
    void openURLString(const QString& address);
    void openHtdocs();
    void openVirtualHost(const LHVirtualHost* host);
    void openNorbaFolder();
    void revealFile(const QString& path);

    void enableSSL();
    void disableSSL();
    void confirmThenRun(const QString& word, const QString& message, const QString& progressMessage);
    void runSecurityCheck();
    void runBackup();
    void runInTerminal(const QString& word);

    LHAboutInfo aboutInfo() const;
    void showAbout();
    void checkForUpdates();
    // False for the check-for-updates command while an update operation runs.
    bool validateCheckForUpdates() const;
    // The download page comes from an unsigned file on the server: only an https address with a
    // host is opened.
    static bool isOpenableDownloadPage(const QUrl& page);

    // Whole-file replacement of configuration files (only those of LHInstallableConfiguration()),
    // staged, verified, installed with a proven restart or rolled back. The completion runs once,
    // on the main thread, with true when the new files are installed and Apache runs them.
    void replaceConfigurationWith(const QMap<QString, QByteArray>& contents, const QString& progress,
                                  const QString& success, std::function<void(bool)> completion);
    // The same; the success text (and whether it is a warning) is asked after a proven restart.
    void replaceConfigurationWithProvider(const QMap<QString, QByteArray>& contents, const QString& progress,
                                          std::function<QString(bool& warning)> successProvider,
                                          std::function<void(bool)> completion);
    // Puts back a configuration change that was cut short (its journal is still there) and restarts
    // Apache on the previous files, telling the user in one message; also removes staging folders a
    // killed NORBA left. The completion (optional) gets true when a change was put back.
    void recoverInterruptedConfigurationChange(std::function<void(bool)> completion = {});
    // Root changes of the configuration run one at a time, in the order asked: overlapping ones
    // could restore each other's backups. `change` calls `finished` exactly once when it has ended.
    void runConfigurationChange(std::function<void(std::function<void()> finished)> change);

    // A PHP-version choice is under way: core-package installs and removals wait.
    static bool phpChoiceInProgress();

    // Project names, folders, log names and ports. Synchronous on the caller's thread; the port
    // operations block for probes of 127.0.0.1. Validations answer a null text when usable, else
    // the localized problem.
    static QString projectFolderForName(const QString& name);
    static QString logNameForProjectName(const QString& name);
    // `busy` answers true for a port in use. Null texts count as empty.
    static int suggestedPortForHttpd(const QString& httpd, const QString& vhosts,
                                     const std::function<bool(int port)>& busy);
    static int suggestedPort();
    static QString validationErrorForExistingFolder(const QString& folder);
    static QString validationErrorForProjectName(const QString& name);
    static QString validationErrorForPort(int port);
    // Tests: replace the connect probe of 127.0.0.1 behind the port operations; empty restores it.
    static void setPortProbeForTesting(std::function<bool(int port, double timeoutSeconds)> probe);

    void postMessage(const QString& message, bool isError, bool isWarning = false);
    void postBackgroundMessage(const QString& message, bool isError, bool isWarning);

    QObject* presentingWindow() const { return m_presentingWindow; }
    void setPresentingWindow(QObject* window) { m_presentingWindow = window; }

private:
    LHActions();
    bool refusedByGuard(const QString& word);
    void answerUpdateCheck(const QVariantMap& info);
    void post(const QString& message, bool isError, bool isWarning, bool background);

    void startNextConfigurationChange();
    void runReplacement(const QMap<QString, QByteArray>& contents, const QString& progress,
                        const std::function<QString(bool&)>& successProvider,
                        const std::function<void(bool)>& completion, std::function<void()> finished);

    LHActionsHooks m_hooks;
    std::deque<std::function<void(std::function<void()>)>> m_configurationChanges;
    bool m_configurationChangeRunning = false;
    LHServiceMonitor* m_monitor = nullptr;
    QPointer<QObject> m_presentingWindow;  // the main window registers itself here
};

// "Release March 2026" from "2026-03-..." (yyyy-MM-dd); empty for a missing or malformed date.
QString LHReleaseLine(const QString& date);
