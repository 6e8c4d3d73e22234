/*
 * Drives the shared LHActions command object against a temporary stack folder whose control script
 * is the norba file in it. Every outside effect goes through hooks the fixture replaces: opened
 * addresses, folders and files are recorded in m_opened, and alerts in m_alerts, with m_answer as
 * the pressed button. Privileged commands reach the LHFakePrivilege, which records each command
 * line and answers as told. Results come back as notifications, which the fixture collects into
 * m_messages and m_servicesChanges. Root commands finish asynchronously, so tests wait for their
 * last message with finalMessage.
 */
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHPrivilege.h"
#include "platform/LHStrings.h"
#include "platform/LHWorkspace.h"
#include "stack/actions/LHActions.h"
#include "stack/apache/LHVirtualHost.h"
#include "stack/php/LHPhpPoolKeeper.h"
#include "stack/php/LHPhpVersion.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One posted action message. background records whether the background key was present at all, not
// its value.
struct Message {
    QString text;
    bool isError;
    bool isWarning;
    bool background;
};

// A command object over a temporary stack, with every outside question answered by the test.
class LHActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the stack root at the temporary folder, so every command line names m_dir's
        // control script.
        LHPaths::setRootCandidatesForTesting({m_dir.path()});
        m_monitor = LHQuietMonitor();
        m_scope.emplace(*m_monitor);
        LHActionsHooks& h = m_actions.hooks();
        // LHActions is shared by the whole process, so hooks set by an earlier test are replaced
        // with defaults before this test's own are installed.
        h = LHActionsHooks{};
        // Records the address and answers at once with m_opens, so any failure message is posted
        // before the action returns.
        h.openUrl = [this](const QUrl& url, std::function<void(bool)> done) {
            m_opened.append(url.toString());
            done(m_opens);
        };
        h.openFolder = [this](const QString& path) {
            m_opened.append(QStringLiteral("folder:") + path);
            return true;
        };
        h.revealFile = [this](const QString& path) {
            m_opened.append(QStringLiteral("reveal:") + path);
            return true;
        };
        // Returns m_answer as the pressed button; the tests use 0 to go ahead and 1 to decline.
        h.runModalAlert = [this](const LHAlertContent& content) {
            m_alerts.append(content);
            return m_answer;
        };
        LHNotificationCenter::shared().addObserver(LHActionMessageNotification, nullptr, &m_context,
                                                   [this](const LHNotification& n) {
                                                       m_messages.append({n.userInfo.value(QStringLiteral("message")).toString(),
                                                                          n.userInfo.value(QStringLiteral("isError")).toBool(),
                                                                          n.userInfo.value(QStringLiteral("isWarning")).toBool(),
                                                                          n.userInfo.contains(LHActionMessageBackgroundKey)});
                                                   });
        // Listens for change notifications posted with the command object as their object, where
        // the message observer above passes null.
        LHNotificationCenter::shared().addObserver(LHServicesDidChangeNotification, &m_actions, &m_context,
                                                   [this](const LHNotification&) { ++m_servicesChanges; });
    }

    void TearDown() override
    {
        // Ends the command-object scope, then clears the user and root overrides so none of them
        // carries into the next test.
        m_scope.reset();
        LHPrivilege::setEffectiveUserForTesting(std::nullopt);
        LHPaths::setRootCandidatesForTesting({});
    }

    LHService* apache() { return m_monitor->serviceForKey(QStringLiteral("apache")); }
    LHService* mysql() { return m_monitor->serviceForKey(QStringLiteral("mysql")); }

    // Waits for the message that ends a root command (the one after the progress message).
    Message finalMessage()
    {
        const qsizetype before = m_messages.size();
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return m_messages.size() > before; }));
        // The newest message once one more has arrived. value() gives an empty Message if the wait
        // failed and the list is empty.
        return m_messages.value(m_messages.size() - 1);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<LHServiceMonitor> m_monitor;
    // A reference to the shared object, so whatever state it holds outlives each fixture.
    LHActions& m_actions = LHActions::shared();
    std::optional<LHCommandObjectScope> m_scope;
    LHFakePrivilege m_fake;
    QObject m_context;
    QList<Message> m_messages;
    QStringList m_opened;
    bool m_opens = true;  // what the desktop answers when asked to open an address
    QList<LHAlertContent> m_alerts;
    // Button index that runModalAlert returns.
    int m_answer = 0;
    int m_servicesChanges = 0;
};

TEST_F(LHActionsTest, StartAllMarksBothBusyRunsTheWordAndReportsDone)
{
    // Both services are marked busy and the progress message is posted before startAll returns;
    // the root command's result arrives later.
    m_actions.startAll();
    EXPECT_EQ(apache()->state(), LHService::Busy);
    EXPECT_EQ(mysql()->state(), LHService::Busy);
    EXPECT_EQ(m_servicesChanges, 1);
    // Exactly one message so far: the progress text, not yet the result.
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0].text, LHLocalized(QStringLiteral("progress.startingAll")));
    EXPECT_FALSE(m_messages[0].isError);

    const Message done = finalMessage();
    EXPECT_EQ(done.text, LHLocalized(QStringLiteral("msg.done")));
    EXPECT_FALSE(done.isError);
    EXPECT_NE(apache()->state(), LHService::Busy);
    EXPECT_NE(mysql()->state(), LHService::Busy);
    // One privileged line: the quoted path of the control script followed by the word start,
    // wrapped by privilegedShellCommandFor.
    EXPECT_EQ(m_fake.lines(), QStringList{LHTaskRunner::privilegedShellCommandFor(
                                  LHShellQuote(m_dir.path() + QStringLiteral("/norba")) + QStringLiteral(" start"))});
}

struct OutcomeCase {
    const char* name;
    LHFakePrivilege::Answer answer;
    const char* output;
    const char* key;      // localization key of the expected message, or null
    const char* literal;  // the expected message itself, when not a key
    bool isError;
};

class LHActionsOutcomeTest : public LHActionsTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(LHActionsOutcomeTest, ReportsTheResultOfARootCommand)
{
    const OutcomeCase& c = GetParam();
    // The fake answers with status 0 when it ran and 1 otherwise, along with the given output.
    m_fake.answer(c.answer, c.output, c.answer == LHFakePrivilege::Answer::Ran ? 0 : 1);
    m_actions.stopAll();
    const Message m = finalMessage();
    EXPECT_EQ(m.text, c.key ? LHLocalized(QString::fromLatin1(c.key)) : QString::fromUtf8(c.literal));
    EXPECT_EQ(m.isError, c.isError);
    EXPECT_EQ(apache()->state(), LHService::Stopped) << "a finished command always clears busy";
}

// A failed command reports the first line of its output that is not blank, trimmed, so "\n  \n
// Apache failed  \r\nmore\n" gives "Apache failed". Output of blanks only, or none at all, gives
// the generic failure text.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHActionsOutcomeTest,
    ::testing::Values(OutcomeCase{"done", LHFakePrivilege::Answer::Ran, "", "msg.done", nullptr, false},
                      OutcomeCase{"cancelled", LHFakePrivilege::Answer::Cancelled, "", "msg.cancelled", nullptr, false},
                      OutcomeCase{"firstLine", LHFakePrivilege::Answer::Failed, "\n  \n  Apache failed  \r\nmore\n",
                                  nullptr, "Apache failed", true},
                      OutcomeCase{"blankOutput", LHFakePrivilege::Answer::Failed, "\n \n\t\n", "msg.failed", nullptr, true},
                      OutcomeCase{"emptyOutput", LHFakePrivilege::Answer::Failed, "", "msg.failed", nullptr, true}),
    LHCaseName());

TEST_F(LHActionsTest, TheGuardRefusesStartWordsOnlyAndThenNothingHappens)
{
    int asked = 0;
    // Only the word start counts as starting services here, so the guard is consulted for startAll
    // but not for stopAll.
    m_actions.hooks().actionStartsServices = [](const QString& word) { return word == QLatin1String("start"); };
    m_actions.hooks().refuseStartIfInterrupted = [&] {
        ++asked;
        // Returning true refuses the start: nothing is posted, no service changes, and no command
        // runs.
        return true;
    };
    m_actions.startAll();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(m_servicesChanges, 0);
    EXPECT_EQ(apache()->state(), LHService::Stopped);

    m_actions.stopAll();
    finalMessage();
    EXPECT_EQ(asked, 1) << "stop never asks the guard";
    ASSERT_EQ(m_fake.lines().size(), 1);
    // The refused start left no line, so the only recorded command is the stop, whose word ends
    // the quoted command line.
    EXPECT_TRUE(m_fake.lines()[0].endsWith(QStringLiteral(" stop'")));
}

TEST_F(LHActionsTest, ToggleStartsABusyServiceAndStopsARunningOne)
{
    // Toggling a busy service starts it and toggling a running one stops it. The command words
    // join the action and the service key: startapache and stopmysql.
    apache()->setState(LHService::Busy);
    m_actions.toggleService(apache());
    EXPECT_EQ(m_messages.value(0).text, LHLocalizedFormat(QStringLiteral("progress.starting"), {QStringLiteral("Apache")}));
    finalMessage();
    mysql()->setState(LHService::Running);
    m_actions.toggleService(mysql());
    finalMessage();
    ASSERT_EQ(m_fake.lines().size(), 2);
    EXPECT_TRUE(m_fake.lines()[0].endsWith(QStringLiteral(" startapache'")));
    EXPECT_TRUE(m_fake.lines()[1].endsWith(QStringLiteral(" stopmysql'")));
}

TEST_F(LHActionsTest, LocalPagesOpenOnlyWhileApacheRuns)
{
    // While Apache is only busy, the pages count as unavailable: nothing opens and an error is
    // posted.
    apache()->setState(LHService::Busy);
    m_actions.openDashboard();
    EXPECT_TRUE(m_opened.isEmpty());
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0].text, LHLocalized(QStringLiteral("msg.apacheStopped")));
    EXPECT_TRUE(m_messages[0].isError);

    // On the local host name: "virtualhost" once the setup wizard added its hosts lines.
    apache()->setState(LHService::Running);
    // Runs once with and once without the setup wizard's hosts lines; both pages use whichever
    // name hostname() gives for that hosts file.
    for (const bool wizardLines : {false, true}) {
        SCOPED_TRACE(wizardLines ? "with the setup wizard's hosts lines" : "without them");
        const LHTestSupport::ScopedHostsFile hosts(wizardLines);
        ASSERT_TRUE(hosts.ready());
        m_opened.clear();
        m_actions.openPhpMyAdmin();
        m_actions.openDashboard();
        EXPECT_EQ(m_opened, (QStringList{QStringLiteral("http://%1/phpmyadmin/").arg(hosts.hostname()),
                                         QStringLiteral("http://%1/dashboard/").arg(hosts.hostname())}));
    }
}

// With no browser, every way of opening an address says so as an error naming the address; when
// the desktop opened it, nothing is said.
TEST_F(LHActionsTest, AnAddressNothingCanOpenIsReportedAsAnError)
{
    apache()->setState(LHService::Running);
    // One virtual host on port 8080 whose ServerName is the IPv6 loopback; the address built for
    // it must put the literal in brackets.
    const QList<LHVirtualHost> hosts = LHVirtualHost::hostsFromContent(
        QStringLiteral("<VirtualHost *:8080>\n    DocumentRoot \"%1\"\n    ServerName ::1\n</VirtualHost>\n")
            .arg(m_dir.path()),
        true, false, [](int, double) { return true; });
    ASSERT_EQ(hosts.size(), 1);
    const LHTestSupport::ScopedHostsFile hostsFile(true);
    ASSERT_TRUE(hostsFile.ready());
    const QString local = hostsFile.hostname();
    const struct {
        const char* name;
        std::function<void()> open;
        QString address;
    } cases[] = {
        {"dashboard", [this] { m_actions.openDashboard(); }, QStringLiteral("http://%1/dashboard/").arg(local)},
        {"phpMyAdmin", [this] { m_actions.openPhpMyAdmin(); }, QStringLiteral("http://%1/phpmyadmin/").arg(local)},
        {"a host named by its IPv6 address", [&] { m_actions.openVirtualHost(&hosts[0]); }, QStringLiteral("http://[::1]:8080/")},
        {"a repository page", [this] { m_actions.openAddress(QUrl(QStringLiteral("https://git.test/o/r"))); },
         QStringLiteral("https://git.test/o/r")},
    };
    for (const auto& c : cases) {
        // Each way of opening is tried once with the desktop accepting and once refusing. Because
        // the hook answers at once, the message check needs no wait.
        for (const bool opens : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (opens ? " opened" : " not opened"));
            m_opens = opens;
            m_opened.clear();
            m_messages.clear();
            c.open();
            EXPECT_EQ(m_opened, QStringList{c.address});
            if (opens) {
                EXPECT_TRUE(m_messages.isEmpty());
                continue;
            }
            ASSERT_EQ(m_messages.size(), 1);
            // The failure text names the exact address that was tried, and it is a foreground
            // error.
            EXPECT_EQ(m_messages[0].text, LHLocalizedFormat(QStringLiteral("msg.openFailed"), {c.address}));
            EXPECT_TRUE(m_messages[0].isError);
            EXPECT_FALSE(m_messages[0].background);
        }
    }
}

TEST_F(LHActionsTest, RevealOpensFoldersAndRevealsEverythingElse)
{
    // A folder goes to openFolder, any other path (even one that does not exist) goes to
    // revealFile, and an empty path goes to neither.
    m_actions.revealFile(m_dir.path());
    m_actions.revealFile(m_dir.path() + QStringLiteral("/missing.conf"));
    m_actions.revealFile(QString());
    EXPECT_EQ(m_opened, (QStringList{QStringLiteral("folder:") + m_dir.path(),
                                     QStringLiteral("reveal:") + m_dir.path() + QStringLiteral("/missing.conf")}));
}

TEST_F(LHActionsTest, SslAsksFirstAndRunsOnlyOnProceed)
{
    // Button 1 declines the enable-SSL alert, so no command runs.
    m_answer = 1;
    m_actions.enableSSL();
    ASSERT_EQ(m_alerts.size(), 1);
    EXPECT_EQ(m_alerts[0].informativeText, LHLocalized(QStringLiteral("alert.enableSSL")));
    EXPECT_TRUE(m_fake.lines().isEmpty());

    // Button 0 goes ahead: disableSSL runs its root command with the word disablessl.
    m_answer = 0;
    m_actions.disableSSL();
    finalMessage();
    ASSERT_EQ(m_fake.lines().size(), 1);
    EXPECT_TRUE(m_fake.lines()[0].endsWith(QStringLiteral(" disablessl'")));
}

TEST_F(LHActionsTest, TerminalToolsTellWhetherTheTerminalOpened)
{
    // The hook's result picks the message: true posts terminalOpened, and false posts
    // terminalFailed as an error.
    m_actions.hooks().runInTerminal = [](const QString&) { return true; };
    m_actions.runSecurityCheck();
    EXPECT_EQ(m_messages.value(0).text, LHLocalized(QStringLiteral("msg.terminalOpened")));
    EXPECT_FALSE(m_messages.value(0).isError);
    m_actions.hooks().runInTerminal = [](const QString&) { return false; };
    m_actions.runBackup();
    EXPECT_EQ(m_messages.value(1).text, LHLocalized(QStringLiteral("msg.terminalFailed")));
    EXPECT_TRUE(m_messages.value(1).isError);
}

// Writes a stand-in for each named program into `folder`: it notes its name in `log`, then runs
// its arguments as the real one would once the password is given.
void putStandIns(const QString& folder, const QStringList& names, const QString& log)
{
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        // Each script appends its name to the log and then execs its arguments, so the log shows
        // which way to root was taken while the real command still runs after it.
        ASSERT_TRUE(LHTestSupport::writeFile(path, "#!/bin/sh\nprintf '%s\\n' " + name.toUtf8() + " >> "
                                                       + LHShellQuote(log).toUtf8() + "\nexec \"$@\"\n"));
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
}

struct TerminalCase {
    const char* name;
    uid_t user;
    QStringList onPath;  // programs installed
    QString prefix;      // what the terminal runs before the control script
};

// Root's terminal runs the control script itself, with or without sudo installed; a user's goes
// through sudo where it is installed, else pkexec.
const QList<TerminalCase>& terminalCases()
{
    // uid 0 is root; 1000 is an ordinary account.
    static const QList<TerminalCase> cases{
        {"root, sudo installed", 0, {QStringLiteral("sudo"), QStringLiteral("pkexec")}, QString()},
        {"root, no sudo", 0, {QStringLiteral("pkexec")}, QString()},
        {"a user with sudo", 1000, {QStringLiteral("sudo"), QStringLiteral("pkexec")}, QStringLiteral("sudo ")},
        {"a user without sudo", 1000, {QStringLiteral("pkexec")}, QStringLiteral("pkexec ")},
    };
    return cases;
}

TEST_F(LHActionsTest, TerminalToolsGetRootAsTheUserCan)
{
    QStringList ran;
    // Records the line instead of opening a terminal, so the expected prefix can be compared as
    // text.
    m_actions.hooks().runInTerminal = [&](const QString& line) {
        ran.append(line);
        return true;
    };
    const QString script = LHShellQuote(m_dir.path() + QStringLiteral("/norba"));
    for (const TerminalCase& c : terminalCases()) {
        SCOPED_TRACE(c.name);
        QTemporaryDir path;
        ASSERT_TRUE(path.isValid());
        // PATH holds only these scripts, so whether sudo and pkexec exist is exactly what the case
        // lists.
        putStandIns(path.path(), c.onPath, path.filePath(QStringLiteral("log")));
        const LHTestSupport::ScopedEnvironment environment({{"PATH", path.path().toUtf8()}});
        // Overrides the effective user the command object sees; TearDown clears it.
        LHPrivilege::setEffectiveUserForTesting(c.user);
        ran.clear();
        m_actions.runSecurityCheck();
        m_actions.runBackup();
        // Each line is the prefix, then the quoted control script, then security or backup. For a
        // user with sudo, that gives "sudo " + script + " security".
        EXPECT_EQ(ran, (QStringList{c.prefix + script + QStringLiteral(" security"), c.prefix + script + QStringLiteral(" backup")}));
    }
}

// The command line as a terminal really runs it: the control script, in a folder whose name the
// shell would otherwise split and expand, is reached through the user's way to root.
TEST_F(LHActionsTest, TheTerminalRunsTheControlScriptThroughTheUsersWayToRoot)
{
    // A root folder name holding a quote, spaces and $HOME, which stays whole only if the command
    // line is quoted correctly.
    const QString root = m_dir.filePath(QStringLiteral("it's a $HOME"));
    LHPaths::setRootCandidatesForTesting({root});
    const QString log = m_dir.filePath(QStringLiteral("log"));
    // The control script logs "norba" and its arguments, so a line "norba security" proves it was
    // reached with its argument intact.
    ASSERT_TRUE(LHTestSupport::writeFile(root + QStringLiteral("/norba"),
                                         "#!/bin/sh\nprintf 'norba %s\\n' \"$*\" >> " + LHShellQuote(log).toUtf8() + "\n"));
    ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/norba"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Uses the real terminal launcher this time, so the command line is run by a shell rather than
    // compared as text.
    m_actions.hooks().runInTerminal = LHWorkspace::runInTerminal;
    for (const TerminalCase& c : terminalCases()) {
        SCOPED_TRACE(c.name);
        QFile::remove(log);
        QTemporaryDir path;
        ASSERT_TRUE(path.isValid());
        putStandIns(path.path(), c.onPath, log);
        // A terminal that runs what follows -e with no one at the keyboard, so the closing prompt ends.
        ASSERT_TRUE(LHTestSupport::writeFile(path.filePath(QStringLiteral("x-terminal-emulator")),
                                             "#!/bin/sh\n[ \"$1\" = -e ] || exit 2\nshift\nexec \"$@\" </dev/null >/dev/null 2>&1\n"));
        ASSERT_TRUE(QFile::setPermissions(path.filePath(QStringLiteral("x-terminal-emulator")),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // PATH holds only the sudo or pkexec scripts and the terminal script.
        const LHTestSupport::ScopedEnvironment environment({{"PATH", path.path().toUtf8()}});
        LHPrivilege::setEffectiveUserForTesting(c.user);
        m_actions.runSecurityCheck();
        ASSERT_EQ(m_messages.value(m_messages.size() - 1).text, LHLocalized(QStringLiteral("msg.terminalOpened")));
        const auto logged = [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The terminal runs apart from the test, so the log is polled until the control script has
        // written to it.
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return logged().contains("norba "); })) << logged().constData();
        const QString prefix = c.prefix.trimmed();
        // For a user with sudo the log reads "sudo\nnorba security\n": the script's name first,
        // then the control script's line. For root there is no first line, and the terminal script
        // itself logs nothing.
        EXPECT_EQ(logged(), (prefix.isEmpty() ? QByteArray() : prefix.toUtf8() + '\n') + "norba security\n");
    }
}

TEST_F(LHActionsTest, MessageChannelCarriesItsFlags)
{
    // An empty text is still posted. The optional third argument of postMessage sets isWarning,
    // and the first flag of postBackgroundMessage sets isError on a background message.
    m_actions.postMessage(QString(), false);
    m_actions.postMessage(QStringLiteral("careful"), false, true);
    m_actions.postBackgroundMessage(QStringLiteral("pool"), true, false);
    ASSERT_EQ(m_messages.size(), 3);
    EXPECT_TRUE(m_messages[0].text.isEmpty());
    EXPECT_FALSE(m_messages[0].background);
    EXPECT_TRUE(m_messages[1].isWarning);
    EXPECT_TRUE(m_messages[2].background);
    EXPECT_TRUE(m_messages[2].isError);
}

// A pool keeper that names no channel of its own tells the user through the command object's, in
// the background.
TEST_F(LHActionsTest, APoolKeepersFindingsReachTheMessageChannel)
{
    // A PHP version whose prefix does not exist, used by the one virtual host below through its
    // own directive.
    auto php = std::make_shared<LHPhpVersion>();
    php->setOrigin(LHPhpVersion::CorePackage);
    php->setVersion(QStringLiteral("8.3.14"));
    php->setPrefix(QStringLiteral("/nonexistent/php"));
    const QString vhosts = m_dir.path() + QStringLiteral("/httpd-vhosts.conf");
    ASSERT_TRUE(LHTestSupport::writeFile(vhosts, "<VirtualHost *:8001>\n    DocumentRoot \"" + m_dir.path().toUtf8()
                                                     + "\"\n" + php->virtualHostDirective().toUtf8()
                                                     + "</VirtualHost>\n"));
    LHPhpPoolKeeper::Operations ops;
    ops.vhostsPath = vhosts;
    ops.available = [php] { return LHPhpVersionList{php}; };
    ops.signature = [] { return QStringLiteral("one"); };
    // With no holder and the pool not running, the keeper tries to start the pool, and that start
    // fails with the text refused.
    ops.holder = [](const LHPhpVersionPtr&) { return int(LHPhpVersion::HolderNone); };
    ops.start = [](const LHPhpVersionPtr&) -> std::optional<QString> { return QStringLiteral("refused"); };
    ops.isRunning = [](const LHPhpVersionPtr&) { return false; };
    LHPhpPoolKeeper keeper(ops);

    // Apache becoming Running makes the keeper check its pools on its own queue; the sync call
    // waits on that queue before the test polls for the message.
    keeper.apacheStateDidChange(LHService::Running);
    keeper.queue().sync([] {});
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return !m_messages.isEmpty(); }));
    // The message names the version as major.minor, so 8.3.14 becomes 8.3, followed by the start's
    // error text.
    EXPECT_EQ(m_messages[0].text,
              LHLocalizedFormat(QStringLiteral("php.pool.failed"), {QStringLiteral("8.3"), QStringLiteral("refused")}));
    EXPECT_TRUE(m_messages[0].isError);
    EXPECT_TRUE(m_messages[0].background);
}

TEST_F(LHActionsTest, UpdateCheckIsRefusedWhileAnUpdateRuns)
{
    QList<QVariantList> presented;
    int checks = 0;
    // While an update runs, the check is disabled, and checkForUpdates shows the update window
    // with an empty chain instead of starting a check.
    m_actions.hooks().updateOperationInProgress = [] { return true; };
    m_actions.hooks().presentUpdateChain = [&](const QVariantList& chain) { presented.append(chain); };
    m_actions.hooks().checkForUpdatesNow = [&] { ++checks; };
    EXPECT_FALSE(m_actions.validateCheckForUpdates());
    m_actions.checkForUpdates();
    EXPECT_EQ(checks, 0);
    EXPECT_TRUE(m_messages.isEmpty());
    ASSERT_EQ(presented.size(), 1);
    EXPECT_TRUE(presented[0].isEmpty());
}

struct UpdateAnswerCase {
    const char* name;
    QVariantMap info;
    int button;
    bool opens;
};

class LHActionsUpdateTest : public LHActionsTest, public ::testing::WithParamInterface<UpdateAnswerCase> {};

TEST_P(LHActionsUpdateTest, AnswersTheFirstFinishedCheck)
{
    int checks = 0;
    m_actions.hooks().checkForUpdatesNow = [&] { ++checks; };
    // Button 0 accepts the alert's download, and 1 cancels it.
    m_answer = GetParam().button;
    m_actions.checkForUpdates();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(m_messages.value(0).text, LHLocalized(QStringLiteral("update.checking")));
    LHNotificationCenter::shared().post(LHUpdateCheckDidFinishNotification, nullptr, GetParam().info);
    // A second notification is not answered: the observer removed itself.
    LHNotificationCenter::shared().post(LHUpdateCheckDidFinishNotification, nullptr, GetParam().info);
    // Every case, even one with no update available, ends in exactly one alert. processEvents lets
    // any queued second answer or open run before counting.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return !m_alerts.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_alerts.size(), 1);
    // An address opens only for button 0 with an https address; http and file addresses stay
    // closed.
    EXPECT_EQ(m_opened.size(), GetParam().opens ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHActionsUpdateTest,
    ::testing::Values(
        UpdateAnswerCase{"downloadOpensHttps",
                         {{QStringLiteral("available"), 1}, {QStringLiteral("version"), QStringLiteral("2.0")},
                          {QStringLiteral("url"), QStringLiteral("https://example.org/download/")}},
                         0, true},
        UpdateAnswerCase{"cancelOpensNothing",
                         {{QStringLiteral("available"), 1}, {QStringLiteral("url"), QStringLiteral("https://example.org/")}},
                         1, false},
        // The version file is unsigned: anything but an https page is not opened.
        UpdateAnswerCase{"plainHttpIsNotOpened",
                         {{QStringLiteral("available"), 1}, {QStringLiteral("url"), QStringLiteral("http://example.org/")}},
                         0, false},
        UpdateAnswerCase{"fileAddressIsNotOpened",
                         {{QStringLiteral("available"), 1}, {QStringLiteral("url"), QStringLiteral("file:///etc/passwd")}},
                         0, false},
        UpdateAnswerCase{"current", {{QStringLiteral("available"), 0}}, 0, false}),
    LHCaseName());

TEST_F(LHActionsTest, AChainGoesToTheUpdateWindowWithoutAnAlert)
{
    QList<QVariantList> presented;
    m_actions.hooks().presentUpdateChain = [&](const QVariantList& chain) { presented.append(chain); };
    m_actions.checkForUpdates();
    // A finish notification that carries a chain goes to the update window, and no alert is shown.
    LHNotificationCenter::shared().post(LHUpdateCheckDidFinishNotification, nullptr,
                                        {{QStringLiteral("chain"), QVariantList{QStringLiteral("9.26.14")}}});
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return !presented.isEmpty(); }));
    EXPECT_TRUE(m_alerts.isEmpty());
}

struct ReleaseCase {
    const char* name;
    const char* date;
    const char* expected;
};

class LHReleaseLineTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(LHReleaseLineTest, WritesMonthAndYear)
{
    EXPECT_EQ(LHReleaseLine(QString::fromLatin1(GetParam().date)), QString::fromLatin1(GetParam().expected));
}

// A year-month-day string gives the month's name and the year. Another layout, or a month or day
// out of range, gives an empty string.
INSTANTIATE_TEST_SUITE_P(Cases, LHReleaseLineTest,
                         ::testing::Values(ReleaseCase{"valid", "2026-03-09", "Release March 2026"},
                                           ReleaseCase{"empty", "", ""},
                                           ReleaseCase{"malformed", "03/09/2026", ""},
                                           ReleaseCase{"impossible", "2026-13-40", ""}),
                         LHCaseName());

TEST_F(LHActionsTest, AboutShowsTheStackVersionOnlyWhenThereIsOne)
{
    // Without lib/VERSION under the root, the version line has no stack part.
    EXPECT_FALSE(m_actions.aboutInfo().version.contains(QStringLiteral("stack")));
    LHTestSupport::writeFile(m_dir.path() + QStringLiteral("/lib/VERSION"), "9.26.13-4\n");
    // The file's text "9.26.13-4\n" shows as "stack 9.26.13": the newline and everything from the
    // hyphen on are dropped.
    EXPECT_EQ(m_actions.aboutInfo().version, QStringLiteral(NORBA_VERSION) + QStringLiteral(" · stack 9.26.13"));
    EXPECT_EQ(m_actions.aboutInfo().applicationName, QStringLiteral("NORBA"));
}

}  // namespace
