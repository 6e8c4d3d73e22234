#pragma once

#include "platform/LHAlertSpec.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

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

    void postMessage(const QString& message, bool isError, bool isWarning = false);
    void postBackgroundMessage(const QString& message, bool isError, bool isWarning);

    QObject* presentingWindow() const { return m_presentingWindow; }
    void setPresentingWindow(QObject* window) { m_presentingWindow = window; }

private:
    LHActions();
    bool refusedByGuard(const QString& word);
    void answerUpdateCheck(const QVariantMap& info);
    void post(const QString& message, bool isError, bool isWarning, bool background);

    LHActionsHooks m_hooks;
    LHServiceMonitor* m_monitor = nullptr;
    QPointer<QObject> m_presentingWindow;  // the main window registers itself here
};

// "Release March 2026" from "2026-03-..." (yyyy-MM-dd); empty for a missing or malformed date.
QString LHReleaseLine(const QString& date);
