#pragma once

#include "foundation/LHErrorQueue.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>

class LHAlertRunner;
struct LHNotification;
class QMessageBox;
class QWidget;

// Turns user messages that are errors into alerts, one at a time: a sheet on the main window when
// that window is on screen, else a modal alert. Errors arriving meanwhile wait in the queue.
// Everything runs on the main thread.
class LHErrorPresenter : public QObject {
public:
    // Answers the application's main window (may be null); the application fills it at start-up.
    using MainWindowProvider = std::function<QWidget*()>;

    LHErrorPresenter();
    ~LHErrorPresenter() override;

    static LHErrorPresenter& shared();
    // While a window reports errors inline, nothing is queued; calls must be balanced.
    static void beginInlineErrors();
    static void endInlineErrors();

    // The error alert for a message: warning style, the error title, the message as plain text,
    // one OK button. The caller owns it.
    static QMessageBox* makeAlert(const QString& message);

    void setMainWindowProvider(MainWindowProvider provider) { m_mainWindow = std::move(provider); }
    void setAlertRunner(std::shared_ptr<LHAlertRunner> runner);

    // Observes LHActionMessageNotification from any sender; later calls do nothing.
    void install();
    void actionDidReport(const LHNotification& notification);
    void receive(const QVariantMap& userInfo);
    void schedule(const QString& message);
    void dismissedToken(quint64 token);
    // Frees the queue when the sheet on screen disappeared without its completion.
    void forgetVanishedAlert();
    void show(const QString& message);

    LHErrorQueue& queue() { return m_queue; }
    bool installed() const { return m_installed; }
    QMessageBox* alert() const;
    QWidget* host() const;
    bool scheduled() const { return m_scheduled; }

private:
    void forgetAlert();

    bool m_installed = false;
    bool m_scheduled = false;
    LHErrorQueue m_queue;
    bool m_hasAlert = false;
    QPointer<QMessageBox> m_alert;
    QPointer<QWidget> m_host;
    MainWindowProvider m_mainWindow;
    std::shared_ptr<LHAlertRunner> m_runner;
};
