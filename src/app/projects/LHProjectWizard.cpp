/*
 * Dialog that either creates a new project or gives an existing folder a port. Only one wizard
 * exists at a time: presentFromWindow raises the open one or makes a new one, tracks it in a
 * static QPointer, and dismiss later deletes it. The constructor builds either the full form
 * (name, summary, repository, port, PHP, optional database) or the short folder form. Confirming
 * validates the fields, makes the wizard busy and hands the work to LHProjectOperations, whose
 * completion calls finished. Slow checks run on a global queue and come back to the main thread
 * behind QPointer guards, using Services that tests can replace.
 */
#include "app/projects/LHProjectWizard.h"

#include "app/projects/LHProjectOperations.h"
#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHPlainWindow.h"
#include "foundation/ui/LHErrorPresenter.h"
#include "foundation/ui/LHScreenFit.h"
#include "foundation/ui/LHTextLabel.h"
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "stack/projects/LHDatabase.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <mutex>

namespace {

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// The one open wizard; it owns itself from presentation to dismissal.
QPointer<LHProjectWizard>& openWizardPointer()
{
    // A QPointer, so it turns null by itself once the wizard is destroyed.
    static QPointer<LHProjectWizard> wizard;
    return wizard;
}

std::mutex& servicesMutex()
{
    // Guards the stored replacement services between setForTesting and Services::current.
    static std::mutex m;
    return m;
}

LHProjectWizard::Services& replacementServices()
{
    static LHProjectWizard::Services services;
    return services;
}

// The root-password prompt: title, text and a secure field, OK and Cancel, application-modal.
std::optional<QString> runPasswordPrompt(QWidget* wizard)
{
    QDialog prompt(wizard);
    prompt.setWindowTitle(QGuiApplication::applicationDisplayName());
    // Application-modal: no other window takes input while the password is being asked for.
    prompt.setWindowModality(Qt::ApplicationModal);
    auto* column = new QVBoxLayout(&prompt);
    auto* title = new QLabel(L("db.password.title"));
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    auto* body = new QLabel(L("db.password.body"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setFixedSize(260, 24);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(L("btn.ok"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(L("btn.cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &prompt, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &prompt, &QDialog::reject);
    column->addWidget(title);
    column->addWidget(body);
    column->addWidget(field);
    column->addWidget(buttons);
    field->setFocus();
    // Cancel or closing the prompt gives nullopt; OK returns the text, even when it is empty.
    if (prompt.exec() != QDialog::Accepted)
        return std::nullopt;
    return field->text();
}

}  // namespace

// ---- Services ----

LHProjectWizard::Services LHProjectWizard::Services::current()
{
    // The stored services are copied under the lock and the defaults filled in after it, so the
    // defaults are never written back into storage.
    Services s;
    {
        std::lock_guard lock(servicesMutex());
        s = replacementServices();
    }
    if (!s.availablePhp)
        s.availablePhp = [] { return LHPhpVersion::available(); };
    if (!s.databaseReachable)
        s.databaseReachable = [] { return LHDatabase::isReachable(); };
    if (!s.databaseExists)
        s.databaseExists = [](const QString& name) { return LHDatabase::databaseExists(name); };
    if (!s.needsPassword)
        s.needsPassword = [] { return LHDatabase::needsPassword(); };
    if (!s.passwordWorks)
        s.passwordWorks = [](const QString& password) { return LHDatabase::passwordWorks(password); };
    if (!s.storePassword)
        s.storePassword = [](const QString& password) { LHDatabase::storePassword(password); };
    if (!s.askPassword)
        s.askPassword = runPasswordPrompt;
    if (!s.beep)
        s.beep = [] { QApplication::beep(); };
    return s;
}

void LHProjectWizard::Services::setForTesting(const Services& services)
{
    std::lock_guard lock(servicesMutex());
    replacementServices() = services;
}

// ---- Opening and closing ----

void LHProjectWizard::presentFromWindow(QWidget* window)
{
    presentFromWindow(window, QString());
}

void LHProjectWizard::presentFromWindow(QWidget* window, const QString& folder)
{
    // A second request only raises the open wizard; the folder given in that call is ignored.
    if (LHProjectWizard* open = openWizardPointer()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* wizard = new LHProjectWizard(window, folder);
    // Registered before present(), so a request that arrives while the wizard is being shown finds
    // this one.
    openWizardPointer() = wizard;
    wizard->present();
}

LHProjectWizard* LHProjectWizard::openWizard()
{
    return openWizardPointer();
}

LHProjectWizard::LHProjectWizard(QWidget* parentWindow, const QString& existingFolder)
    : QDialog(parentWindow ? parentWindow->window() : nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_parentWindow(parentWindow ? parentWindow->window() : nullptr)
    , m_existingFolder(existingFolder)
{
    // Deletion is left to dismiss(), which also clears the open-wizard pointer and ends inline
    // reporting before calling deleteLater.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(titleText());
    setModal(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, LHTheme::bg());
    setPalette(palette);
    setAutoFillBackground(true);
    // A starting size only; present() sets the final fixed size through fitToScreen.
    resize(kWidth, 400);

    // The form scrolls when the screen is too short for it; the status line and the buttons stay
    // below it, in sight.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_form = new QWidget;
    m_stack = new QVBoxLayout(m_form);
    m_stack->setContentsMargins(22, 22, 22, 0);
    m_stack->setSpacing(10);
    outer->addWidget(LHScreenFit::scrollingView(m_form), 1);
    m_footer = new QWidget;
    m_footerStack = new QVBoxLayout(m_footer);
    m_footerStack->setContentsMargins(22, 10, 22, 22);
    m_footerStack->setSpacing(10);
    outer->addWidget(m_footer);
    // An empty folder name means a new project; otherwise the wizard gives the named folder a
    // port.
    if (m_existingFolder.isEmpty())
        buildInterface();
    else
        buildExistingFolderInterface();
}

LHProjectWizard::~LHProjectWizard()
{
    // A wizard destroyed while busy still ends inline errors, so each beginInlineErrors is matched
    // by one endInlineErrors.
    stopReportingInline();
    LHNotificationCenter::shared().removeObservers(this);
    if (openWizardPointer() == this)
        openWizardPointer() = nullptr;
}

QString LHProjectWizard::titleText() const
{
    if (!m_existingFolder.isEmpty())
        return LHLocalizedFormat(QStringLiteral("wizard.existing.title"), {m_existingFolder});
    return L("wizard.title");
}

void LHProjectWizard::fitToScreen()
{
    // As tall as the form and the buttons below it, unless the screen is shorter.
    const auto heightOf = [](QWidget* part) {
        // Word-wrapped labels report their height for the fixed width kWidth; the height never
        // goes below the minimum size hint.
        return std::max(part->hasHeightForWidth() ? part->heightForWidth(kWidth) : part->sizeHint().height(),
                        part->minimumSizeHint().height());
    };
    setFixedSize(LHScreenFit::boundedSize(this, QSize(kWidth, heightOf(m_form) + heightOf(m_footer))));
}

void LHProjectWizard::present()
{
    fitToScreen();
    // A hidden or missing parent gets a centred, non-modal window instead of a sheet.
    if (m_parentWindow && m_parentWindow->isVisible()) {
        // A sheet: modal for its parent window only.
        setWindowModality(Qt::WindowModal);
        show();
    } else {
        setWindowModality(Qt::NonModal);
        LHCentreOnScreen(this);
        show();
        raise();
        activateWindow();
    }
    // Focus goes to the first field that can be edited; in the folder form the name field is
    // read-only, so focus goes to the port.
    if (m_existingFolder.isEmpty())
        m_nameField->setFocus();
    else
        m_portField->setFocus();
}

void LHProjectWizard::dismiss()
{
    // The pointer is cleared right away, so a new presentFromWindow can make a fresh wizard even
    // before the deferred deletion has run.
    hide();
    if (openWizardPointer() == this)
        openWizardPointer() = nullptr;
    stopReportingInline();
    deleteLater();
}

void LHProjectWizard::closeEvent(QCloseEvent* event)
{
    // The window has no close control; a close from the window system counts as cancel unless busy.
    if (!m_cancelButton || !m_cancelButton->isEnabled()) {
        event->ignore();
        return;
    }
    // The event is ignored because dismiss() hides the wizard and deletes it itself.
    event->ignore();
    dismiss();
}

void LHProjectWizard::keyPressEvent(QKeyEvent* event)
{
    // Escape would reject the dialog behind the wizard's back: cancel only when cancel is usable.
    if (event->key() == Qt::Key_Escape) {
        if (m_cancelButton && m_cancelButton->isEnabled())
            dismiss();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return and Enter do exactly what a click on the confirm button does, and only while that
        // button is enabled.
        if (m_createButton && m_createButton->isEnabled())
            m_existingFolder.isEmpty() ? create() : assign();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- Building ----

void LHProjectWizard::addPiece(QWidget* piece, int spacingAfter)
{
    m_stack->addWidget(piece);
    // The stack already puts 10 between pieces, so only the surplus is added: 18 adds 8, and any
    // value up to 10 adds nothing.
    if (spacingAfter > 10)
        m_stack->addSpacing(spacingAfter - 10);
}

QWidget* LHProjectWizard::titleLabel(const QString& text)
{
    auto* label = new LHTextLabel(LHTheme::fontTitle(), LHTheme::text());
    label->setText(text);
    return label;
}

QWidget* LHProjectWizard::labelForField(const QString& text)
{
    // Falls back to 11 pixels when the small theme font has no pixel size.
    QFont font = LHTheme::systemFont(LHTheme::fontSmall().pixelSize() > 0 ? LHTheme::fontSmall().pixelSize() : 11,
                                     QFont::Medium);
    auto* label = new LHTextLabel(font, LHTheme::textSoft());
    label->setText(text);
    return label;
}

QLabel* LHProjectWizard::bodyLabel(const QString& text, const QColor& colour)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // On the interface's leading side, like the titles and field labels, whatever the text's own
    // direction.
    label->setAlignment((LHIsRTL() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignTop);
    label->setFont(LHTheme::fontSmall());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setText(text);
    return label;
}

QLineEdit* LHProjectWizard::fieldWithPlaceholder(const QString& placeholder)
{
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    field->setFont(LHTheme::fontBody());
    field->setFixedHeight(24);
    return field;
}

void LHProjectWizard::buildInterface()
{
    addPiece(titleLabel(L("wizard.title")), 10);
    addPiece(bodyLabel(L("wizard.subtitle"), LHTheme::textMuted()), 18);
    addPiece(labelForField(L("wizard.field.name")), 10);
    m_nameField = fieldWithPlaceholder(QStringLiteral("my-project"));
    addPiece(m_nameField, 10);
    addPiece(bodyLabel(L("wizard.hint.name"), LHTheme::textMuted()), 16);
    addPiece(labelForField(L("wizard.field.summary")), 10);
    m_summaryField = fieldWithPlaceholder(L("wizard.field.summary.placeholder"));
    addPiece(m_summaryField, 10);
    addPiece(bodyLabel(L("wizard.hint.summary"), LHTheme::textMuted()), 16);
    addPiece(labelForField(L("wizard.field.repo")), 10);
    m_repoField = fieldWithPlaceholder(L("wizard.field.repo.placeholder"));
    addPiece(m_repoField, 16);
    addPiece(labelForField(L("wizard.field.port")), 10);
    m_portField = fieldWithPlaceholder(QStringLiteral("4006"));
    // The port field starts with the suggested port; the placeholder 4006 shows only if the user
    // clears it.
    m_portField->setText(LHFormat(QStringLiteral("%ld"), {qint64(LHActions::suggestedPort())}));
    addPiece(m_portField, 10);
    addPiece(bodyLabel(L("wizard.hint.port"), LHTheme::textMuted()), 16);
    addPiece(labelForField(L("wizard.field.php")), 10);
    m_phpPopup = new QComboBox;
    m_phpPopup->addItem(L("wizard.php.loading"));
    // Stays disabled with a loading entry until loadPhpVersions delivers the list.
    m_phpPopup->setEnabled(false);
    addPiece(m_phpPopup, 16);
    m_databaseCheck = new QCheckBox(L("wizard.field.db"));
    QPalette checkPalette = m_databaseCheck->palette();
    checkPalette.setColor(QPalette::WindowText, LHTheme::text());
    m_databaseCheck->setPalette(checkPalette);
    connect(m_databaseCheck, &QCheckBox::toggled, this, [this] { databaseCheckChanged(); });
    m_stack->addWidget(m_databaseCheck, 0, Qt::AlignLeading);
    m_databaseField = fieldWithPlaceholder(QStringLiteral("my_project"));
    // The database field is enabled only while the database checkbox is on (see
    // databaseCheckChanged).
    m_databaseField->setEnabled(false);
    addPiece(m_databaseField, 10);
    addPiece(bodyLabel(L("wizard.hint.db"), LHTheme::textMuted()), 18);
    finishInterface(L("wizard.btn.create"));

    // Re-checks whether PHP choices are blocked whenever a core operation changes; the destructor
    // removes every observer of this wizard.
    LHNotificationCenter::shared().addObserver(LHCoreOperationDidChangeNotification, nullptr, this,
                                               [this](const LHNotification&) { updatePhpChoice(); });
    loadPhpVersions();
}

void LHProjectWizard::buildExistingFolderInterface()
{
    addPiece(titleLabel(titleText()), 10);
    addPiece(bodyLabel(L("wizard.existing.subtitle"), LHTheme::textMuted()), 18);
    addPiece(labelForField(L("wizard.field.name")), 10);
    m_nameField = fieldWithPlaceholder(QString());
    m_nameField->setText(m_existingFolder);
    m_nameField->setReadOnly(true);
    addPiece(m_nameField, 16);
    addPiece(labelForField(L("wizard.field.port")), 10);
    m_portField = fieldWithPlaceholder(QStringLiteral("4006"));
    m_portField->setText(LHFormat(QStringLiteral("%ld"), {qint64(LHActions::suggestedPort())}));
    addPiece(m_portField, 10);
    addPiece(bodyLabel(L("wizard.hint.port"), LHTheme::textMuted()), 18);
    finishInterface(L("folder.assignPort"));

    // A folder refused at opening keeps the confirm button off for good: m_folderRefused stops
    // finished() from turning it back on.
    const QString problem = LHActions::validationErrorForExistingFolder(m_existingFolder);
    if (!problem.isNull()) {
        setStatus(problem, LHTheme::danger());
        m_createButton->setEnabled(false);
        m_folderRefused = true;
    }
}

void LHProjectWizard::finishInterface(const QString& confirmTitle)
{
    // The status line lives in the footer, so it stays in sight when the form scrolls.
    m_statusLabel = bodyLabel(QStringLiteral(""), LHTheme::textSoft());
    m_statusColour = LHTheme::textSoft();
    m_footerStack->addWidget(m_statusLabel);

    QPointer<LHProjectWizard> self(this);
    m_cancelButton = LHButton::buttonWithTitle(L("btn.cancel"), LHButton::Secondary, [self](LHButton*) {
        if (self)
            self->dismiss();
    });
    m_createButton = LHButton::buttonWithTitle(confirmTitle, LHButton::Primary, [self](LHButton*) {
        if (!self)
            return;
        if (self->m_existingFolder.isEmpty())
            self->create();
        else
            self->assign();
    });
    auto* row = new QWidget;
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    for (LHButton* button : {m_cancelButton, m_createButton}) {
        // An Ignored horizontal policy with stretch 1 gives both buttons the same width, whatever
        // their titles.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        button->setFixedHeight(34);
        buttons->addWidget(button, 1);
    }
    row->setFixedHeight(34);
    m_footerStack->addWidget(row);
}

// ---- PHP ----

void LHProjectWizard::loadPhpVersions()
{
    QPointer<LHProjectWizard> self(this);
    // The service is taken on the main thread and captured, so the worker only calls the copy it
    // holds.
    const auto available = Services::current().availablePhp;
    LHDispatch::global([self, available] {
        LHPhpVersionList list = available();
        // The list is applied on the main thread, and only if the wizard still exists.
        LHDispatch::main([self, list = std::move(list)] {
            if (self)
                self->setPhpVersions(list);
        });
    });
}

void LHProjectWizard::setPhpVersions(const LHPhpVersionList& versions)
{
    m_phpVersions = versions;
    m_phpLoaded = true;
    m_phpPopup->clear();
    // With no versions the popup holds one disabled entry; create() then finds no version at that
    // index and passes null, which is the built-in PHP.
    if (versions.isEmpty()) {
        m_phpPopup->addItem(L("wizard.php.none"));
        m_phpPopup->setEnabled(false);
        return;
    }
    for (const LHPhpVersionPtr& version : versions)
        m_phpPopup->addItem(version->description());
    // Sets whether the popup is enabled before the first version is selected.
    updatePhpChoice();
    m_phpPopup->setCurrentIndex(0);
}

void LHProjectWizard::updatePhpChoice()
{
    // The folder form has no PHP popup, so this pointer is null there.
    if (!m_phpPopup)
        return;
    const bool blocked = LHProjectOperations::current().phpChoiceBlocked();
    // Enabled only when not blocked and there are at least two versions; a single version leaves
    // nothing to choose.
    m_phpPopup->setEnabled(!blocked && m_phpVersions.size() >= 2);
    m_phpPopup->setToolTip(blocked ? L("update.core.phpBusy") : QString());
}

// ---- Database ----

void LHProjectWizard::databaseCheckChanged()
{
    const bool on = m_databaseCheck->isChecked();
    m_databaseField->setEnabled(on);
    if (!on)
        return;
    // Proposes the project name with hyphens made underscores, e.g. "my-project" becomes
    // "my_project", only when the field is empty and the result is a valid database name.
    if (m_databaseField->text().isEmpty()) {
        QString proposal = m_nameField->text();
        proposal.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (!proposal.isEmpty() && LHDatabase::validationErrorForDatabaseName(proposal).isNull())
            m_databaseField->setText(proposal);
    }
    m_databaseField->setFocus();
    // Access is checked every time the box is turned on.
    ensureDatabaseAccess();
}

void LHProjectWizard::ensureDatabaseAccess()
{
    const Services services = Services::current();
    // Reachability is checked right here on the main thread; only the password question goes to
    // the worker.
    if (!services.databaseReachable()) {
        showProblem(L("db.err.offline"), m_databaseField);
        return;
    }
    QPointer<LHProjectWizard> self(this);
    LHDispatch::global([self, needsPassword = services.needsPassword] {
        const bool needed = needsPassword();
        LHDispatch::main([self, needed] {
            // The box may have been unchecked while the worker ran; the prompt then never appears.
            if (self && needed && self->m_databaseCheck->isChecked())
                self->askForRootPassword();
        });
    });
}

void LHProjectWizard::askForRootPassword()
{
    const Services services = Services::current();
    const std::optional<QString> password = services.askPassword(this);
    if (!password) {
        m_databaseCheck->setChecked(false);  // runs databaseCheckChanged through the signal
        return;
    }
    QPointer<LHProjectWizard> self(this);
    // The whole services copy goes to the worker, so the password is tested and stored there.
    LHDispatch::global([self, services, typed = *password] {
        const bool works = services.passwordWorks(typed);
        if (works)
            services.storePassword(typed);
        LHDispatch::main([self, works] {
            if (!self)
                return;
            if (works) {
                self->setStatus(L("db.password.saved"), LHTheme::textSoft());
            } else {
                self->showProblem(L("db.password.wrong"), self->m_databaseField);
                // A wrong password shows the problem and asks again; this repeats until the
                // password works or the prompt is cancelled.
                self->askForRootPassword();
            }
        });
    });
}

// ---- Confirming ----

void LHProjectWizard::create()
{
    const QString name = m_nameField->text();
    const QString repository = m_repoField->text();
    // toInt gives 0 for text that is not a number; validationErrorForPort decides whether the port
    // is acceptable.
    const int port = m_portField->text().trimmed().toInt();

    // Checks run in order (name, port, then database), and the first problem found stops the
    // confirm.
    if (const QString problem = LHActions::validationErrorForProjectName(name); !problem.isNull()) {
        showProblem(problem, m_nameField);
        return;
    }
    if (const QString problem = LHActions::validationErrorForPort(port); !problem.isNull()) {
        showProblem(problem, m_portField);
        return;
    }
    QString database;
    // The database is checked only while the box is on; otherwise an empty database name is passed
    // on.
    if (m_databaseCheck->isChecked()) {
        const Services services = Services::current();
        database = m_databaseField->text().trimmed();
        if (const QString problem = LHDatabase::validationErrorForDatabaseName(database); !problem.isNull()) {
            showProblem(problem, m_databaseField);
            return;
        }
        if (!services.databaseReachable()) {
            showProblem(L("db.err.offline"), m_databaseField);
            return;
        }
        if (services.databaseExists(database)) {
            showProblem(L("db.err.exists"), m_databaseField);
            return;
        }
    }
    const int index = m_phpPopup->currentIndex();
    // An index outside the loaded list (for example the loading or none entry) gives null, which
    // is the built-in PHP.
    const LHPhpVersionPtr php = index >= 0 && index < m_phpVersions.size() ? m_phpVersions.at(index) : nullptr;
    const LHProjectOperations ops = LHProjectOperations::current();
    // Only a version that is not bundled waits for a blocked PHP choice; null and bundled versions
    // go ahead.
    if (php && !php->isBundled() && ops.phpChoiceBlocked()) {
        setStatus(L("update.core.phpBusy"), LHTheme::danger());
        return;
    }
    // The wizard is made busy before createProject runs, so its completion always finds both
    // buttons disabled and re-enables them itself.
    setBusy(L("wizard.progress.creating"));
    QPointer<LHProjectWizard> self(this);
    ops.createProject(name, m_summaryField->text(), repository, port, php, database, [self](bool installed, bool settled) {
        if (self)
            self->finished(installed, settled);
    });
}

void LHProjectWizard::assign()
{
    const int port = m_portField->text().trimmed().toInt();
    // The folder is checked again, as it may have changed since the wizard opened; a folder
    // problem is shown at the port field too.
    QString problem = LHActions::validationErrorForExistingFolder(m_existingFolder);
    if (problem.isNull())
        problem = LHActions::validationErrorForPort(port);
    if (!problem.isNull()) {
        showProblem(problem, m_portField);
        return;
    }
    setBusy(L("wizard.progress.vhost"));
    QPointer<LHProjectWizard> self(this);
    LHProjectOperations::current().assignPort(port, m_existingFolder, [self](bool installed, bool settled, const QString&) {
        if (self)
            self->finished(installed, settled);
    });
}

void LHProjectWizard::setBusy(const QString& progress)
{
    m_cancelButton->setEnabled(false);
    m_createButton->setEnabled(false);
    setStatus(progress, LHTheme::textSoft());
    startReportingInline();
}

void LHProjectWizard::finished(bool installed, bool settled)
{
    stopReportingInline();
    // Three outcomes: installed and settled closes the wizard; not installed re-enables the form;
    // installed but not settled leaves only a close button.
    if (installed && settled) {
        dismiss();
        return;
    }
    if (!installed) {
        m_cancelButton->setEnabled(true);
        // A folder refused at opening keeps the confirm button disabled.
        m_createButton->setEnabled(!m_folderRefused);
        return;
    }
    // Installed, but something remains to be read (an unproven restart): only close is left.
    m_cancelButton->setTitle(L("btn.close"));
    m_cancelButton->setEnabled(true);
}

// ---- Messages ----

void LHProjectWizard::startReportingInline()
{
    // Returns early when already reporting, so begin and end of inline errors stay paired.
    if (m_reportingInline)
        return;
    m_reportingInline = true;
    m_messageObserver = LHNotificationCenter::shared().addObserver(LHActionMessageNotification, nullptr, this,
                                               [this](const LHNotification& n) { actionDidReport(n.userInfo); });
    LHErrorPresenter::beginInlineErrors();
}

void LHProjectWizard::stopReportingInline()
{
    if (!m_reportingInline)
        return;
    m_reportingInline = false;
    LHNotificationCenter::shared().removeObserver(m_messageObserver);
    // 0 marks that no message observer is registered.
    m_messageObserver = 0;
    LHErrorPresenter::endInlineErrors();
}

void LHProjectWizard::actionDidReport(const QVariantMap& userInfo)
{
    const bool isError = userInfo.value(QStringLiteral("isError")).toBool();
    const bool isWarning = userInfo.value(QStringLiteral("isWarning")).toBool();
    const QColor colour = isError ? LHTheme::danger() : isWarning ? LHTheme::amber() : LHTheme::textSoft();
    const QVariant message = userInfo.value(QStringLiteral("message"));
    // A message that is not a string clears the status text but still sets its colour.
    setStatus(message.typeId() == QMetaType::QString ? message.toString() : QString(QStringLiteral("")), colour);
}

void LHProjectWizard::showProblem(const QString& text, QWidget* field)
{
    setStatus(text, LHTheme::danger());
    if (field)
        field->setFocus();
    // The beep comes from the services, so tests can replace it.
    Services::current().beep();
}

void LHProjectWizard::setStatus(const QString& text, const QColor& colour)
{
    // The colour is kept in m_statusColour as well as set on the label's palette.
    m_statusColour = colour;
    QPalette palette = m_statusLabel->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_statusLabel->setPalette(palette);
    m_statusLabel->setText(text);
}
