#pragma once

#include "foundation/LHTaskRunner.h"
#include "platform/LHAlertContent.h"

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class LHButton;
class LHTextLabel;
class QLabel;

class QVBoxLayout;
class QWidget;

// What the setup wizard reads and changes outside itself; `real()` reaches the program's own
// objects, tests fill fakes. Every member is called on the main thread.
struct LHSetupServices {
    std::function<bool()> databaseReachable;
    std::function<bool()> databaseNeedsPassword;
    // Runs on the blocking-work pool: null on success, else a text that describes the failure.
    std::function<QString(const QString& password)> setRootPassword;
    std::function<int(QString* unreadableFile)> currentExposure;
    std::function<void(int scope, std::function<void(bool)> completion)> applyExposure;
    std::function<QString()> localAddress;  // null when none
    std::function<bool(const QString& address)> addressIsPrivate;
    std::function<QString()> localHostname;
    std::function<bool()> stackIsQuarantined;
    std::function<QString()> installRoot;
    std::function<QString()> hostsPath;
    // Runs a shell command line as root; the completion runs on the main thread.
    std::function<void(const QString& command, LHTaskCompletion completion)> runPrivileged;
    // Whether runPrivileged runs commands directly as root, with no password asked.
    std::function<bool()> runsAsRoot;
    std::function<bool()> automaticUpdates;
    std::function<void(bool)> setAutomaticUpdates;
    std::function<int(const LHAlertContent&)> runModal;
    // Starts a new instance and quits (the guarded relaunch).
    std::function<void()> relaunch;

    static LHSetupServices real();
};

// The first-run window: language, appearance, MySQL root password, network exposure, automatic
// updates and a summary, whose last button applies the choices (LHSetupApply.cpp). At most one
// is open; it is not a shared singleton. Main thread only.
class LHSetupWizard : public QObject {
public:
    static constexpr qint64 kLastStep = 5;

    // Setup counts as done: "SetupCompleted", the host name "virtualhost", no quarantine.
    static bool hasRun();
    // The stack folder carries the quarantine attribute.
    static bool stackIsQuarantined();
    static bool stackIsQuarantined(const QString& root);
    static void presentIfNeeded();
    static void present();
    static bool isOpen();
    static LHSetupWizard* openWizard();

    // Decision rules.
    static QString exposureNoteForInitialScope(int scope, const QString& unreadableFile);
    static qint64 exposureActionForInitialScope(int initial, int chosen, bool touched);
    static bool willAskAdminPasswordForAction(qint64 action, bool hostnameResolves, bool quarantined);
    static int summaryScopeForAction(qint64 action, int initial, int chosen);
    static QString problemsTextFor(const QStringList& problems);
    // The root command lines of the host-name and quarantine steps.
    static QString hostnameCommandLine(const QString& hostsPath);
    static QString quarantineCommandLine(const QString& root);

    // The services in use by wizards made from now on (tests); empty members fall back to the real.
    static void setServicesForTesting(std::optional<LHSetupServices> services);

    explicit LHSetupWizard(LHSetupServices services = LHSetupServices::real());
    ~LHSetupWizard() override;

    QWidget* window() const { return m_window; }
    qint64 step() const { return m_step; }
    QString language() const { return m_language; }
    QString initialLanguage() const { return m_initialLanguage; }
    qint64 theme() const { return m_theme; }
    std::optional<QString> mysqlPassword() const { return m_mysqlPassword; }
    int exposure() const { return m_exposure; }
    int initialExposure() const { return m_initialExposure; }
    bool exposureTouched() const { return m_exposureTouched; }
    bool checkUpdates() const { return m_checkUpdates; }
    QStringList problems() const { return m_problems; }
    QLabel* statusLabel() const { return m_statusLabel; }
    LHTextLabel* counter() const { return m_counter; }
    LHButton* backButton() const { return m_backButton; }
    LHButton* nextButton() const { return m_nextButton; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QWidget* stage() const { return m_stage; }
    // The summary's lines, as shown on the last step.
    QString summaryText() const;

    // The language found when the wizard opens.
    static QString currentLanguageCode();

    // Control actions (public so that tests drive them as a click would).
    void languageChanged(int index);
    void themeChanged(int segment);
    void exposureChanged(int tag);
    void updatesChanged(int tag);
    void goBack();
    void goNext();
    void showStep();

    // The apply chain (LHSetupApply.cpp).
    void apply();
    void applyPasswordThen(std::function<void()> next);
    void applyExposureThen(std::function<void()> next);
    void applyHostnameThen(std::function<void()> next);
    void clearQuarantineThen(std::function<void()> next);
    void finishAndRelaunch(bool languageChanged);
    // Whether the chain is running or has ended.
    bool applying() const { return m_applying; }
    bool finished() const { return m_finished; }

    // The window closes: setup counts as completed and the wizard ends.
    void windowWillClose();

private:
    void buildChrome();
    QLabel* title(const QString& text);
    QLabel* body(const QString& text);
    QLabel* note(const QString& text);
    QVBoxLayout* page();
    void install(QVBoxLayout* page);
    void commitCurrentStep();
    void buildLanguage(QVBoxLayout* page);
    void buildTheme(QVBoxLayout* page);
    void buildPassword(QVBoxLayout* page);
    void buildNetwork(QVBoxLayout* page);
    void buildUpdates(QVBoxLayout* page);
    void buildFinish(QVBoxLayout* page);
    void showStatus(const QString& text, bool failure);
    // One root command line of the chain: its progress, then its done or failed text.
    void runRootStep(const QString& line, const char* applying, const char* done, const char* failed,
                     std::function<void()> next);
    void closeWindow();

    LHSetupServices m_services;
    QPointer<QWidget> m_window;
    qint64 m_step = 0;
    QWidget* m_stage = nullptr;
    QWidget* m_page = nullptr;
    LHTextLabel* m_counter = nullptr;
    LHButton* m_backButton = nullptr;
    LHButton* m_nextButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    QStringList m_problems;
    QString m_language;
    qint64 m_theme = 1;
    std::optional<QString> m_mysqlPassword;
    int m_exposure = 1;
    bool m_checkUpdates = true;
    QString m_initialLanguage;
    int m_initialExposure = 1;
    QString m_initialUnreadableFile;
    bool m_exposureTouched = false;
    QPointer<QLineEdit> m_passwordField;
    bool m_applying = false;
    bool m_finished = false;
    bool m_closing = false;
    bool m_selfOwned = false;  // made by present(): it releases itself when it ends
};
