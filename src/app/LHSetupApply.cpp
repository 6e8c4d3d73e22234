// The setup wizard's apply chain: the simple choices are stored at once, then the MySQL root
// password, the network exposure, the host name and the quarantine, one after the other; each step
// may be skipped, succeed or fail, and a failure never stops the chain.

#include "app/LHSetupWizard.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "platform/LHDefaults.h"
#include "platform/LHDispatch.h"
#include "platform/LHStrings.h"

#include <QLabel>

#include <memory>

namespace {

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

}  // namespace

void LHSetupWizard::showStatus(const QString& text, bool failure)
{
    QPalette palette = m_statusLabel->palette();
    palette.setColor(QPalette::WindowText, failure ? LHTheme::danger() : LHTheme::textSoft());
    m_statusLabel->setPalette(palette);
    m_statusLabel->setText(text);
}

void LHSetupWizard::apply()
{
    if (m_applying)
        return;
    m_applying = true;
    // The buttons stay disabled; the window's close button stays usable.
    m_backButton->setEnabled(false);
    m_nextButton->setEnabled(false);
    m_backButton->update();
    m_nextButton->update();

    // The simple choices stand whatever the steps below do.
    LHTheme::setPreference(m_theme);
    m_services.setAutomaticUpdates(m_checkUpdates);
    const bool languageChanged = m_language != m_initialLanguage;
    if (languageChanged)
        LHDefaults::standard().setValue(QStringLiteral("AppleLanguages"), QVariantList{m_language});
    LHDefaults::standard().setValue(QStringLiteral("SetupCompleted"), true);
    m_problems.clear();

    applyPasswordThen([this, languageChanged] {
        applyExposureThen([this, languageChanged] {
            applyHostnameThen([this, languageChanged] {
                clearQuarantineThen([this, languageChanged] { finishAndRelaunch(languageChanged); });
            });
        });
    });
}

void LHSetupWizard::applyPasswordThen(std::function<void()> next)
{
    if (!m_mysqlPassword || m_mysqlPassword->isEmpty() || !m_services.databaseReachable()) {
        next();
        return;
    }
    showStatus(L("setup.applying.password"), false);
    // The wizard lives until the chain ends (it is released only then), so `this` stays valid.
    const QString password = *m_mysqlPassword;
    auto setPassword = m_services.setRootPassword;
    LHDispatch::global([this, password, setPassword, next = std::move(next)] {
        const QString failure = setPassword(password);
        LHDispatch::main([this, failure, next] {
            if (!failure.isNull()) {
                const QString text =
                    LHLocalizedFormat(QStringLiteral("setup.failed.password"), {LHLeftToRightText(failure)});
                showStatus(text, true);
                m_problems.append(text);
            }
            next();
        });
    });
}

void LHSetupWizard::applyExposureThen(std::function<void()> next)
{
    const qint64 action = exposureActionForInitialScope(m_initialExposure, m_exposure, m_exposureTouched);
    if (action == 0) {
        next();
        return;
    }
    showStatus(L("exposure.applying"), false);
    m_services.applyExposure(m_exposure, [this, next = std::move(next)](bool ok) {
        // The exposure reports its own error through the command object's message channel.
        if (!ok)
            m_problems.append(L("setup.failed.exposure"));
        next();
    });
}

void LHSetupWizard::runRootStep(const QString& line, const char* applying, const char* done, const char* failed,
                                std::function<void()> next)
{
    showStatus(L(applying), false);
    m_services.runPrivileged(line, [this, done, failed, next = std::move(next)](const LHTaskResult& result) {
        // A dismissed password dialog is a failure too.
        if (result.status == 0 && !result.cancelled) {
            showStatus(L(done), false);
        } else {
            showStatus(L(failed), true);
            m_problems.append(L(failed));
        }
        next();
    });
}

void LHSetupWizard::applyHostnameThen(std::function<void()> next)
{
    if (m_services.localHostname() == QLatin1String("virtualhost")) {
        next();
        return;
    }
    runRootStep(hostnameCommandLine(m_services.hostsPath()), "setup.hostname.applying", "setup.hostname.done",
                "setup.hostname.failed", std::move(next));
}

void LHSetupWizard::clearQuarantineThen(std::function<void()> next)
{
    const QString root = m_services.installRoot();
    if (root.isEmpty() || !m_services.stackIsQuarantined()) {
        next();
        return;
    }
    runRootStep(quarantineCommandLine(root), "setup.quarantine.applying", "setup.quarantine.done",
                "setup.quarantine.failed", std::move(next));
}

void LHSetupWizard::finishAndRelaunch(bool languageChanged)
{
    const QString problems = problemsTextFor(m_problems);
    if (!problems.isNull()) {
        LHAlertContent content;
        content.style = LHAlertContent::Style::Warning;
        content.title = L("setup.problems.title");
        content.informativeText = problems;
        m_services.runModal(content);
    }
    bool relaunch = false;
    if (languageChanged) {
        LHAlertContent content;
        content.style = LHAlertContent::Style::Informational;
        content.title = L("setup.relaunch.title");
        content.informativeText = L("setup.relaunch.body");
        content.buttons = {L("setup.relaunch.now"), L("setup.relaunch.later")};
        relaunch = m_services.runModal(content) == 0;
    }
    m_finished = true;
    if (relaunch) {
        // The window stays open; quitting closes it. A new instance comes whether or not it could
        // be started cleanly: the application quits all the same.
        auto relaunchNow = m_services.relaunch;
        LHDispatch::main([relaunchNow] { relaunchNow(); });
    } else if (!m_closing) {
        closeWindow();
        return;
    }
    // The window was closed while the chain ran: the wizard ends with the chain.
    if (m_closing && m_selfOwned)
        deleteLater();
}
