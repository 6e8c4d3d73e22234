/*
 * Tests the journal that marks an interrupted update and the guard that offers to restore it. Each
 * journal fixture points the path root at a fresh temporary folder, so tests build the journal
 * folder and its from and to files from scratch. LHUpdateInstaller::interruptedUpdate reads them
 * into one "from to" string, with unknown for any side that cannot be read and a null string when
 * there is no journal at all. LHUpdateRestore turns that string into explanation text and picks
 * which action words start services. Its shared guard posts a services-change notification when
 * the state changes and shows restore offers through a sheet runner, which the guard fixture
 * replaces so the test controls every answer.
 */
#include "foundation/LHPaths.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "updates/stack/LHUpdateRestore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using LHTestSupport::writeFile;

namespace {

class LHUpdateJournalTest : public ::testing::Test {
protected:
    // Every path the installer builds then lands inside the temporary folder; TearDown empties the
    // list so later tests do not read a folder that is about to be deleted.
    void SetUp() override { LHPaths::setRootCandidatesForTesting({m_dir.path()}); }
    void TearDown() override { LHPaths::setRootCandidatesForTesting({}); }
    // Tests create this path as a folder holding from and to files, or as a plain file or a link,
    // to cover each shape the installer must handle.
    QString journal() const { return m_dir.path() + QStringLiteral("/etc/norba/update-in-progress"); }

    QTemporaryDir m_dir;
};

// One row: the text written to each file and the exact string interruptedUpdate must return.
struct JournalCase {
    const char* name;
    const char* from;  // null: no file
    const char* to;
    const char* expected;
};

class LHJournalVersionsTest : public LHUpdateJournalTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(LHJournalVersionsTest, DescribesTheInterruptedUpdate)
{
    QDir().mkpath(journal());
    if (GetParam().from)
        writeFile(journal() + QStringLiteral("/from"), GetParam().from);
    if (GetParam().to)
        writeFile(journal() + QStringLiteral("/to"), GetParam().to);
    // Each side is judged on its own and falls back to unknown alone: in the missingTo row,
    // "9.26.12" and no to file give "9.26.12 unknown".
    EXPECT_EQ(LHUpdateInstaller::interruptedUpdate(), QString::fromLatin1(GetParam().expected));
}

// Whitespace around a single version is trimmed ("both"), a second line makes that side unknown
// ("twoLines"), non-version text is unknown, a bare "1" still counts as a version, and empty files
// give unknown on both sides.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHJournalVersionsTest,
    ::testing::Values(JournalCase{"both", "9.26.12\n", " 9.26.13\t\n", "9.26.12 9.26.13"},
                      JournalCase{"missingTo", "9.26.12", nullptr, "9.26.12 unknown"},
                      JournalCase{"twoLines", "9.26.12\n9.26.13\n", "9.26.13", "unknown 9.26.13"},
                      JournalCase{"notAVersion", "nine", "9.x", "unknown unknown"},
                      JournalCase{"tooLong", "9.26.12\n                                                            ",
                                  "1", "unknown 1"},
                      JournalCase{"empty", "", "", "unknown unknown"}),
    LHCaseName());

// Without a journal the answer is null rather than "unknown unknown". A plain file in place of the
// folder above the journal also means no journal.
TEST_F(LHUpdateJournalTest, NoJournalMeansNothingInterrupted)
{
    EXPECT_TRUE(LHUpdateInstaller::interruptedUpdate().isNull());
    writeFile(m_dir.path() + QStringLiteral("/etc/norba"), "a file where a folder should be");
    EXPECT_TRUE(LHUpdateInstaller::interruptedUpdate().isNull());
}

// A journal path that exists but is a plain file, or a link to a folder, still counts as an
// interrupted update, only with versions that cannot be read.
TEST_F(LHUpdateJournalTest, AJournalThatIsNotAFolderIsUnknown)
{
    writeFile(journal(), "x");
    EXPECT_EQ(LHUpdateInstaller::interruptedUpdate(), QStringLiteral("unknown unknown"));
    QFile::remove(journal());
    QDir().mkpath(m_dir.path() + QStringLiteral("/elsewhere"));
    QFile::link(m_dir.path() + QStringLiteral("/elsewhere"), journal());
    EXPECT_EQ(LHUpdateInstaller::interruptedUpdate(), QStringLiteral("unknown unknown"));
}

// The ten words are matched exactly: a capital letter or a leading space is rejected, and so are
// non-string values such as an int or an invalid QVariant.
TEST(LHUpdateRestore, OnlyTheTenStartingWordsStartServices)
{
    for (const char* word : {"start", "startapache", "startmysql", "restart", "restartapache", "reload", "reloadapache",
                             "reloadmysql", "enablessl", "disablessl"})
        EXPECT_TRUE(LHUpdateRestore::actionStartsServices(QString::fromLatin1(word))) << word;
    for (const QVariant& other : {QVariant(QStringLiteral("stop")), QVariant(QStringLiteral("stopmysql")),
                                  QVariant(QStringLiteral("Start")), QVariant(QStringLiteral(" start")),
                                  QVariant(QStringLiteral("security")), QVariant(7), QVariant()})
        EXPECT_FALSE(LHUpdateRestore::actionStartsServices(other)) << other.toString().toStdString();
}

// Only two known versions fill the versioned body. An unknown side, three parts or a null string
// all fall back to the generic text.
TEST(LHUpdateRestore, ExplanationNamesTheVersionsOnlyWhenBothAreKnown)
{
    EXPECT_EQ(LHUpdateRestore::explanationFor(QStringLiteral("9.26.12 9.26.13")),
              LHLocalizedFormat(QStringLiteral("update.interrupted.body"), {QStringLiteral("9.26.12"), QStringLiteral("9.26.13")}));
    const QString generic = LHLocalized(QStringLiteral("update.interrupted.body.generic"));
    EXPECT_EQ(LHUpdateRestore::explanationFor(QStringLiteral("unknown 9.26.13")), generic);
    EXPECT_EQ(LHUpdateRestore::explanationFor(QStringLiteral("1 2 3")), generic);
    EXPECT_EQ(LHUpdateRestore::explanationFor(QString()), generic);
}

class LHUpdateRestoreGuardTest : public LHUpdateJournalTest {
protected:
    void SetUp() override
    {
        LHUpdateJournalTest::SetUp();
        // The guard is one shared instance for the whole process, so state left by earlier tests
        // has to be cleared before each test.
        m_guard.resetForTesting();
        // The sheet is never shown: each offer is recorded, and its completion is kept so the test
        // picks when the offer ends and with which button index.
        m_guard.setSheetRunner([this](const LHAlertContent& content, std::function<void(int)> done) {
            m_offers.append(content);
            m_done = std::move(done);
        });
        // Counts each services-change post, so tests can see when recheck announces a new state.
        LHNotificationCenter::shared().addObserver(LHServicesDidChangeNotification, &m_guard, &m_context,
                                                   [this](const LHNotification&) { ++m_changes; });
    }
    void TearDown() override
    {
        // An offer still open is answered with 1, the same answer the offer test uses for later,
        // before the runner is removed.
        if (m_done)
            m_done(1);
        m_guard.setSheetRunner({});
        LHUpdateJournalTest::TearDown();
        m_guard.resetForTesting();
    }

    LHUpdateRestore& m_guard = LHUpdateRestore::shared();
    QObject m_context;
    QList<LHAlertContent> m_offers;
    std::function<void(int)> m_done;
    int m_changes = 0;
};

// recheck posts only when the interrupted value moves. Two checks without a journal post nothing.
// Creating the journal gives one post and removing it another, and the second recheck of each pair
// stays silent.
TEST_F(LHUpdateRestoreGuardTest, RecheckPostsOnlyWhenTheStateChanges)
{
    m_guard.recheck();
    m_guard.recheck();
    EXPECT_EQ(m_changes, 0);
    QDir().mkpath(journal());
    m_guard.recheck();
    m_guard.recheck();
    EXPECT_EQ(m_changes, 1);
    EXPECT_EQ(m_guard.interrupted(), QStringLiteral("unknown unknown"));
    QDir(journal()).removeRecursively();
    m_guard.recheck();
    EXPECT_EQ(m_changes, 2);
    EXPECT_TRUE(m_guard.interrupted().isNull());
}

// A journal makes every start refuse, but a refusal while an offer is up shows no second sheet.
// The sheet lists restore, then later. After later (index 1) the guard is neither alerting nor
// restoring, so the next refusal shows a fresh offer.
TEST_F(LHUpdateRestoreGuardTest, RefusesWhileInterruptedAndShowsOneOfferAtATime)
{
    EXPECT_FALSE(m_guard.refuseStartIfInterrupted());
    EXPECT_TRUE(m_offers.isEmpty());

    QDir().mkpath(journal());
    writeFile(journal() + QStringLiteral("/from"), "9.26.12\n");
    writeFile(journal() + QStringLiteral("/to"), "9.26.13\n");
    EXPECT_TRUE(m_guard.refuseStartIfInterrupted());
    EXPECT_TRUE(m_guard.refuseStartIfInterrupted());
    ASSERT_EQ(m_offers.size(), 1) << "a second refusal while the offer is up is silent";
    EXPECT_EQ(m_offers[0].title, LHLocalized(QStringLiteral("update.interrupted.title")));
    EXPECT_TRUE(m_offers[0].informativeText.contains(QStringLiteral("9.26.12")));
    EXPECT_EQ(m_offers[0].buttons, QStringList({LHLocalized(QStringLiteral("update.interrupted.restore")),
                                                LHLocalized(QStringLiteral("update.interrupted.later"))}));
    m_done(1);  // later
    // Cleared so TearDown does not answer an offer that has already ended.
    m_done = nullptr;
    EXPECT_FALSE(m_guard.alertOnScreen());
    EXPECT_FALSE(m_guard.restoring());
    EXPECT_TRUE(m_guard.refuseStartIfInterrupted());
    EXPECT_EQ(m_offers.size(), 2);
}

}  // namespace
