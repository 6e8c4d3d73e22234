/*
 * Turns error notifications into alerts shown one at a time, with later errors waiting in the
 * queue. install subscribes actionDidReport, which hops onto the presenter's thread. receive hands
 * each presentable error to the queue and posts show for any message the queue hands back. show
 * builds the alert and runs it as a sheet on the main window when that window is on screen, else
 * modally. Each alert's completion reaches dismissedToken with the queue token captured for it,
 * which frees the alert and schedules the next message.
 */
#include "foundation/ui/LHErrorPresenter.h"

#include "foundation/ui/LHAlerts.h"

#include "foundation/ui/LHAlertRunner.h"
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {


// Whether a window-modal dialog is up on the window (its attached sheet).
bool hasAttachedSheet(QWidget* window)
{
    // Only the window's direct child dialogs count, and only one that is visible and window-modal.
    const auto dialogs = window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
    for (QDialog* dialog : dialogs) {
        if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            return true;
    }
    return false;
}

bool isOnScreen(QWidget* window)
{
    return window && window->isVisible() && !window->isMinimized();
}

}  // namespace

LHErrorPresenter::LHErrorPresenter()
    : m_runner(std::make_shared<LHQtAlertRunner>())
{
}

LHErrorPresenter::~LHErrorPresenter()
{
    if (m_alert)
        m_alert->deleteLater();
}

LHErrorPresenter& LHErrorPresenter::shared()
{
    // Lives for the whole run.
    static LHErrorPresenter* instance = [] {
        auto* presenter = new LHErrorPresenter;
        if (auto* app = QCoreApplication::instance(); app && presenter->thread() != app->thread())
            presenter->moveToThread(app->thread());
        return presenter;
    }();
    return *instance;
}

void LHErrorPresenter::beginInlineErrors()
{
    shared().queue().beginInline();
}

void LHErrorPresenter::endInlineErrors()
{
    shared().queue().endInline();
}

QMessageBox* LHErrorPresenter::makeAlert(const QString& message)
{
    LHAlertContent content;
    content.style = LHAlertContent::Style::Warning;
    content.title = LHLocalized(QStringLiteral("alert.error.title"));
    content.informativeText = message;
    return LHAlerts::make(content);
}

QMessageBox* LHErrorPresenter::alert() const
{
    return m_alert.data();
}

QWidget* LHErrorPresenter::host() const
{
    return m_host.data();
}

void LHErrorPresenter::setAlertRunner(std::shared_ptr<LHAlertRunner> runner)
{
    // A null runner brings back the default, so m_runner is never null when show calls it.
    m_runner = runner ? std::move(runner) : std::make_shared<LHQtAlertRunner>();
}

void LHErrorPresenter::install()
{
    // A second registration would deliver every notification twice.
    if (m_installed)
        return;
    m_installed = true;
    LHNotificationCenter::shared().addObserver(LHActionMessageNotification, nullptr, this,
                                               [this](const LHNotification& note) { actionDidReport(note); });
}

void LHErrorPresenter::actionDidReport(const LHNotification& notification)
{
    if (LHDispatch::isMainThread()) {
        receive(notification.userInfo);
        return;
    }
    // The user info is copied into the call, so the notification need not outlive it.
    QMetaObject::invokeMethod(this, [this, info = notification.userInfo] { receive(info); }, Qt::QueuedConnection);
}

void LHErrorPresenter::receive(const QVariantMap& userInfo)
{
    if (!LHErrorQueue::userInfoIsPresentableError(userInfo))
        return;
    // A stuck current alert is released first, or the queue would hold every new error behind it.
    forgetVanishedAlert();
    if (const auto message = m_queue.submitUserInfo(userInfo))
        schedule(*message);
}

void LHErrorPresenter::schedule(const QString& message)
{
    // While a show is pending, forgetVanishedAlert must not mistake the not-yet-built alert for
    // one that vanished.
    m_scheduled = true;
    // Posted events run in nested loops too, so the alert appears while a menu or another modal
    // dialog is up.
    QMetaObject::invokeMethod(this, [this, message] { show(message); }, Qt::QueuedConnection);
}

void LHErrorPresenter::forgetAlert()
{
    if (m_alert)
        m_alert->deleteLater();
    m_alert = nullptr;
    m_hasAlert = false;
    m_host = nullptr;
}

void LHErrorPresenter::dismissedToken(quint64 token)
{
    // Token 0 and stale tokens are ignored. If alert 5 closed and alert 6 is up, a late completion
    // for 5 leaves 6 alone.
    if (token == 0 || token != m_queue.currentToken())
        return;
    forgetAlert();
    // The queue hands back the next waiting message, if any, which then gets its own posted show.
    if (const auto next = m_queue.dismissToken(token))
        schedule(*next);
}

void LHErrorPresenter::forgetVanishedAlert()
{
    if (m_queue.current().isNull() || m_scheduled)
        return;
    if (!m_hasAlert)
        return;
    // An alert still on screen has not vanished.
    if (m_alert && m_alert->isVisible())
        return;
    // A window-modal dialog still attached to the host counts as the sheet being up.
    if (m_host && m_host->isVisible() && hasAttachedSheet(m_host))
        return;
    // The alert went away (hidden or destroyed with its window) and its completion will never come.
    dismissedToken(m_queue.currentToken());
}

void LHErrorPresenter::show(const QString& message)
{
    m_scheduled = false;
    // A posted show whose message is no longer current does nothing, but it still clears
    // m_scheduled.
    if (m_queue.current().isNull() || m_queue.current() != message)
        return;
    // The token is taken before running, so the completion dismisses this alert and no later one.
    const quint64 token = m_queue.currentToken();
    if (m_alert)
        m_alert->deleteLater();
    QMessageBox* alert = makeAlert(message);
    m_alert = alert;
    m_hasAlert = true;

    QWidget* window = m_mainWindow ? m_mainWindow() : nullptr;
    const std::shared_ptr<LHAlertRunner> runner = m_runner;
    // The presenter may be gone by the time the modal run returns or the completion fires. The
    // QPointer then skips the call.
    QPointer<LHErrorPresenter> self(this);
    if (!isOnScreen(window)) {
        m_host = nullptr;
        runner->runModal(alert);
        if (self)
            self->dismissedToken(token);
        return;
    }
    m_host = window;
    runner->beginSheet(alert, window, [self, token] {
        if (self)
            self->dismissedToken(token);
    });
}
