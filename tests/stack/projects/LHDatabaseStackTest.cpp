// The root password and databases against the demo stack's real MariaDB. Needs root, as on CI;
// one stack serves every test of this file and each test puts root back to "no password".

#include "foundation/LHPaths.h"
#include "platform/LHStrings.h"
#include "stack/projects/LHDatabase.h"
#include "testmain/LHDemoStack.h"
#include "testmain/LHMemorySecretStore.h"
#include "testmain/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Every character that the option file or an SQL literal could mistreat.
const QString kAwkward = QStringLiteral("it's \"a\" \\pass word\nline two");

class LHDatabaseStackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!LHDemoStack::unavailableReason().isEmpty())
            return;
        s_stack = std::make_unique<LHDemoStack>();
        QString output;
        if (!s_stack->make())
            s_problem = s_stack->error();
        else if (!s_stack->control(QStringLiteral("startmysql"), &output))
            s_problem = output;
    }
    static void TearDownTestSuite() { s_stack.reset(); }

    void SetUp() override
    {
        const QString why = LHDemoStack::unavailableReason();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(s_stack && s_problem.isEmpty()) << s_problem.toStdString();
        LHPaths::setRootCandidatesForTesting({s_stack->root()});
        m_secrets.emplace();
        ASSERT_TRUE(LHDatabase::passwordWorks(std::nullopt)) << "root starts without a password";
    }
    void TearDown() override
    {
        LHDatabase::setClientRunnerForTesting({});
        if (!s_stack || !s_problem.isEmpty() || IsSkipped())
            return;
        // Back to a root without password and no databases of ours, whatever the test left.
        const std::optional<QString> password = LHDatabase::passwordWorks(std::nullopt) ? std::nullopt : m_rootPassword;
        const LHTaskResult reset = LHDatabase::runSQL(
            QStringLiteral("ALTER USER IF EXISTS 'root'@'localhost' IDENTIFIED BY '', 'root'@'127.0.0.1' IDENTIFIED BY '', "
                           "'root'@'::1' IDENTIFIED BY ''; "
                           "DROP DATABASE IF EXISTS norba_shop; "
                           "DROP USER IF EXISTS 'norba_clerk'@'localhost', 'norba_clerk'@'127.0.0.1'; FLUSH PRIVILEGES;"),
            password);
        EXPECT_TRUE(reset.succeeded()) << reset.output.toStdString();
        m_secrets.reset();
        LHPaths::setRootCandidatesForTesting({});
    }

    // Logs in as `user` with `password` through an option file of the test's own.
    bool logsIn(const QString& user, const QString& password, QString* output = nullptr)
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("client.cnf"));
        EXPECT_TRUE(LHTestSupport::writeFile(file, LHDatabase::clientOptionFileForPassword(password).toUtf8()));
        const LHTaskResult r = LHTaskRunner::run(
            s_stack->root() + QStringLiteral("/bin/mysql"),
            {QStringLiteral("--defaults-extra-file=") + file, QStringLiteral("--socket=") + s_stack->root() + QStringLiteral("/var/mysql/mysql.sock"),
             QStringLiteral("--user=") + user, QStringLiteral("--batch"), QStringLiteral("--skip-column-names"),
             QStringLiteral("--execute"), QStringLiteral("SHOW DATABASES")});
        if (output)
            *output = r.output;
        return r.succeeded();
    }

    static std::unique_ptr<LHDemoStack> s_stack;
    static QString s_problem;
    std::optional<LHMemorySecretStoreScope> m_secrets;
    std::optional<QString> m_rootPassword;
};

std::unique_ptr<LHDemoStack> LHDatabaseStackTest::s_stack;
QString LHDatabaseStackTest::s_problem;

// One test: each demo stack costs minutes on a busy machine, and the steps build on each other.
TEST_F(LHDatabaseStackTest, AnAwkwardRootPasswordOpensRootAndADatabaseGetsItsOwnUser)
{
    EXPECT_TRUE(LHDatabase::isReachable());
    EXPECT_FALSE(LHDatabase::needsPassword());
    m_rootPassword = kAwkward;
    ASSERT_EQ(LHDatabase::setRootPassword(kAwkward), QString());
    EXPECT_EQ(LHDatabase::storedPassword(), kAwkward);
    EXPECT_TRUE(LHDatabase::passwordWorks(kAwkward));
    EXPECT_TRUE(logsIn(QStringLiteral("root"), kAwkward)) << "the same password through an independent client run";
    EXPECT_FALSE(LHDatabase::passwordWorks(std::nullopt));
    EXPECT_FALSE(LHDatabase::passwordWorks(QStringLiteral("it's \"a\" \\pass word")));
    EXPECT_FALSE(LHDatabase::passwordWorks(QStringLiteral("wrong")));
    EXPECT_FALSE(LHDatabase::needsPassword()) << "the stored one works";
    EXPECT_EQ(LHDatabase::workingPassword(), kAwkward);

    // A stored password that no longer works.
    LHDatabase::storePassword(QStringLiteral("wrong"));
    EXPECT_TRUE(LHDatabase::needsPassword());
    EXPECT_EQ(LHDatabase::setRootPassword(QStringLiteral("other")), LHLocalized(QStringLiteral("db.password.wrong")));
    EXPECT_TRUE(LHDatabase::passwordWorks(kAwkward)) << "nothing changed";

    // Changed again with the stored password.
    LHDatabase::storePassword(kAwkward);
    const QString next = QStringLiteral("\\'; DROP DATABASE mysql; -- \r");
    ASSERT_EQ(LHDatabase::setRootPassword(next), QString());
    m_rootPassword = next;
    EXPECT_TRUE(LHDatabase::passwordWorks(next));
    EXPECT_FALSE(LHDatabase::passwordWorks(kAwkward));
    EXPECT_EQ(LHDatabase::storedPassword(), next);

    // A database with its own user, made with the stored root password.
    EXPECT_FALSE(LHDatabase::databaseExists(QStringLiteral("norba_shop")));
    ASSERT_EQ(LHDatabase::createDatabase(QStringLiteral("norba_shop"), QStringLiteral("norba_clerk"), kAwkward), QString());
    EXPECT_TRUE(LHDatabase::databaseExists(QStringLiteral("norba_shop")));
    QString output;
    EXPECT_TRUE(logsIn(QStringLiteral("norba_clerk"), kAwkward, &output)) << output.toStdString();
    EXPECT_TRUE(output.split(QLatin1Char('\n')).contains(QStringLiteral("norba_shop"))) << output.toStdString();
    EXPECT_FALSE(logsIn(QStringLiteral("norba_clerk"), QStringLiteral("wrong")));
    // Again: nothing fails for what exists already.
    EXPECT_EQ(LHDatabase::createDatabase(QStringLiteral("norba_shop"), QString(), std::nullopt), QString());

    // Names the rule refuses never reach the server: the client does not even run.
    int runs = 0;
    LHDatabase::setClientRunnerForTesting(
        [&runs](const QString& program, const QStringList& arguments, const std::optional<QByteArray>& input) {
            ++runs;
            return input ? LHTaskRunner::runWithInput(program, arguments, *input) : LHTaskRunner::run(program, arguments);
        });
    for (const QString& bad : {QString(33, QLatin1Char('n')), QStringLiteral("1shop"), QStringLiteral("Shop")}) {
        EXPECT_FALSE(LHDatabase::validationErrorForDatabaseName(bad).isNull());
        EXPECT_EQ(LHDatabase::createDatabase(bad, QString(), std::nullopt), LHDatabase::validationErrorForDatabaseName(bad));
        EXPECT_EQ(LHDatabase::createDatabase(QStringLiteral("norba_shop"), bad, kAwkward),
                  LHDatabase::validationErrorForDatabaseName(bad));
    }
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(LHDatabase::databaseExists(QStringLiteral("norba_shop")));
    EXPECT_GT(runs, 0) << "the counting runner does see real runs";
    LHDatabase::setClientRunnerForTesting({});
}

}  // namespace
