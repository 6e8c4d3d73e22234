/*
 * Runs the first-run setup wizard. Static helpers decide whether setup is done and compute the
 * rules for network exposure, admin prompts and the root command lines. present() makes at most
 * one self-owned wizard, kept in a function-local slot, with services from a test override or the
 * real ones. The wizard builds its frame once; showStep then rebuilds the page for m_step whenever
 * a choice changes, replacing the previous page. Choices are stored in members as controls change,
 * the password only on navigation; Next on the last step calls apply(), and closing the window
 * marks setup completed and releases the wizard.
 */
#include "app/LHSetupWizard.h"

#include "app/LHSegmentedControl.h"
#include "foundation/LHLayoutDirection.h"
#include "foundation/LHNetwork.h"
#include "foundation/LHPaths.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHAlerts.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHPlainWindow.h"
#include "foundation/ui/LHTextLabel.h"
#include "platform/LHDefaults.h"
#include "platform/LHPrivilege.h"
#include "platform/LHQuit.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHExposure.h"
#include "stack/projects/LHDatabase.h"
#include "updates/stack/LHUpdateCheck.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <sys/xattr.h>

namespace {

// The defaults key read by hasRun() and set to true by windowWillClose(); an absent value counts
// as false.
const QString kSetupCompleted = QStringLiteral("SetupCompleted");
// The quarantine mark a download leaves on the stack folder, as a user attribute here.
const char* const kQuarantineAttribute = "user.com.apple.quarantine";

// Looks up a localized text by an ASCII key literal; each page and label text of the wizard goes
// through it.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// The one open wizard, or null. present() fills it; the destructor and windowWillClose() clear it
// only while it still points at that wizard. It is returned by reference so callers assign through
// it.
LHSetupWizard*& openWizardSlot()
{
    static LHSetupWizard* wizard = nullptr;
    return wizard;
}

// The test override; empty means the real services. hasRun() uses it whole, while present()
// completes its empty members with fillFrom().
std::optional<LHSetupServices>& servicesForTesting()
{
    static std::optional<LHSetupServices> services;
    return services;
}

// The wizard's window: closing it (by its close button or by the wizard) is reported once.
class WizardWindow : public QWidget {
public:
    explicit WizardWindow(std::function<void()> willClose)
        : m_willClose(std::move(willClose))
    {
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The base handler accepts the event, then the callback runs. It can run on each close;
        // windowWillClose() ignores repeats through m_closing.
        QWidget::closeEvent(event);
        if (m_willClose)
            m_willClose();
    }

private:
    std::function<void()> m_willClose;
};

// A read-only, wrapping label of plain text.
QLabel* wrappingLabel(const QFont& font, const QColor& colour, const QString& text)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    // A copy of the palette is changed and set back, so only the text colour differs from the
    // default.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // Natural alignment: the leading edge of the interface, also for a text whose own direction
    // differs (an English fall-back text in a right-to-left interface).
    label->setAlignment(Qt::AlignTop | (LHIsRTL() ? Qt::AlignRight | Qt::AlignAbsolute : Qt::AlignLeft | Qt::AlignAbsolute));
    // Plain text format is set first, so markup-like characters in a localized text show
    // literally.
    label->setText(text);
    return label;
}

// Fills the empty members of `services` from `fallback`.
void fillFrom(LHSetupServices& services, const LHSetupServices& fallback)
{
    // An empty std::function converts to false, so only unset members take the fallback.
    const auto fill = [](auto& member, const auto& other) {
        if (!member)
            member = other;
    };
    // Every member of LHSetupServices is listed here; a member added to the struct and not here
    // stays empty in a partial override. Example: a test that sets only localHostname keeps that
    // fake and gets the real version of the other sixteen.
    fill(services.databaseReachable, fallback.databaseReachable);
    fill(services.databaseNeedsPassword, fallback.databaseNeedsPassword);
    fill(services.setRootPassword, fallback.setRootPassword);
    fill(services.currentExposure, fallback.currentExposure);
    fill(services.applyExposure, fallback.applyExposure);
    fill(services.localAddress, fallback.localAddress);
    fill(services.addressIsPrivate, fallback.addressIsPrivate);
    fill(services.localHostname, fallback.localHostname);
    fill(services.stackIsQuarantined, fallback.stackIsQuarantined);
    fill(services.installRoot, fallback.installRoot);
    fill(services.hostsPath, fallback.hostsPath);
    fill(services.runPrivileged, fallback.runPrivileged);
    fill(services.runsAsRoot, fallback.runsAsRoot);
    fill(services.automaticUpdates, fallback.automaticUpdates);
    fill(services.setAutomaticUpdates, fallback.setAutomaticUpdates);
    fill(services.runModal, fallback.runModal);
    fill(services.relaunch, fallback.relaunch);
}

}  // namespace

// Each lambda captures nothing and calls the program object when invoked, so a copy of the set
// always reads the current state.
LHSetupServices LHSetupServices::real()
{
    LHSetupServices s;
    s.databaseReachable = [] { return LHDatabase::isReachable(); };
    s.databaseNeedsPassword = [] { return LHDatabase::needsPassword(); };
    s.setRootPassword = [](const QString& password) { return LHDatabase::setRootPassword(password); };
    s.currentExposure = [](QString* file) { return LHExposure::currentScope(file); };
    s.applyExposure = [](int scope, std::function<void(bool)> completion) {
        LHExposure::applyScope(scope, std::move(completion));
    };
    s.localAddress = [] { return LHNetwork::localAddress(); };
    s.addressIsPrivate = [](const QString& address) { return LHNetwork::addressIsPrivate(address); };
    s.localHostname = [] { return LHPaths::localHostname(); };
    // Calls the no-argument static overload, which reads the install root from LHPaths, not
    // through s.installRoot.
    s.stackIsQuarantined = [] { return LHSetupWizard::stackIsQuarantined(); };
    s.installRoot = [] { return LHPaths::installRoot(); };
    s.hostsPath = [] { return LHPaths::hostsPath(); };
    s.runPrivileged = [](const QString& command, LHTaskCompletion completion) {
        LHTaskRunner::runPrivilegedShell(command, std::move(completion));
    };
    s.runsAsRoot = [] { return LHPrivilege::runsDirectly(); };
    s.automaticUpdates = [] { return LHUpdateCheck::shared().automatic(); };
    s.setAutomaticUpdates = [](bool on) { LHUpdateCheck::shared().setAutomatic(on); };
    s.runModal = [](const LHAlertContent& content) { return LHAlerts::runModal(content); };
    s.relaunch = [] { LHQuit::relaunch(); };
    return s;
}

void LHSetupWizard::setServicesForTesting(std::optional<LHSetupServices> services)
{
    servicesForTesting() = std::move(services);
}

// ---- Class operations ----

bool LHSetupWizard::hasRun()
{
    // Three conditions must all hold: the stored flag, the host name and no quarantine mark. Any
    // one failing makes presentIfNeeded() show the wizard again.
    if (!LHDefaults::standard().boolValue(kSetupCompleted).value_or(false))
        return false;
    // Unlike present(), an override is used whole: an empty member falls to the direct call in the
    // ternaries below, not to real().
    const LHSetupServices services = servicesForTesting().value_or(LHSetupServices::real());
    const QString hostname = services.localHostname ? services.localHostname() : LHPaths::localHostname();
    // The name must be exactly "virtualhost"; a hosts entry removed since the last run reopens the
    // wizard.
    if (hostname != QLatin1String("virtualhost"))
        return false;
    return !(services.stackIsQuarantined ? services.stackIsQuarantined() : stackIsQuarantined());
}

bool LHSetupWizard::stackIsQuarantined()
{
    return stackIsQuarantined(LHPaths::installRoot());
}

bool LHSetupWizard::stackIsQuarantined(const QString& root)
{
    // An empty root counts as not quarantined, and getxattr() is never called with it.
    if (root.isEmpty())
        return false;
    // Converts the path to the local 8-bit file-system encoding that the C call needs.
    const QByteArray path = QFile::encodeName(root);
    // With a null buffer and size 0 getxattr() returns the value's size, or -1 on any error; a
    // missing attribute, a missing path or a denied read therefore all give false.
    return ::getxattr(path.constData(), kQuarantineAttribute, nullptr, 0) >= 0;
}

void LHSetupWizard::presentIfNeeded()
{
    if (!hasRun())
        present();
}

void LHSetupWizard::present()
{
    // A second call brings the open window forward instead of opening another wizard.
    if (LHSetupWizard* open = openWizardSlot()) {
        open->window()->raise();
        open->window()->activateWindow();
        return;
    }
    // Starts from the override or an empty set, so each unset member is filled from the real
    // services.
    LHSetupServices services = servicesForTesting().value_or(LHSetupServices{});
    fillFrom(services, LHSetupServices::real());
    auto* wizard = new LHSetupWizard(std::move(services));
    // Marks the wizard as owning itself: windowWillClose() deletes it.
    wizard->m_selfOwned = true;
    // Recorded before the window is shown, so isOpen() is already true during showing.
    openWizardSlot() = wizard;
    QWidget* window = wizard->window();
    // Placed before it is shown, as every window is: the window manager then sets its frame there.
    LHCentreOnScreen(window);
    window->show();
    window->raise();
    window->activateWindow();
}

bool LHSetupWizard::isOpen()
{
    return openWizardSlot() != nullptr;
}

LHSetupWizard* LHSetupWizard::openWizard()
{
    return openWizardSlot();
}

QString LHSetupWizard::exposureNoteForInitialScope(int scope, const QString& unreadableFile)
{
    // Returns a null string when nothing needs saying; buildNetwork() tests isNull(). An
    // Unreadable scope with no file name gives no note; the path is wrapped as left-to-right text.
    if (scope == LHExposure::Unreadable)
        return unreadableFile.isEmpty() ? QString() : LHLocalizedFormat(QStringLiteral("setup.network.unreadable"),
                                                                                     {LHLeftToRightText(unreadableFile)});
    if (scope == LHExposure::Mixed)
        return L("setup.network.mixed");
    return {};
}

// Gives 0 for no change, 1 to apply the chosen scope and 2 when the initial scope was Unreadable.
// Example: initial Mixed, chosen ThisMac, untouched gives 0; once touched it gives 1. Initial
// Network with the default ThisMac gives 1 even untouched.
qint64 LHSetupWizard::exposureActionForInitialScope(int initial, int chosen, bool touched)
{
    if (chosen == initial)
        return 0;
    // A mixed or unreadable configuration is left alone unless the user chose.
    if (!touched && (initial == LHExposure::Mixed || initial == LHExposure::Unreadable))
        return 0;
    return initial == LHExposure::Unreadable ? 2 : 1;
}

bool LHSetupWizard::willAskAdminPasswordForAction(qint64 action, bool hostnameResolves, bool quarantined)
{
    // Action 1 always asks; action 0 or 2 asks only when the host name is missing or the
    // quarantine mark remains.
    return action == 1 || !hostnameResolves || quarantined;
}

int LHSetupWizard::summaryScopeForAction(qint64 action, int initial, int chosen)
{
    // Only action 1 shows the chosen scope; for 0 and 2 the summary names the scope found at
    // opening.
    return action == 1 ? chosen : initial;
}

QString LHSetupWizard::problemsTextFor(const QStringList& problems)
{
    // No problems give a null string; otherwise problems are separated by a blank line.
    if (problems.isEmpty())
        return {};
    return problems.join(QStringLiteral("\n\n"));
}

QString LHSetupWizard::hostnameCommandLine(const QString& hostsPath)
{
    // The system's hosts file is named as it stands; any other file (tests) is quoted.
    const QString file = hostsPath == QLatin1String("/etc/hosts") ? hostsPath : LHShellQuote(hostsPath);
    // The grep looks for a non-comment line naming virtualhost as a whole word; only when none
    // exists does printf append the IPv4 and IPv6 loopback entries, so a second run adds nothing.
    // Both %1 take the same file.
    return QStringLiteral("grep -qE '^[^#]*[[:space:]]virtualhost([[:space:]]|$)' %1 || "
                          "printf '\\n# NORBA\\n127.0.0.1\\tvirtualhost\\n::1\\t\\tvirtualhost\\n' >> %1")
        .arg(file);
}

QString LHSetupWizard::quarantineCommandLine(const QString& root)
{
    // Every file and folder below the root loses the mark (links themselves, never their targets);
    // the line succeeds when the root no longer carries it.
    const QString quoted = LHShellQuote(root);
    // Errors from setfattr are discarded; the line's exit status is that of the negated getfattr
    // check on the root alone.
    return QStringLiteral("find %1 -exec setfattr -h -x user.com.apple.quarantine {} + 2>/dev/null; "
                          "! getfattr -h -n user.com.apple.quarantine %1 >/dev/null 2>&1")
        .arg(quoted);
}

QString LHSetupWizard::currentLanguageCode()
{
    // A code stored in the defaults wins over the running language.
    if (const QString code = LHLanguageCodeFromDefaults(); !code.isNull())
        return code;
    // The language the program runs in when the defaults name none of the fifteen.
    const QString running = LHInterfaceLanguage();
    // A running language not among the supported ones falls back to "en".
    return LHLanguageCodeEqualTo(running).isNull() ? QStringLiteral("en") : running;
}

// ---- The window ----

LHSetupWizard::LHSetupWizard(LHSetupServices services)
    : m_services(std::move(services))
{
    // Completes a partly filled set, as for wizards built directly in tests.
    fillFrom(m_services, LHSetupServices::real());
    // The callback lets a close by the title-bar button end the wizard like closeWindow() does.
    auto* window = new WizardWindow([this] { windowWillClose(); });
    window->setWindowTitle(L("setup.title"));
    // Only a title and a close button: no minimize or maximize.
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setFixedSize(520, 430);
    // Closing only hides the window; it is deleted by the wizard's destructor or by another owner,
    // and the destroyed connection below clears m_window in either case.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, LHTheme::bg());
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    m_window = window;
    // Whoever deletes the window first (the gallery does) leaves the wizard without one.
    connect(window, &QObject::destroyed, this, [this] { m_window = nullptr; });

    m_step = 0;
    m_language = currentLanguageCode();
    m_initialLanguage = m_language;
    m_theme = LHTheme::preference();
    QString unreadable;
    // currentExposure() fills `unreadable` for the Unreadable scope; the note on the network page
    // names that file.
    m_initialExposure = m_services.currentExposure(&unreadable);
    m_initialUnreadableFile = unreadable;
    // The choice starts at ThisMac whatever the current scope, so an initial Network scope is
    // narrowed unless the user picks the network.
    m_exposure = LHExposure::ThisMac;
    m_checkUpdates = m_services.automaticUpdates();

    // The frame comes first: showStep() uses the stage, counter and both buttons.
    buildChrome();
    showStep();
}

LHSetupWizard::~LHSetupWizard()
{
    // Cleared only if still this wizard, so a later wizard's entry stays.
    if (openWizardSlot() == this)
        openWizardSlot() = nullptr;
    // m_window is null if the window was already destroyed, and deleting null does nothing.
    delete m_window.data();
}

void LHSetupWizard::buildChrome()
{
    // The layout belongs to the window; the stage, status label and button bar stack below.
    auto* outer = new QVBoxLayout(m_window);
    outer->setContentsMargins(26, 26, 26, 26);
    outer->setSpacing(12);
    m_stage = new QWidget;
    // The stretch factor gives the stage all spare height, keeping the status and buttons at the
    // bottom.
    outer->addWidget(m_stage, 1);
    auto* stageLayout = new QVBoxLayout(m_stage);
    stageLayout->setContentsMargins(0, 0, 0, 0);

    m_statusLabel = wrappingLabel(LHTheme::fontSmall(), LHTheme::textSoft(), QString());
    outer->addWidget(m_statusLabel);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(10);
    m_counter = new LHTextLabel(LHTheme::fontSmall(), LHTheme::textMuted());
    bar->addWidget(m_counter, 1, Qt::AlignVCenter);
    // The button callbacks check this guarded pointer, so a click after the wizard is deleted does
    // nothing.
    QPointer<LHSetupWizard> self(this);
    m_backButton = LHButton::buttonWithTitle(L("setup.back"), LHButton::Secondary, [self](LHButton*) {
        if (self)
            self->goBack();
    });
    m_backButton->setFixedSize(100, 34);
    m_nextButton = LHButton::buttonWithTitle(L("setup.next"), LHButton::Primary, [self](LHButton*) {
        if (self)
            self->goNext();
    });
    m_nextButton->setFixedSize(130, 34);
    bar->addWidget(m_backButton, 0, Qt::AlignVCenter);
    bar->addWidget(m_nextButton, 0, Qt::AlignVCenter);
    outer->addLayout(bar);
}

// Title, body and note differ only in font and colour, giving each page three text tiers.
QLabel* LHSetupWizard::title(const QString& text)
{
    return wrappingLabel(LHTheme::systemFont(20, QFont::DemiBold), LHTheme::text(), text);
}

QLabel* LHSetupWizard::body(const QString& text)
{
    return wrappingLabel(LHTheme::fontBody(), LHTheme::textSoft(), text);
}

QLabel* LHSetupWizard::note(const QString& text)
{
    return wrappingLabel(LHTheme::fontSmall(), LHTheme::textMuted(), text);
}

// An unparented layout; install() gives it a widget on the stage.
QVBoxLayout* LHSetupWizard::page()
{
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

void LHSetupWizard::install(QVBoxLayout* layout)
{
    // The previous page goes once control is back: it may hold the control that led here.
    if (m_page) {
        // Hidden at once so the old and new pages are never both visible; deleteLater() also
        // removes it from the stage layout.
        m_page->hide();
        m_page->deleteLater();
    }
    auto* pageView = new QWidget;
    pageView->setLayout(layout);
    // The trailing stretch keeps every page's controls at the top.
    layout->addStretch(1);
    m_stage->layout()->addWidget(pageView);
    m_page = pageView;
}

void LHSetupWizard::showStep()
{
    QVBoxLayout* layout = page();
    // Steps 0 to 4 are the choices; any other value, meaning kLastStep, is the summary.
    switch (m_step) {
    case 0:
        buildLanguage(layout);
        break;
    case 1:
        buildTheme(layout);
        break;
    case 2:
        buildPassword(layout);
        break;
    case 3:
        buildNetwork(layout);
        break;
    case 4:
        buildUpdates(layout);
        break;
    default:
        buildFinish(layout);
        break;
    }
    install(layout);
    // The counter is one-based: step 0 shows 1 of 6.
    m_counter->setText(LHLocalizedFormat(QStringLiteral("setup.counter"), {m_step + 1, kLastStep + 1}));
    // While the apply chain runs, the button states it set are left alone.
    if (!m_applying) {
        m_backButton->setEnabled(m_step > 0);
        m_nextButton->setEnabled(true);
    }
    m_nextButton->setTitle(m_step >= kLastStep ? L("setup.finish") : L("setup.next"));
    m_backButton->update();
    m_nextButton->update();
}

void LHSetupWizard::buildLanguage(QVBoxLayout* layout)
{
    layout->addWidget(title(L("setup.language.title")));
    layout->addWidget(body(L("setup.language.body")));
    // Each item carries its language code as data.
    auto* popup = new QComboBox;
    popup->setFixedWidth(250);
    const QList<LHLanguage>& languages = LHLanguages();
    for (const LHLanguage& language : languages)
        popup->addItem(language.nativeName, language.code);
    // Selects the entry whose code equals m_language.
    for (int i = 0; i < languages.size(); ++i)
        if (languages.at(i).code == m_language)
            popup->setCurrentIndex(i);
    // activated fires only on a user choice, not on the setCurrentIndex() above.
    connect(popup, &QComboBox::activated, this, [this](int index) { languageChanged(index); });
    layout->addWidget(popup);
    layout->addWidget(note(L("setup.language.note")));
}

void LHSetupWizard::languageChanged(int index)
{
    // The page is not rebuilt: the pop-up shows the choice already.
    if (index >= 0 && index < LHLanguages().size())
        m_language = LHLanguages().at(index).code;
}

void LHSetupWizard::buildTheme(QVBoxLayout* layout)
{
    layout->addWidget(title(L("setup.theme.title")));
    layout->addWidget(body(L("setup.theme.body")));
    auto* picker = new LHSegmentedControl(
        {LHTheme::nameForPreference(0), LHTheme::nameForPreference(1), LHTheme::nameForPreference(2)});
    picker->setFixedWidth(300);
    // m_theme is used directly as the segment index of the three preferences.
    picker->setSelectedSegment(static_cast<int>(m_theme));
    picker->setOnChange([this](int segment) { themeChanged(segment); });
    layout->addWidget(picker);
    layout->addWidget(note(L("setup.theme.note")));
}

void LHSetupWizard::themeChanged(int segment)
{
    m_theme = segment;
    // The appearance changes at once and stays even when the wizard is closed without finishing.
    LHTheme::setPreference(segment);
    // Only the window background is set here; the rebuild below gives the page's labels the new
    // theme colours.
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, LHTheme::bg());
    m_window->setPalette(palette);
    showStep();
}

void LHSetupWizard::buildPassword(QVBoxLayout* layout)
{
    layout->addWidget(title(L("setup.password.title")));
    // With no database there is no field; commitCurrentStep() then keeps any earlier password.
    if (!m_services.databaseReachable()) {
        m_passwordField = nullptr;
        layout->addWidget(body(L("setup.password.offline")));
        return;
    }
    layout->addWidget(body(m_services.databaseNeedsPassword() ? L("setup.password.body.existing")
                                                              : L("setup.password.body.none")));
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(L("setup.password.placeholder"));
    field->setFixedWidth(250);
    // Shows a password committed earlier when the user comes back to this step.
    field->setText(m_mysqlPassword.value_or(QString()));
    m_passwordField = field;
    layout->addWidget(field);
    layout->addWidget(note(L("setup.password.note")));
}

void LHSetupWizard::buildNetwork(QVBoxLayout* layout)
{
    layout->addWidget(title(L("setup.network.title")));
    const QString address = m_services.localAddress();
    // isEmpty() covers the null address given when there is none.
    if (!address.isEmpty())
        layout->addWidget(body(LHLocalizedFormat(m_services.addressIsPrivate(address)
                                                     ? QStringLiteral("setup.network.body")
                                                     : QStringLiteral("setup.network.body.public"),
                                                 {LHLeftToRightText(address)})));
    else
        layout->addWidget(body(L("setup.network.body.offline")));
    auto* group = new QButtonGroup(m_stage);
    // Tags 1 and 2 are the radio ids, compared with m_exposure and passed to exposureChanged().
    for (const auto& [key, tag] : {std::pair{"exposure.thisMac", 1}, std::pair{"exposure.network", 2}}) {
        auto* radio = new QRadioButton(L(key));
        radio->setChecked(m_exposure == tag);
        group->addButton(radio, tag);
        layout->addWidget(radio);
    }
    connect(group, &QButtonGroup::idClicked, this, [this](int tag) { exposureChanged(tag); });
    if (m_initialExposure == LHExposure::Network)
        layout->addWidget(note(L("setup.network.already")));
    // The note for a mixed or unreadable configuration, if any, follows the one for a network
    // scope.
    const QString explanation = exposureNoteForInitialScope(m_initialExposure, m_initialUnreadableFile);
    if (!explanation.isNull())
        layout->addWidget(note(explanation));
    layout->addWidget(note(L("setup.network.note")));
}

void LHSetupWizard::exposureChanged(int tag)
{
    m_exposure = tag;
    // Marks the choice as made, which lets a mixed or unreadable configuration change at apply.
    m_exposureTouched = true;
    showStep();
}

void LHSetupWizard::buildUpdates(QVBoxLayout* layout)
{
    layout->addWidget(title(L("setup.updates.title")));
    layout->addWidget(body(L("setup.updates.body")));
    auto* group = new QButtonGroup(m_stage);
    // Tag 1 is on and 0 is off; the checked radio follows m_checkUpdates.
    for (const auto& [key, tag] : {std::pair{"setup.updates.on", 1}, std::pair{"setup.updates.off", 0}}) {
        auto* radio = new QRadioButton(L(key));
        radio->setChecked(m_checkUpdates == (tag == 1));
        group->addButton(radio, tag);
        layout->addWidget(radio);
    }
    connect(group, &QButtonGroup::idClicked, this, [this](int tag) { updatesChanged(tag); });
    layout->addWidget(note(L("setup.updates.note")));
}

void LHSetupWizard::updatesChanged(int tag)
{
    m_checkUpdates = tag == 1;
    showStep();
}

QString LHSetupWizard::summaryText() const
{
    QStringList lines;
    // The language line is left out when the code has no native name.
    const QString name = LHLanguageNativeName(m_language);
    if (!name.isNull())
        lines << name;
    lines << LHTheme::nameForPreference(m_theme);
    // Listed only for a non-empty committed password, the case in which one is set.
    if (m_mysqlPassword && !m_mysqlPassword->isEmpty())
        lines << L("setup.finish.password");
    // The same action apply uses, so the summary names the scope that will hold.
    const qint64 action = exposureActionForInitialScope(m_initialExposure, m_exposure, m_exposureTouched);
    lines << LHExposure::nameForScope(summaryScopeForAction(action, m_initialExposure, m_exposure));
    lines << (m_checkUpdates ? L("setup.updates.on") : L("setup.updates.off"));
    // Each line gets a middle-dot bullet.
    for (QString& line : lines)
        line = LHFormat(QStringLiteral("\u00b7 %@"), {line});
    return lines.join(QLatin1Char('\n'));
}

void LHSetupWizard::buildFinish(QVBoxLayout* layout)
{
    layout->addWidget(title(L("setup.finish.title")));
    layout->addWidget(body(summaryText()));
    const qint64 action = exposureActionForInitialScope(m_initialExposure, m_exposure, m_exposureTouched);
    // Rechecked on each build of the summary.
    const bool resolves = m_services.localHostname() == QLatin1String("virtualhost");
    // As root the commands run directly: nobody asks for a password.
    if (willAskAdminPasswordForAction(action, resolves, m_services.stackIsQuarantined()))
        layout->addWidget(note(m_services.runsAsRoot() ? L("setup.finish.asRoot") : L("setup.finish.willAsk")));
    QLabel* slogan = wrappingLabel(LHTheme::systemFont(20, QFont::DemiBold), LHTheme::accent(), L("setup.slogan"));
    layout->addWidget(slogan);
}

// ---- Navigation ----

void LHSetupWizard::commitCurrentStep()
{
    // Every other choice is stored the moment its control changes.
    if (m_step == 2 && m_passwordField) {
        const QString typed = m_passwordField->text();
        // An empty field gives no password, so nothing is set and the summary omits the line.
        m_mysqlPassword = typed.isEmpty() ? std::nullopt : std::optional<QString>(typed);
    }
}

void LHSetupWizard::goNext()
{
    // Clicks during apply are ignored.
    if (m_applying)
        return;
    commitCurrentStep();
    // Next on the summary starts apply() instead of moving on.
    if (m_step >= kLastStep) {
        apply();
        return;
    }
    ++m_step;
    showStep();
}

void LHSetupWizard::goBack()
{
    // Back does nothing on the first step or during apply.
    if (m_step == 0 || m_applying)
        return;
    commitCurrentStep();
    --m_step;
    showStep();
}

void LHSetupWizard::closeWindow()
{
    // close() reaches windowWillClose() through the window's close event.
    if (m_window)
        m_window->close();
}

void LHSetupWizard::windowWillClose()
{
    // Runs its work once, however often the window closes.
    if (m_closing)
        return;
    m_closing = true;
    // Closing the window counts as completing setup.
    LHDefaults::standard().setValue(kSetupCompleted, true);
    // The slot is freed at once so present() can open a new wizard. A self-owned wizard is deleted
    // later, not now, because this runs inside the window's close event; a chain still running
    // keeps it alive.
    if (openWizardSlot() == this)
        openWizardSlot() = nullptr;
    // A running chain keeps the wizard until it ends (LHSetupApply.cpp).
    if (m_selfOwned && (!m_applying || m_finished))
        deleteLater();
}
