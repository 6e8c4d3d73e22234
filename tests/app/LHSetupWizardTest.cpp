/*
 * Tests the setup wizard at three levels. Its pure decision functions are checked for exposure
 * action, summary scope, password prompt, note and problem texts, and the exact shell lines. Those
 * shell lines are then run by a real shell against temporary files. Finally the wizard window is
 * driven with goNext and goBack over a FakeWorld. FakeWorld gives the wizard an LHSetupServices
 * whose callbacks answer from its fields and record each call. The callbacks read the fields live,
 * so a field changed after open still takes effect. The fixture clears the stored language and
 * setup flag and sets theme preference 1 before and after each test.
 */
#include "app/LHSetupWizard.h"
#include "foundation/LHPaths.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHTextLabel.h"
#include "platform/LHDefaults.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHExposure.h"
#include "testmain/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Compares against the localized text of a key, whatever language the run uses.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// ---- Decision rules ----

struct ActionCase {
    const char* name;
    // initial and chosen are scope numbers, touched tells whether the user changed the choice, and
    // action and summaryScope are the expected results.
    int initial;
    int chosen;
    bool touched;
    qint64 action;
    int summaryScope;
};

class LHExposureActionTest : public ::testing::TestWithParam<ActionCase> {};

// The computed action is passed on to summaryScopeForAction, so each case checks both functions
// together.
TEST_P(LHExposureActionTest, ActionAndSummaryScope)
{
    const ActionCase& c = GetParam();
    const qint64 action = LHSetupWizard::exposureActionForInitialScope(c.initial, c.chosen, c.touched);
    EXPECT_EQ(action, c.action);
    EXPECT_EQ(LHSetupWizard::summaryScopeForAction(action, c.initial, c.chosen), c.summaryScope);
}

// In this table, action 0 keeps the scope and the summary names the initial one, and action 1
// applies the chosen scope and the summary names that. Action 2, only for touched unreadable,
// applies nothing the summary reports and keeps naming scope 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHExposureActionTest,
    ::testing::Values(
        // Already where chosen: nothing to do, whatever the click.
        ActionCase{"AlreadyThisMac", 1, 1, false, 0, 1}, ActionCase{"AlreadyNetworkChosen", 2, 2, true, 0, 2},
        // An untouched wizard moves a network or name-only stack back to this computer.
        ActionCase{"NetworkUntouched", 2, 1, false, 1, 1}, ActionCase{"InternetUntouched", 3, 1, false, 1, 1},
        ActionCase{"ThisMacToNetwork", 1, 2, true, 1, 2},
        // Mixed or unreadable configurations are left alone unless the user chose.
        ActionCase{"MixedUntouched", 0, 1, false, 0, 0}, ActionCase{"MixedTouched", 0, 2, true, 1, 2},
        ActionCase{"UnreadableUntouched", 4, 1, false, 0, 4}, ActionCase{"UnreadableTouched", 4, 1, true, 2, 4}),
    LHCaseName());

// Asks when the action is 1, when resolves is false, or when the stack is quarantined. Action 0 or
// 2 alone never asks in these cases.
TEST(LHSetupWizardRules, AdminPasswordIsAskedForAnyRootStep)
{
    struct Case {
        qint64 action;
        bool resolves;
        bool quarantined;
        bool asks;
    };
    for (const Case& c : {Case{0, true, false, false}, Case{1, true, false, true}, Case{2, true, false, false},
                          Case{0, false, false, true}, Case{0, true, true, true}, Case{2, false, true, true}})
        EXPECT_EQ(LHSetupWizard::willAskAdminPasswordForAction(c.action, c.resolves, c.quarantined), c.asks)
            << c.action << c.resolves << c.quarantined;
}

// Only scope 4 with a file name and scope 0 get a note; scope 4 with no file name and scopes 1 to
// 3 get a null string. Problems are joined with a blank line between them, and no problems give a
// null string rather than an empty one.
TEST(LHSetupWizardRules, ExposureNotesAndProblemsText)
{
    EXPECT_EQ(LHSetupWizard::exposureNoteForInitialScope(4, QStringLiteral("httpd.conf")),
              LHLocalizedFormat(QStringLiteral("setup.network.unreadable"), {QStringLiteral("httpd.conf")}));
    EXPECT_TRUE(LHSetupWizard::exposureNoteForInitialScope(4, QString()).isNull());
    EXPECT_EQ(LHSetupWizard::exposureNoteForInitialScope(0, QString()), L("setup.network.mixed"));
    for (int scope : {1, 2, 3})
        EXPECT_TRUE(LHSetupWizard::exposureNoteForInitialScope(scope, QStringLiteral("x")).isNull()) << scope;

    EXPECT_TRUE(LHSetupWizard::problemsTextFor({}).isNull());
    EXPECT_EQ(LHSetupWizard::problemsTextFor({QStringLiteral("a")}), QStringLiteral("a"));
    EXPECT_EQ(LHSetupWizard::problemsTextFor({QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("a\n\nb"));
}

// The root commands quote a path only when it needs it: /etc/hosts stays bare, while paths with a
// quote, a space or a semicolon are single-quoted.
TEST(LHSetupWizardRules, RootLinesQuoteWhatTheyName)
{
    // grep looks for a line that names virtualhost as a whole word before any '#'. Only when none
    // is found does printf append a marker comment and IPv4 and IPv6 loopback entries.
    EXPECT_EQ(LHSetupWizard::hostnameCommandLine(QStringLiteral("/etc/hosts")),
              QStringLiteral("grep -qE '^[^#]*[[:space:]]virtualhost([[:space:]]|$)' /etc/hosts || printf "
                             "'\\n# NORBA\\n127.0.0.1\\tvirtualhost\\n::1\\t\\tvirtualhost\\n' >> /etc/hosts"));
    const QString other = LHSetupWizard::hostnameCommandLine(QStringLiteral("/tmp/it's hosts"));
    // The single quote inside the path is written as '\'' (close the quote, an escaped quote,
    // reopen), which keeps the whole path one word for the shell.
    EXPECT_TRUE(other.endsWith(QStringLiteral(">> '/tmp/it'\\''s hosts'"))) << other.toStdString();
    const QString quarantine = LHSetupWizard::quarantineCommandLine(QStringLiteral("/opt/a b;rm"));
    EXPECT_TRUE(quarantine.startsWith(QStringLiteral("find '/opt/a b;rm' "))) << quarantine.toStdString();
    EXPECT_FALSE(quarantine.contains(QStringLiteral(" /opt/a b;rm"))) << "never unquoted";
}

// The host-name line, run by a shell against a file of our own: it appends once and never twice.
TEST(LHSetupWizardRules, HostnameLineAppendsOnlyWhenNoLineNamesTheHost)
{
    // Each case rewrites the same temporary file, runs the line under /bin/sh, and compares the
    // file's bytes afterwards.
    QTemporaryDir dir;
    const QString hosts = dir.filePath(QStringLiteral("hosts"));
    struct Case {
        const char* before;
        bool appends;
    };
    // A commented-out entry and the longer name virtualhostx do not count as naming the host. An
    // entry with a trailing comment does count, and so does the name as a second alias on an ::1
    // line.
    for (const Case& c : {Case{"127.0.0.1\tlocalhost\n", true}, Case{"#127.0.0.1 virtualhost\n", true},
                          Case{"127.0.0.1 virtualhostx\n", true}, Case{"127.0.0.1 virtualhost # mine\n", false},
                          Case{"::1\tlocalhost virtualhost\n", false}}) {
        ASSERT_TRUE(LHTestSupport::writeFile(hosts, c.before));
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), LHSetupWizard::hostnameCommandLine(hosts)});
        ASSERT_TRUE(shell.waitForFinished(10000));
        EXPECT_EQ(shell.exitCode(), 0) << c.before;
        QFile file(hosts);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        // The appended text starts with a newline, and every before-text ends with one, so the
        // marker follows a blank line.
        const QByteArray expected = c.appends ? QByteArray(c.before) + "\n# NORBA\n127.0.0.1\tvirtualhost\n::1\t\tvirtualhost\n"
                                              : QByteArray(c.before);
        EXPECT_EQ(after, expected) << c.before;
    }
}

// ---- The window and the chain, with fakes ----

// Everything the wizard reaches outside itself, recorded and answered as told.
struct FakeWorld {
    // Each field is either an answer the fake gives or a record of what the wizard asked; the
    // defaults describe a reachable database, exposed to this computer only, with host name
    // localhost and no quarantine.
    bool reachable = true;
    bool needsPassword = false;
    QString passwordFailure;  // null: success
    QStringList passwordsSet;
    int scope = 1;
    QString unreadableFile;
    bool exposureOk = true;
    QList<int> exposureApplied;
    QString address = QStringLiteral("192.168.1.20");
    bool privateAddress = true;
    QString hostname = QStringLiteral("localhost");
    bool quarantined = false;
    QString root = QStringLiteral("/opt/stack");
    QString hostsPath = QStringLiteral("/tmp/hosts-under-test");
    QList<LHTaskResult> privilegedAnswers;  // in order; Ran when exhausted
    QStringList privilegedLines;
    bool runsAsRoot = false;
    bool automatic = true;
    QList<bool> automaticSet;
    QList<LHAlertContent> alerts;
    QList<int> alertAnswers;  // in order; 0 when exhausted
    int relaunches = 0;
    // Exposure and root steps append to this list as they are called, so a test can compare their
    // order; the password setter adds nothing.
    QStringList order;

    // Each callback captures this, so the FakeWorld must outlive the wizard holding them. The
    // fixture declares m_world before m_wizard and resets the wizard in TearDown.
    LHSetupServices services()
    {
        LHSetupServices s;
        s.databaseReachable = [this] { return reachable; };
        s.databaseNeedsPassword = [this] { return needsPassword; };
        s.setRootPassword = [this](const QString& password) {
            passwordsSet << password;
            return passwordFailure;
        };
        // The out-parameter is written on every call, with an empty name unless a test sets one.
        s.currentExposure = [this](QString* file) {
            *file = unreadableFile;
            return scope;
        };
        // done runs before applyExposure returns, so in these tests the exposure result arrives
        // synchronously.
        s.applyExposure = [this](int chosen, std::function<void(bool)> done) {
            order << QStringLiteral("exposure");
            exposureApplied << chosen;
            done(exposureOk);
        };
        s.localAddress = [this] { return address; };
        s.addressIsPrivate = [this](const QString&) { return privateAddress; };
        s.localHostname = [this] { return hostname; };
        s.stackIsQuarantined = [this] { return quarantined; };
        s.installRoot = [this] { return root; };
        s.hostsPath = [this] { return hostsPath; };
        // Answers in turn from privilegedAnswers and falls back to a default LHTaskResult once the
        // list is used up.
        s.runPrivileged = [this](const QString& line, LHTaskCompletion done) {
            order << QStringLiteral("root");
            privilegedLines << line;
            const LHTaskResult result = privilegedAnswers.isEmpty() ? LHTaskResult{} : privilegedAnswers.takeFirst();
            done(result);
        };
        s.runsAsRoot = [this] { return runsAsRoot; };
        s.automaticUpdates = [this] { return automatic; };
        s.setAutomaticUpdates = [this](bool on) { automaticSet << on; };
        // Returns the next queued button index, or 0 once the queue is empty.
        s.runModal = [this](const LHAlertContent& content) {
            alerts << content;
            return alertAnswers.isEmpty() ? 0 : alertAnswers.takeFirst();
        };
        s.relaunch = [this] { ++relaunches; };
        return s;
    }
};

// A task result with status 1 and cancelled set, queued for privileged steps that should fail.
LHTaskResult cancelled()
{
    LHTaskResult r;
    r.status = 1;
    r.cancelled = true;
    return r;
}

// Opens wizards over m_world and reads the current page's widgets.
class LHSetupWizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No stored language and no completed setup at the start, with theme preference 1.
        LHDefaults::standard().remove(QStringLiteral("AppleLanguages"));
        LHDefaults::standard().remove(QStringLiteral("SetupCompleted"));
        LHTheme::setPreference(1);
    }
    void TearDown() override
    {
        // The wizard is destroyed first and the keys are removed after, so the next test starts
        // from the same defaults.
        m_wizard.reset();
        LHDefaults::standard().remove(QStringLiteral("AppleLanguages"));
        LHDefaults::standard().remove(QStringLiteral("SetupCompleted"));
        LHTheme::setPreference(1);
    }
    // Replaces any earlier wizard; loops that reopen get a fresh one built over the world's
    // current fields.
    LHSetupWizard& open()
    {
        m_wizard = std::make_unique<LHSetupWizard>(m_world.services());
        return *m_wizard;
    }
    // Moves forward only; when the wizard is already at or past the step, nothing happens.
    void goTo(qint64 step)
    {
        while (m_wizard->step() < step)
            m_wizard->goNext();
    }
    // Runs the chain from the summary and waits for its end.
    void finish()
    {
        // goNext on the last step starts the chain; after finished is true, processEvents lets
        // events queued by the end of the chain run before the checks.
        goTo(LHSetupWizard::kLastStep);
        m_wizard->goNext();
        ASSERT_TRUE(LHTestSupport::waitUntil([this] { return m_wizard->finished(); }, 10000));
        QApplication::processEvents();
    }
    // findChildren searches recursively, so widgets nested anywhere under the current stage count.
    template <class T>
    QList<T*> onPage() const
    {
        return m_wizard->stage()->findChildren<T*>();
    }
    // Labels whose parent is hidden are skipped, so only texts the page shows are returned, in
    // findChildren order.
    QStringList pageTexts() const
    {
        QStringList texts;
        for (QLabel* label : onPage<QLabel>())
            if (!label->parentWidget()->isHidden())
                texts << label->text();
        return texts;
    }

    FakeWorld m_world;
    std::unique_ptr<LHSetupWizard> m_wizard;
};

// Six steps, numbered 0 to 5: the counter runs from 1 of 6 to 6 of 6, Back is disabled on the
// first, and Next reads Finish on the last.
TEST_F(LHSetupWizardTest, NavigationCounterAndButtons)
{
    LHSetupWizard& wizard = open();
    EXPECT_EQ(wizard.counter()->text(), LHLocalizedFormat(QStringLiteral("setup.counter"), {1, 6}));
    EXPECT_FALSE(wizard.backButton()->isEnabled());
    EXPECT_EQ(wizard.nextButton()->title(), L("setup.next"));
    wizard.goBack();
    EXPECT_EQ(wizard.step(), 0) << "nothing before the first step";
    goTo(5);
    EXPECT_TRUE(wizard.backButton()->isEnabled());
    EXPECT_EQ(wizard.nextButton()->title(), L("setup.finish"));
    EXPECT_EQ(wizard.counter()->text(), LHLocalizedFormat(QStringLiteral("setup.counter"), {6, 6}));
}

// The stored language is matched by prefix: en-GB gives en, zh-Hant-TW gives zh-Hant, ur gives ur,
// and pt-PT falls back to en.
TEST_F(LHSetupWizardTest, LanguageFoundAtStartByPrefixElseEnglish)
{
    struct Case {
        const char* stored;
        const char* expected;
    };
    for (const Case& c : {Case{"en-GB", "en"}, Case{"zh-Hant-TW", "zh-Hant"}, Case{"ur", "ur"}, Case{"pt-PT", "en"}}) {
        LHDefaults::standard().setValue(QStringLiteral("AppleLanguages"), QVariantList{QString::fromUtf8(c.stored)});
        EXPECT_EQ(open().language(), QString::fromUtf8(c.expected)) << c.stored;
    }
    LHDefaults::standard().remove(QStringLiteral("AppleLanguages"));
    LHSetupWizard& wizard = open();
    // languageChanged takes an index into the wizard's language list; 99 is outside it and 11
    // gives ja.
    wizard.languageChanged(99);
    EXPECT_EQ(wizard.language(), QStringLiteral("en")) << "a selection outside the table is ignored";
    wizard.languageChanged(11);
    EXPECT_EQ(wizard.language(), QStringLiteral("ja"));
}

// A reachable database that needs a password gets the existing text, and one without a password
// gets the none text; both get a field. An unreachable one gets the offline text and no field.
TEST_F(LHSetupWizardTest, PasswordPageForEachDatabaseSituation)
{
    struct Case {
        bool reachable;
        bool needsPassword;
        const char* body;
        bool field;
    };
    for (const Case& c : {Case{true, true, "setup.password.body.existing", true},
                          Case{true, false, "setup.password.body.none", true},
                          Case{false, false, "setup.password.offline", false}}) {
        m_world.reachable = c.reachable;
        m_world.needsPassword = c.needsPassword;
        open();
        goTo(2);
        EXPECT_TRUE(pageTexts().contains(L(c.body))) << c.body;
        EXPECT_EQ(m_wizard->passwordField() != nullptr, c.field) << c.body;
    }
}

// The field keeps its text across Next and Back. Clearing it and moving on leaves mysqlPassword
// empty and drops the password line from the summary.
TEST_F(LHSetupWizardTest, TypedPasswordSurvivesBackAndForthAndAnEmptyFieldClearsIt)
{
    LHSetupWizard& wizard = open();
    goTo(2);
    wizard.passwordField()->setText(QStringLiteral("s3cret"));
    wizard.goNext();
    wizard.goBack();
    EXPECT_EQ(wizard.passwordField()->text(), QStringLiteral("s3cret"));
    goTo(5);
    EXPECT_TRUE(wizard.summaryText().contains(L("setup.finish.password")));
    while (wizard.step() > 2)
        wizard.goBack();
    wizard.passwordField()->clear();
    wizard.goNext();
    EXPECT_FALSE(wizard.mysqlPassword().has_value());
    goTo(5);
    EXPECT_FALSE(wizard.summaryText().contains(L("setup.finish.password")));
}

// With an address, the body names it, using the public variant when addressIsPrivate is false. The
// two cases without an address get the offline body. Scope 2 adds the already note, 0 the mixed
// note and 4 the unreadable note naming the file. In every case the general note is last and the
// first of two radios is checked.
TEST_F(LHSetupWizardTest, NetworkPageForEachScopeAndAddress)
{
    struct Case {
        const char* name;
        int scope;
        const char* file;
        const char* address;
        bool privateAddress;
        QString body;
        QStringList notes;
    };
    const QString ip = QStringLiteral("192.168.1.20");
    // addressIsPrivate is faked, so the public body is chosen by privateAddress being false rather
    // than by the address itself.
    const QString pub = QStringLiteral("203.0.113.5");
    const QList<Case> cases{
        {"ThisMac", 1, "", "192.168.1.20", true, LHLocalizedFormat(QStringLiteral("setup.network.body"), {ip}), {}},
        {"Network", 2, "", "203.0.113.5", false, LHLocalizedFormat(QStringLiteral("setup.network.body.public"), {pub}),
         {L("setup.network.already")}},
        {"Mixed", 0, "", "", true, L("setup.network.body.offline"), {L("setup.network.mixed")}},
        {"Unreadable", 4, "httpd.conf", "", true, L("setup.network.body.offline"),
         {LHLocalizedFormat(QStringLiteral("setup.network.unreadable"), {QStringLiteral("httpd.conf")})}},
    };
    for (const Case& c : cases) {
        m_world.scope = c.scope;
        m_world.unreadableFile = QString::fromUtf8(c.file);
        m_world.address = QString::fromUtf8(c.address);
        m_world.privateAddress = c.privateAddress;
        open();
        goTo(3);
        const QStringList texts = pageTexts();
        EXPECT_TRUE(texts.contains(c.body)) << c.name;
        for (const QString& expected : c.notes)
            EXPECT_TRUE(texts.contains(expected)) << c.name << " " << expected.toStdString();
        EXPECT_EQ(texts.contains(L("setup.network.already")), c.scope == 2) << c.name;
        EXPECT_EQ(texts.last(), L("setup.network.note")) << c.name;
        const QList<QRadioButton*> radios = onPage<QRadioButton>();
        ASSERT_EQ(radios.size(), 2) << c.name;
        EXPECT_TRUE(radios.first()->isChecked()) << "this computer is the initial choice, whatever the scope";
    }
}

// Untouched scope 2 moves back to this computer (action 1), so the summary names scope 1 and warns
// of the password prompt. Untouched scope 4 is action 0 and warns of nothing. Choosing 2 from 4 is
// action 2, which still names scope 4.
TEST_F(LHSetupWizardTest, SummaryNamesTheScopeThatWillBeInEffect)
{
    m_world.scope = 2;
    // The host name is already virtualhost, so the password warning below comes from the exposure
    // move alone.
    m_world.hostname = QStringLiteral("virtualhost");
    LHSetupWizard& wizard = open();
    goTo(5);
    EXPECT_TRUE(wizard.summaryText().contains(LHExposure::nameForScope(1)));
    EXPECT_TRUE(pageTexts().contains(L("setup.finish.willAsk"))) << "moving the stack back asks for the password";

    m_world.scope = 4;
    open();
    goTo(5);
    EXPECT_TRUE(m_wizard->summaryText().contains(LHExposure::nameForScope(4)));
    EXPECT_FALSE(pageTexts().contains(L("setup.finish.willAsk")));
    while (m_wizard->step() > 3)
        m_wizard->goBack();
    m_wizard->exposureChanged(2);
    goTo(5);
    EXPECT_TRUE(m_wizard->summaryText().contains(LHExposure::nameForScope(4))) << "action 2 keeps naming the initial scope";
}

// Run as root, the commands run directly: the summary says so instead of promising a password
// prompt that never comes.
TEST_F(LHSetupWizardTest, AsRootTheSummaryPromisesNoPassword)
{
    m_world.scope = 2;
    m_world.hostname = QStringLiteral("virtualhost");
    m_world.runsAsRoot = true;
    open();
    goTo(5);
    const QStringList texts = pageTexts();
    EXPECT_TRUE(texts.contains(L("setup.finish.asRoot")));
    EXPECT_FALSE(texts.contains(L("setup.finish.willAsk")));

    // Untouched scope 4 leads to no root step here, so neither message appears.
    m_world.scope = 4;
    open();
    goTo(5);
    EXPECT_FALSE(pageTexts().contains(L("setup.finish.asRoot"))) << "nothing to run as root: nothing to say";
}

// Scope 1, host name set and no quarantine. Finishing applies no exposure, runs no root line and
// shows no alert. It closes the window, marks setup completed, writes no language, and stores the
// automatic-updates setting once with the world's value, true.
TEST_F(LHSetupWizardTest, NothingToDoShowsNothingAndCloses)
{
    m_world.hostname = QStringLiteral("virtualhost");
    open();
    m_wizard->window()->show();
    finish();
    EXPECT_TRUE(m_wizard->statusLabel()->text().isEmpty());
    EXPECT_TRUE(m_world.alerts.isEmpty());
    EXPECT_TRUE(m_world.privilegedLines.isEmpty());
    EXPECT_TRUE(m_world.exposureApplied.isEmpty());
    EXPECT_FALSE(m_wizard->window()->isVisible());
    EXPECT_EQ(LHDefaults::standard().boolValue(QStringLiteral("SetupCompleted")), std::optional<bool>(true));
    EXPECT_FALSE(LHDefaults::standard().listValue(QStringLiteral("AppleLanguages")).has_value());
    EXPECT_EQ(m_world.automaticSet, QList<bool>{true});
}

// Every step is made to fail: the password setter returns an error, the exposure reports false,
// and both root lines are cancelled. order shows exposure before the two root lines, and problems
// list the password failure first.
TEST_F(LHSetupWizardTest, ChainRunsInOrderAndJoinsEveryProblem)
{
    m_world.scope = 2;
    m_world.exposureOk = false;
    m_world.passwordFailure = QStringLiteral("Access denied");
    m_world.quarantined = true;
    m_world.privilegedAnswers = {cancelled(), cancelled()};
    open();
    goTo(2);
    m_wizard->passwordField()->setText(QStringLiteral("pw"));
    finish();

    EXPECT_EQ(m_world.passwordsSet, QStringList{QStringLiteral("pw")});
    EXPECT_EQ(m_world.order, (QStringList{QStringLiteral("exposure"), QStringLiteral("root"), QStringLiteral("root")}));
    EXPECT_EQ(m_world.exposureApplied, QList<int>{1});
    ASSERT_EQ(m_world.privilegedLines.size(), 2);
    EXPECT_EQ(m_world.privilegedLines[0], LHSetupWizard::hostnameCommandLine(m_world.hostsPath));
    EXPECT_EQ(m_world.privilegedLines[1], LHSetupWizard::quarantineCommandLine(m_world.root));
    const QStringList problems{LHLocalizedFormat(QStringLiteral("setup.failed.password"), {QStringLiteral("Access denied")}),
                               L("setup.failed.exposure"), L("setup.hostname.failed"), L("setup.quarantine.failed")};
    EXPECT_EQ(m_wizard->problems(), problems);
    ASSERT_EQ(m_world.alerts.size(), 1) << "one problems alert, no relaunch offer";
    EXPECT_EQ(m_world.alerts[0].title, L("setup.problems.title"));
    EXPECT_EQ(m_world.alerts[0].informativeText, problems.join(QStringLiteral("\n\n")));
    // The status label shows the last problem, and both navigation buttons stay disabled once the
    // chain has ended.
    EXPECT_EQ(m_wizard->statusLabel()->text(), L("setup.quarantine.failed"));
    EXPECT_FALSE(m_wizard->backButton()->isEnabled());
    EXPECT_FALSE(m_wizard->nextButton()->isEnabled());
}

// Reachability is asked again at finish, so a typed password is dropped without a problem when
// MySQL has stopped in the meantime.
TEST_F(LHSetupWizardTest, PasswordIsSkippedSilentlyWhileMysqlIsUnreachable)
{
    m_world.hostname = QStringLiteral("virtualhost");
    open();
    goTo(2);
    m_wizard->passwordField()->setText(QStringLiteral("pw"));
    m_world.reachable = false;  // stopped between the page and the finish
    finish();
    EXPECT_TRUE(m_world.passwordsSet.isEmpty());
    EXPECT_TRUE(m_wizard->statusLabel()->text().isEmpty());
    EXPECT_TRUE(m_world.alerts.isEmpty());
}

// Index 1 stores it. Alert answer 1 is the second button, later, while an empty queue answers 0,
// now.
TEST_F(LHSetupWizardTest, RelaunchIsOfferedOnlyWhenTheLanguageChanged)
{
    m_world.hostname = QStringLiteral("virtualhost");
    // Changed, then "later": the code is stored and the window closes without a relaunch.
    open();
    m_wizard->window()->show();
    m_wizard->languageChanged(1);
    m_world.alertAnswers = {1};
    finish();
    ASSERT_EQ(m_world.alerts.size(), 1);
    EXPECT_EQ(m_world.alerts[0].title, L("setup.relaunch.title"));
    EXPECT_EQ(m_world.alerts[0].buttons, (QStringList{L("setup.relaunch.now"), L("setup.relaunch.later")}));
    EXPECT_EQ(LHDefaults::standard().listValue(QStringLiteral("AppleLanguages")),
              std::optional<QVariantList>(QVariantList{QStringLiteral("it")}));
    EXPECT_EQ(m_world.relaunches, 0);
    EXPECT_FALSE(m_wizard->window()->isVisible());

    // Changed, then "now": the relaunch, and the window stays for the quit to close.
    m_world.alerts.clear();
    LHDefaults::standard().remove(QStringLiteral("AppleLanguages"));
    open();
    m_wizard->window()->show();
    m_wizard->languageChanged(14);
    finish();
    // waitUntil lets the relaunch count rise after finish has returned.
    EXPECT_TRUE(LHTestSupport::waitUntil([this] { return m_world.relaunches == 1; }));
    EXPECT_TRUE(m_wizard->window()->isVisible());

    // Changed and changed back: nothing written, nothing offered.
    m_world.alerts.clear();
    LHDefaults::standard().remove(QStringLiteral("AppleLanguages"));
    open();
    m_wizard->languageChanged(3);
    m_wizard->languageChanged(0);
    finish();
    EXPECT_TRUE(m_world.alerts.isEmpty());
    EXPECT_FALSE(LHDefaults::standard().listValue(QStringLiteral("AppleLanguages")).has_value());
}

// themeChanged sets the preference and the window palette at once. Closing on step 3 still marks
// setup completed and keeps the theme.
TEST_F(LHSetupWizardTest, ThemeChangesAtOnceAndClosingCompletesSetup)
{
    LHSetupWizard& wizard = open();
    wizard.window()->show();
    goTo(1);
    wizard.themeChanged(2);
    EXPECT_EQ(LHTheme::preference(), 2);
    EXPECT_EQ(wizard.window()->palette().color(QPalette::Window), LHTheme::bg());
    goTo(3);
    wizard.window()->close();
    EXPECT_EQ(LHDefaults::standard().boolValue(QStringLiteral("SetupCompleted")), std::optional<bool>(true));
    EXPECT_EQ(LHTheme::preference(), 2) << "the appearance stays after closing without finishing";
}

// present reuses an open wizard. hasRun needs the completed flag, no quarantine and the
// virtualhost host name; the later checks break one condition at a time.
TEST_F(LHSetupWizardTest, PresentOpensOneWizardAndHasRunNeedsAllThree)
{
    m_world.hostname = QStringLiteral("virtualhost");
    LHSetupWizard::setServicesForTesting(m_world.services());
    EXPECT_FALSE(LHSetupWizard::hasRun()) << "setup not completed";
    LHSetupWizard::present();
    LHSetupWizard* first = LHSetupWizard::openWizard();
    ASSERT_NE(first, nullptr);
    LHSetupWizard::present();
    EXPECT_EQ(LHSetupWizard::openWizard(), first) << "the open wizard comes to the front";
    EXPECT_TRUE(LHSetupWizard::isOpen());
    first->window()->close();
    EXPECT_FALSE(LHSetupWizard::isOpen());
    EXPECT_TRUE(LHSetupWizard::hasRun());
    m_world.quarantined = true;
    LHSetupWizard::setServicesForTesting(m_world.services());
    EXPECT_FALSE(LHSetupWizard::hasRun());
    m_world.quarantined = false;
    m_world.hostname = QStringLiteral("localhost");
    LHSetupWizard::setServicesForTesting(m_world.services());
    EXPECT_FALSE(LHSetupWizard::hasRun()) << "the wizard comes back while the host name is missing";
    // Drops the fake services, then processes pending events from the closed window before the
    // next test.
    LHSetupWizard::setServicesForTesting(std::nullopt);
    QApplication::processEvents();
}

// A fresh folder and an empty path both read as not quarantined. The test is skipped when setfattr
// fails; otherwise the quarantine command line, run by /bin/sh, must remove the mark.
TEST(LHSetupWizardQuarantine, ReadsTheUserAttributeOfTheFolder)
{
    QTemporaryDir dir;
    EXPECT_FALSE(LHSetupWizard::stackIsQuarantined(dir.path()));
    EXPECT_FALSE(LHSetupWizard::stackIsQuarantined(QString()));
    QProcess set;
    set.start(QStringLiteral("setfattr"), {QStringLiteral("-n"), QStringLiteral("user.com.apple.quarantine"),
                                           QStringLiteral("-v"), QStringLiteral("0081;test"), dir.path()});
    if (!set.waitForFinished(5000) || set.exitCode() != 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    EXPECT_TRUE(LHSetupWizard::stackIsQuarantined(dir.path()));
    QProcess clear;
    clear.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), LHSetupWizard::quarantineCommandLine(dir.path())});
    ASSERT_TRUE(clear.waitForFinished(10000));
    EXPECT_EQ(clear.exitCode(), 0);
    EXPECT_FALSE(LHSetupWizard::stackIsQuarantined(dir.path()));
}

}  // namespace
