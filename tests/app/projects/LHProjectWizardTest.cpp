/*
 * Tests the project wizard against fakes, so no project, port or database is ever really touched.
 * SetUp swaps in a port probe, project operations and wizard services that read the fixture's
 * fields, so each test steers the wizard by setting those fields before or after opening it.
 * Creation and port assignment only record their arguments and keep the completion; the test then
 * calls that completion by hand to choose the outcome. TearDown deletes any wizard still open and
 * clears every replacement, so the next test finds no wizard open.
 */
#include "app/projects/LHProjectOperations.h"
#include "app/projects/LHProjectWizard.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHScreenFit.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "testmain/LHProjectsFakes.h"
#include "testmain/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <optional>

using namespace LHProjectsFakes;

namespace {

// Holds the arguments one createProject call received, so a test can check exactly what the wizard
// sent.
struct Creation {
    QString name;
    QString summary;
    QString repository;
    int port = 0;
    LHPhpVersionPtr php;
    QString database;
};

// Fixture whose fields are the fake world: installed PHP versions, busy ports, the blocked state,
// database reachability and existing databases, password answers, and counters for prompts and
// beeps.
class LHProjectWizardTest : public ::testing::Test {
protected:
    // Every lambda captures this and reads the fields when it is called, not now, so a test may
    // change a field after SetUp and even after opening the wizard.
    void SetUp() override
    {
        m_bundled = version(QStringLiteral("8.2.20"), LHPhpVersion::Bundled);
        m_core = version(QStringLiteral("8.3.14"), LHPhpVersion::CorePackage);
        m_php = {m_bundled, m_core};
        // The probe calls a port busy only if it is in m_busyPorts; its second argument is
        // ignored.
        LHActions::setPortProbeForTesting([this](int port, double) { return m_busyPorts.contains(port); });

        LHProjectOperations ops;
        ops.phpChoiceBlocked = [this] { return m_blocked; };
        // Nothing is created here: the call is recorded and its completion kept in m_creationDone
        // for the test to call.
        ops.createProject = [this](const QString& name, const QString& summary, const QString& repository, int port,
                                   const LHPhpVersionPtr& php, const QString& database,
                                   LHProjectOperations::CreationCompletion completion) {
            m_created = Creation{name, summary, repository, port, php, database};
            m_creationDone = std::move(completion);
        };
        // Likewise, assignment only records the port and folder and keeps the completion in
        // m_assignDone.
        ops.assignPort = [this](int port, const QString& folder, LHProjectOperations::AssignCompletion completion) {
            m_assigned = {port, folder};
            m_assignDone = std::move(completion);
        };
        LHProjectOperations::setForTesting(ops);

        LHProjectWizard::Services services;
        services.availablePhp = [this] { return m_php; };
        services.databaseReachable = [this] { return m_reachable; };
        services.databaseExists = [this](const QString& name) { return m_existing.contains(name); };
        services.needsPassword = [this] { return m_needsPassword; };
        services.passwordWorks = [this](const QString& password) { return password == QStringLiteral("right"); };
        services.storePassword = [this](const QString& password) { m_stored = password; };
        // Each prompt takes the next queued answer; once m_answers is empty it returns nullopt,
        // which acts as a cancelled prompt.
        services.askPassword = [this](QWidget*) -> std::optional<QString> {
            ++m_prompts;
            if (m_answers.isEmpty())
                return std::nullopt;
            return m_answers.takeFirst();
        };
        services.beep = [this] { ++m_beeps; };
        LHProjectWizard::Services::setForTesting(services);
    }
    void TearDown() override
    {
        // A wizard left open would otherwise be found by openWizard in the next test.
        if (LHProjectWizard* open = LHProjectWizard::openWizard())
            delete open;
        LHProjectWizard::Services::setForTesting({});
        LHProjectOperations::setForTesting({});
        LHActions::setPortProbeForTesting({});
    }

    // Presents the wizard and returns the one now open, or null. Only a new-project form waits
    // until its PHP versions are loaded; an existing-folder form is returned at once.
    LHProjectWizard* open(const QString& folder = {})
    {
        LHProjectWizard::presentFromWindow(nullptr, folder);
        LHProjectWizard* wizard = LHProjectWizard::openWizard();
        if (wizard && folder.isEmpty()) {
            EXPECT_TRUE(LHTestSupport::waitUntil([wizard] { return wizard->phpVersionsLoaded(); }));
        }
        return wizard;
    }

    // makeProject gives the fake stack a project folder, used below both as a taken name and as an
    // existing folder.
    Stack m_stack;
    LHPhpVersionPtr m_bundled;
    LHPhpVersionPtr m_core;
    LHPhpVersionList m_php;
    // Ports the fake probe reports as busy.
    QSet<int> m_busyPorts;
    bool m_blocked = false;
    bool m_reachable = true;
    QStringList m_existing;
    bool m_needsPassword = false;
    QStringList m_answers;
    int m_prompts = 0;
    int m_beeps = 0;
    QString m_stored;
    // Empty until the wizard calls createProject, so has_value() tells whether a request got
    // through.
    std::optional<Creation> m_created;
    LHProjectOperations::CreationCompletion m_creationDone;
    std::optional<QPair<int, QString>> m_assigned;
    LHProjectOperations::AssignCompletion m_assignDone;
};

// One validation case: the field values typed, whether the database box is ticked, whether MySQL
// answers, and the problem key and field expected.
struct ValidationCase {
    const char* name;
    const char* project;
    const char* port;
    bool database;
    const char* databaseName;
    bool reachable;
    const char* expectKey;   // the problem shown
    const char* expectField; // "name", "port" or "db"
};

class LHProjectWizardValidationTest : public LHProjectWizardTest, public ::testing::WithParamInterface<ValidationCase> {};

// Each case leaves at least one thing wrong. Only the first problem is reported, its field gets
// focus, one beep sounds and Create stays usable.
TEST_P(LHProjectWizardValidationTest, FirstProblemGoesToItsFieldAndNothingIsCreated)
{
    const ValidationCase& c = GetParam();
    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("taken")));
    m_busyPorts = {4100};
    m_existing = {QStringLiteral("shop_db")};
    LHProjectWizard* wizard = open();
    ASSERT_NE(wizard, nullptr);
    wizard->nameField()->setText(QString::fromLatin1(c.project));
    wizard->portField()->setText(QString::fromLatin1(c.port));
    // Reachability is true while the box is ticked, so ticking it does not already show the
    // offline problem; the case's own reachability applies only when create() validates.
    m_reachable = true;
    wizard->databaseCheck()->setChecked(c.database);
    m_reachable = c.reachable;
    wizard->databaseField()->setText(QString::fromLatin1(c.databaseName));
    const int beepsBefore = m_beeps;
    wizard->create();

    EXPECT_FALSE(m_created.has_value());
    const QString key = QString::fromLatin1(c.expectKey);
    const QString shown = wizard->statusLabel()->text();
    // Only the busy-port message is formatted with a number, the port from m_busyPorts.
    if (key == QLatin1String("wizard.err.portBusy"))
        EXPECT_EQ(shown, LHLocalizedFormat(key, {qint64(4100)}));
    else
        EXPECT_EQ(shown, LHLocalized(key));
    EXPECT_EQ(wizard->statusColor(), LHTheme::danger());
    EXPECT_EQ(m_beeps, beepsBefore + 1);
    // Maps the case's field name to the widget that should have focus.
    QWidget* field = QString::fromLatin1(c.expectField) == QLatin1String("name")   ? wizard->nameField()
                     : QString::fromLatin1(c.expectField) == QLatin1String("port") ? wizard->portField()
                                                                                    : wizard->databaseField();
    EXPECT_EQ(wizard->focusWidget(), field);
    EXPECT_TRUE(wizard->createButton()->isEnabled());
}

// Later cases repeat earlier faults, and the order proves which check wins. In emptyName the port
// "abc" and an unreachable MySQL are also wrong, yet the name is reported. In badDatabaseName
// MySQL is unreachable too, yet the format problem on "9db" is reported before the offline one.
INSTANTIATE_TEST_SUITE_P(
    Order, LHProjectWizardValidationTest,
    ::testing::Values(
        ValidationCase{"emptyName", "", "abc", true, "", false, "wizard.err.nameEmpty", "name"},
        ValidationCase{"takenName", "taken", "4101", false, "", true, "wizard.err.nameTaken", "name"},
        ValidationCase{"lettersAsPort", "shop", "abc", true, "", false, "wizard.err.portRange", "port"},
        ValidationCase{"busyPort", "shop", "4100", true, "", false, "wizard.err.portBusy", "port"},
        ValidationCase{"badDatabaseName", "shop", "4101", true, "9db", false, "db.err.format", "db"},
        ValidationCase{"mysqlOffline", "shop", "4101", true, "shop", false, "db.err.offline", "db"},
        ValidationCase{"databaseExists", "shop", "4101", true, "shop_db", true, "db.err.exists", "db"}),
    LHCaseName());

// Leading and trailing spaces in the summary are sent as typed. Index 1 of the PHP popup is the
// core package. With the database box unticked, the database sent is empty.
TEST_F(LHProjectWizardTest, ValidRequestGoesToTheCommandObjectAndReportsInline)
{
    LHProjectWizard* wizard = open();
    wizard->nameField()->setText(QStringLiteral("shop"));
    wizard->summaryField()->setText(QStringLiteral("  A shop "));
    wizard->repoField()->setText(QStringLiteral("https://github.com/acme/shop.git"));
    wizard->portField()->setText(QStringLiteral("4101"));
    wizard->phpPopup()->setCurrentIndex(1);
    wizard->create();
    ASSERT_TRUE(m_created.has_value());
    EXPECT_EQ(m_created->name, QStringLiteral("shop"));
    EXPECT_EQ(m_created->summary, QStringLiteral("  A shop "));
    EXPECT_EQ(m_created->port, 4101);
    EXPECT_EQ(m_created->php, m_core);
    EXPECT_TRUE(m_created->database.isEmpty());
    EXPECT_FALSE(wizard->createButton()->isEnabled());
    EXPECT_FALSE(wizard->cancelButton()->isEnabled());
    EXPECT_TRUE(wizard->reportingInline());

    // While the wizard reports inline, action messages show in its status line: an error in the
    // danger colour, a warning in amber.
    LHNotificationCenter::shared().post(LHActionMessageNotification, nullptr,
                                        {{QStringLiteral("message"), QStringLiteral("clone failed")},
                                         {QStringLiteral("isError"), true}});
    EXPECT_EQ(wizard->statusLabel()->text(), QStringLiteral("clone failed"));
    EXPECT_EQ(wizard->statusColor(), LHTheme::danger());
    LHNotificationCenter::shared().post(LHActionMessageNotification, nullptr,
                                        {{QStringLiteral("message"), QStringLiteral("restart unproven")},
                                         {QStringLiteral("isWarning"), true}});
    EXPECT_EQ(wizard->statusColor(), LHTheme::amber());

    // Failure: everything typed stays, both buttons are usable again.
    m_creationDone(false, false);
    // After a failed completion the last message stays shown, and every field keeps what was
    // typed.
    EXPECT_FALSE(wizard->reportingInline());
    EXPECT_TRUE(wizard->createButton()->isEnabled());
    EXPECT_TRUE(wizard->cancelButton()->isEnabled());
    EXPECT_EQ(wizard->repoField()->text(), QStringLiteral("https://github.com/acme/shop.git"));
    EXPECT_EQ(wizard->statusLabel()->text(), QStringLiteral("restart unproven"));
}

// The first flag of the completion says the project was installed; the second decides whether the
// wizard closes or stays with Cancel turned into Close.
TEST_F(LHProjectWizardTest, OutcomesCloseOrKeepTheWizard)
{
    LHProjectWizard* wizard = open();
    wizard->nameField()->setText(QStringLiteral("shop"));
    wizard->portField()->setText(QStringLiteral("4101"));
    wizard->create();
    m_creationDone(true, false);  // installed, restart not proven
    EXPECT_EQ(LHProjectWizard::openWizard(), wizard);
    EXPECT_EQ(wizard->cancelButton()->title(), LHLocalized(QStringLiteral("btn.close")));
    EXPECT_TRUE(wizard->cancelButton()->isEnabled());
    EXPECT_FALSE(wizard->createButton()->isEnabled());
    wizard->dismiss();
    EXPECT_EQ(LHProjectWizard::openWizard(), nullptr);

    wizard = open();
    wizard->nameField()->setText(QStringLiteral("shop"));
    wizard->portField()->setText(QStringLiteral("4101"));
    wizard->create();
    // Both flags true close the wizard; openWizard returns null and it is hidden.
    m_creationDone(true, true);
    EXPECT_EQ(LHProjectWizard::openWizard(), nullptr);
    EXPECT_FALSE(wizard->isVisible());
}

// The popup lists the bundled PHP first and selected, labelled as the built-in one, then the core
// package by its description. A change notification makes it ask phpChoiceBlocked again.
TEST_F(LHProjectWizardTest, PhpPopupOffersTheInstallationsAndFollowsTheBlockedState)
{
    LHProjectWizard* wizard = open();
    ASSERT_EQ(wizard->phpPopup()->count(), 2);
    EXPECT_EQ(wizard->phpPopup()->itemText(0), QStringLiteral("PHP 8.2.20 (in the box)"));
    EXPECT_EQ(wizard->phpPopup()->itemText(1), m_core->description());
    EXPECT_EQ(wizard->phpPopup()->currentIndex(), 0);
    EXPECT_TRUE(wizard->phpPopup()->isEnabled());

    m_blocked = true;
    LHNotificationCenter::shared().post(LHCoreOperationDidChangeNotification);
    EXPECT_FALSE(wizard->phpPopup()->isEnabled());
    EXPECT_EQ(wizard->phpPopup()->toolTip(), LHLocalized(QStringLiteral("update.core.phpBusy")));

    // A core package chosen just as choices became blocked: refused, the form unchanged.
    wizard->phpPopup()->setCurrentIndex(1);
    // The core package was chosen before create(), so the request is refused with the busy message
    // and nothing is created.
    wizard->nameField()->setText(QStringLiteral("shop"));
    wizard->portField()->setText(QStringLiteral("4101"));
    wizard->create();
    EXPECT_FALSE(m_created.has_value());
    EXPECT_EQ(wizard->statusLabel()->text(), LHLocalized(QStringLiteral("update.core.phpBusy")));
    EXPECT_TRUE(wizard->createButton()->isEnabled());
    // The built-in PHP is never held back.
    wizard->phpPopup()->setCurrentIndex(0);
    // With the bundled PHP selected the same request goes through, even while choices are blocked.
    wizard->create();
    EXPECT_TRUE(m_created.has_value());
    // A failed completion makes the wizard usable again for the rest of this test.
    m_creationDone(false, false);

    m_blocked = false;
    LHNotificationCenter::shared().post(LHCoreOperationDidChangeNotification);
    EXPECT_TRUE(wizard->phpPopup()->isEnabled());
    EXPECT_TRUE(wizard->phpPopup()->toolTip().isEmpty());
}

// With one installation the popup is disabled. With none it shows one placeholder entry, and a
// null PHP is sent with the request.
TEST_F(LHProjectWizardTest, SingleOrNoInstallationLeavesNothingToChoose)
{
    m_php = {m_bundled};
    LHProjectWizard* wizard = open();
    EXPECT_EQ(wizard->phpPopup()->count(), 1);
    EXPECT_FALSE(wizard->phpPopup()->isEnabled());
    wizard->dismiss();

    m_php = {};
    wizard = open();
    ASSERT_EQ(wizard->phpPopup()->count(), 1);
    EXPECT_EQ(wizard->phpPopup()->itemText(0), LHLocalized(QStringLiteral("wizard.php.none")));
    wizard->nameField()->setText(QStringLiteral("shop"));
    wizard->portField()->setText(QStringLiteral("4101"));
    wizard->create();
    ASSERT_TRUE(m_created.has_value());
    EXPECT_EQ(m_created->php, nullptr);
}

// A project name and the database name it should propose; an empty proposal means the name cannot
// be turned into one.
struct ProposalCase {
    const char* name;
    const char* project;
    const char* proposed;
};

class LHProjectWizardProposalTest : public LHProjectWizardTest, public ::testing::WithParamInterface<ProposalCase> {};

TEST_P(LHProjectWizardProposalTest, DatabaseOptionProposesTheProjectName)
{
    LHProjectWizard* wizard = open();
    wizard->nameField()->setText(QString::fromLatin1(GetParam().project));
    EXPECT_FALSE(wizard->databaseField()->isEnabled());
    wizard->databaseCheck()->setChecked(true);
    EXPECT_TRUE(wizard->databaseField()->isEnabled());
    EXPECT_EQ(wizard->databaseField()->text(), QString::fromLatin1(GetParam().proposed));
}

// Hyphens become underscores. A leading digit or a name that is too long yields no proposal.
INSTANTIATE_TEST_SUITE_P(Names, LHProjectWizardProposalTest,
                         ::testing::Values(ProposalCase{"hyphens", "my-shop-2", "my_shop_2"},
                                           ProposalCase{"leadingDigit", "2shop", ""},
                                           ProposalCase{"tooLong", "a-very-long-project-name-beyond-the-limit", ""}),
                         LHCaseName());

// With MySQL unreachable, ticking the box keeps it ticked and shows the problem instead of
// prompting for a password.
TEST_F(LHProjectWizardTest, DatabaseOptionWithMysqlOfflineStaysOnWithTheProblem)
{
    m_reachable = false;
    LHProjectWizard* wizard = open();
    wizard->databaseCheck()->setChecked(true);
    EXPECT_TRUE(wizard->databaseCheck()->isChecked());
    EXPECT_EQ(wizard->statusLabel()->text(), LHLocalized(QStringLiteral("db.err.offline")));
    EXPECT_EQ(m_prompts, 0);
}

// The first answer fails passwordWorks, so the prompt repeats. Only "right" is stored, and a saved
// notice follows.
TEST_F(LHProjectWizardTest, PasswordPromptRepeatsUntilAWorkingPassword)
{
    m_needsPassword = true;
    m_answers = {QStringLiteral("wrong"), QStringLiteral("right")};
    LHProjectWizard* wizard = open();
    wizard->databaseCheck()->setChecked(true);
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return m_stored == QStringLiteral("right"); }));
    ASSERT_TRUE(LHTestSupport::waitUntil(
        [&] { return wizard->statusLabel()->text() == LHLocalized(QStringLiteral("db.password.saved")); }));
    EXPECT_EQ(m_prompts, 2);
    EXPECT_TRUE(wizard->databaseCheck()->isChecked());
}

// With no queued answers the only prompt is cancelled, which unticks the box and disables the
// database field.
TEST_F(LHProjectWizardTest, CancelledPasswordPromptSwitchesTheDatabaseOff)
{
    m_needsPassword = true;
    LHProjectWizard* wizard = open();
    wizard->databaseCheck()->setChecked(true);
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return !wizard->databaseCheck()->isChecked(); }));
    EXPECT_EQ(m_prompts, 1);
    EXPECT_FALSE(wizard->databaseField()->isEnabled());
}

// Presenting again with another folder does not replace the open new-project form or its typed
// text.
TEST_F(LHProjectWizardTest, SecondOpeningBringsTheFirstForwardUnchanged)
{
    LHProjectWizard* wizard = open();
    wizard->nameField()->setText(QStringLiteral("kept"));
    LHProjectWizard::presentFromWindow(nullptr, QStringLiteral("other"));
    EXPECT_EQ(LHProjectWizard::openWizard(), wizard);
    EXPECT_TRUE(wizard->existingFolder().isEmpty());
    EXPECT_EQ(wizard->nameField()->text(), QStringLiteral("kept"));
}

// Opened within its screen; made shorter than its form (a short screen), the form scrolls while
// the status line and the buttons stay in the window.
TEST_F(LHProjectWizardTest, NeverTallerThanItsScreenWithItsButtonsInSight)
{
    // When opened, the wizard fits within LHScreenFit::roomFor.
    LHProjectWizard* wizard = open();
    EXPECT_LE(wizard->height(), LHScreenFit::roomFor(wizard).height());
    const auto* view = wizard->findChild<QScrollArea*>();
    ASSERT_NE(view, nullptr);
    const int formHeight = view->widget()->minimumSizeHint().height();
    // Half the form's minimum height stands for a short screen; processEvents lets the layout take
    // the new height before the positions are measured.
    wizard->setFixedHeight(formHeight / 2);
    QCoreApplication::processEvents();
    for (const QWidget* part : {static_cast<QWidget*>(wizard->cancelButton()), static_cast<QWidget*>(wizard->createButton()),
                                static_cast<QWidget*>(wizard->statusLabel())})
        EXPECT_TRUE(wizard->rect().contains(QRect(part->mapTo(wizard, QPoint(0, 0)), part->size())));
    // The visible height plus the full scroll range covers the whole form, so every field can be
    // scrolled into view.
    EXPECT_GE(view->viewport()->height() + view->verticalScrollBar()->maximum(), formHeight) << "every field can be scrolled to";
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
}

// For an existing folder, the name is the folder and cannot be edited, the title names it, and
// assign() sends the port and folder.
TEST_F(LHProjectWizardTest, ExistingFolderFormAssignsAPort)
{
    ASSERT_TRUE(m_stack.makeProject(QStringLiteral("legacy")));
    LHProjectWizard* wizard = open(QStringLiteral("legacy"));
    EXPECT_TRUE(wizard->nameField()->isReadOnly());
    EXPECT_EQ(wizard->nameField()->text(), QStringLiteral("legacy"));
    EXPECT_EQ(wizard->windowTitle(), LHLocalizedFormat(QStringLiteral("wizard.existing.title"), {QStringLiteral("legacy")}));
    // Port 80 is refused with the range problem; 4102 is accepted.
    wizard->portField()->setText(QStringLiteral("80"));
    wizard->assign();
    EXPECT_EQ(wizard->statusLabel()->text(), LHLocalized(QStringLiteral("wizard.err.portRange")));
    wizard->portField()->setText(QStringLiteral("4102"));
    wizard->assign();
    ASSERT_TRUE(m_assigned.has_value());
    EXPECT_EQ(m_assigned->first, 4102);
    EXPECT_EQ(m_assigned->second, QStringLiteral("legacy"));
    // A successful completion with both flags true closes the wizard.
    m_assignDone(true, true, QString());
    EXPECT_EQ(LHProjectWizard::openWizard(), nullptr);
}

// "vanished" was never made in the fake stack, so the form reports the folder missing and leaves
// only Cancel usable.
TEST_F(LHProjectWizardTest, MissingFolderLeavesOnlyCancel)
{
    LHProjectWizard* wizard = open(QStringLiteral("vanished"));
    EXPECT_EQ(wizard->statusLabel()->text(), LHLocalized(QStringLiteral("wizard.err.folderMissing")));
    EXPECT_FALSE(wizard->createButton()->isEnabled());
    EXPECT_TRUE(wizard->cancelButton()->isEnabled());
}

}  // namespace
