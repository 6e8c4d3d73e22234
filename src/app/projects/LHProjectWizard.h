#pragma once

#include "stack/php/LHPhpVersion.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class LHButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// The small window in which the user creates a new web project (name, summary, optional git
// repository, port, PHP version, optional empty MySQL database) or gives an existing folder of the
// projects root a port of its own. It checks what was typed, shows each problem in its status line,
// and hands a valid request to the command object; while that runs it shows the command object's
// messages inline instead of as alerts. Only one wizard is open at a time. Main thread only.
class LHProjectWizard : public QDialog {
public:
    static constexpr int kWidth = 440;

    // What the wizard asks of MySQL and the PHP installations, and the root-password prompt; the
    // real ones unless a test replaces them. The database questions run synchronously.
    struct Services {
        std::function<LHPhpVersionList()> availablePhp;
        std::function<bool()> databaseReachable;
        std::function<bool(const QString& name)> databaseExists;
        std::function<bool()> needsPassword;
        std::function<bool(const QString& password)> passwordWorks;
        std::function<void(const QString& password)> storePassword;
        // Runs the prompt; nullopt when cancelled.
        std::function<std::optional<QString>(QWidget* wizard)> askPassword;
        std::function<void()> beep;

        static Services current();
        static void setForTesting(const Services& services);
    };

    // The new-project form, as a sheet on `window` (free-standing without one); an open wizard is
    // brought to the front instead, unchanged.
    static void presentFromWindow(QWidget* window);
    // The existing-folder form for `folder` (empty: the new-project form); same rule.
    static void presentFromWindow(QWidget* window, const QString& folder);
    // The open wizard, or null.
    static LHProjectWizard* openWizard();

    LHProjectWizard(QWidget* parentWindow, const QString& existingFolder);
    ~LHProjectWizard() override;

    QString titleText() const;
    void present();
    // Sizes the window to its form and buttons, no bigger than its screen allows: the form then
    // scrolls and the buttons stay in sight.
    void fitToScreen();
    void dismiss();
    void create();
    void assign();
    void updatePhpChoice();
    void databaseCheckChanged();
    void ensureDatabaseAccess();
    void askForRootPassword();
    void startReportingInline();
    void stopReportingInline();
    void actionDidReport(const QVariantMap& userInfo);
    void showProblem(const QString& text, QWidget* field);

    bool reportingInline() const { return m_reportingInline; }
    const QString& existingFolder() const { return m_existingFolder; }
    QLineEdit* nameField() const { return m_nameField; }
    QLineEdit* summaryField() const { return m_summaryField; }
    QLineEdit* repoField() const { return m_repoField; }
    QComboBox* phpPopup() const { return m_phpPopup; }
    const LHPhpVersionList& phpVersions() const { return m_phpVersions; }
    bool phpVersionsLoaded() const { return m_phpLoaded; }
    QCheckBox* databaseCheck() const { return m_databaseCheck; }
    QLineEdit* databaseField() const { return m_databaseField; }
    QLineEdit* portField() const { return m_portField; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QColor statusColor() const { return m_statusColour; }
    LHButton* createButton() const { return m_createButton; }
    LHButton* cancelButton() const { return m_cancelButton; }
    QWidget* parentWindow() const { return m_parentWindow; }

    // Fills the PHP pop-up with a loaded list (also what the background load hands over).
    void setPhpVersions(const LHPhpVersionList& versions);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildInterface();
    void buildExistingFolderInterface();
    void finishInterface(const QString& confirmTitle);
    void loadPhpVersions();
    void setStatus(const QString& text, const QColor& colour);
    void setBusy(const QString& progress);
    void finished(bool installed, bool settled);
    void addPiece(QWidget* piece, int spacingAfter);
    QWidget* titleLabel(const QString& text);
    QWidget* labelForField(const QString& text);
    QLabel* bodyLabel(const QString& text, const QColor& colour);
    QLineEdit* fieldWithPlaceholder(const QString& placeholder);

    bool m_reportingInline = false;
    quint64 m_messageObserver = 0;
    QLineEdit* m_nameField = nullptr;
    QLineEdit* m_summaryField = nullptr;
    QLineEdit* m_repoField = nullptr;
    QComboBox* m_phpPopup = nullptr;
    LHPhpVersionList m_phpVersions;
    bool m_phpLoaded = false;
    QCheckBox* m_databaseCheck = nullptr;
    QLineEdit* m_databaseField = nullptr;
    QLineEdit* m_portField = nullptr;
    QLabel* m_statusLabel = nullptr;
    QColor m_statusColour;
    LHButton* m_createButton = nullptr;
    LHButton* m_cancelButton = nullptr;
    QPointer<QWidget> m_parentWindow;
    QString m_existingFolder;
    QWidget* m_form = nullptr;  // the fields, in a scrolling view
    QVBoxLayout* m_stack = nullptr;
    QWidget* m_footer = nullptr;  // the status line and the buttons, below the form
    QVBoxLayout* m_footerStack = nullptr;
    bool m_folderRefused = false;  // the folder failed its check at opening: only cancel is usable
};
