/*
 * Checks how the updater reads the engine's output. LHUpdateInstaller::decodeEngineOutput turns
 * the raw bytes into text, and resultForPrivilegedStatus or restoreResultForPrivilegedStatus
 * combine that text with the privileged runner's status into an outcome number, a version and a
 * sentence. The install cases also pass whether the stack's state was left untouched, which
 * decides between "could not start" and "did not report". Separate tests cover which restore
 * outcomes relaunch, which version texts the OK marker accepts, and how LHUpdateNote turns engine
 * notes into localized sentences, falling back to the raw note.
 */
#include "foundation/LHPaths.h"
#include "platform/LHStrings.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "updates/stack/LHUpdateNote.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The sentences name the engine by its path under the stack root.
class LHOutcomeRoot {
public:
    // Makes the stack root /srv/stack so expected sentences can spell out kEngine; the destructor
    // clears the override so it doesn't reach later tests.
    LHOutcomeRoot() { LHPaths::setRootCandidatesForTesting({QStringLiteral("/srv/stack")}); }
    ~LHOutcomeRoot() { LHPaths::setRootCandidatesForTesting({}); }
};

// Must stay the root set by LHOutcomeRoot plus bin/norba-update, or the sentences that name the
// rollback command stop matching.
const char* const kEngine = "/srv/stack/bin/norba-update";

// Expected sentence for a note, taken from LHUpdateNote itself so expectations follow the current
// translation table instead of hard-coding its text.
QString note(const char* text)
{
    return LHUpdateNote::localizedNote(QString::fromUtf8(text));
}

// ---- install outcomes -----------------------------------------------------------------------

struct InstallCase {
    const char* name;
    // Status of the privileged runner itself: 0 or 1 with the engine's or runner's text, 127 when
    // the helper refused, -1 when it could not be launched.
    int runnerStatus;
    // Whether the stack was seen unchanged after the run; only then is a runner error reported as
    // not started (3) instead of unknown (2).
    bool stateUntouched;
    QByteArray output;
    // Install outcome as the cases use it: 0 updated, 1 failed or stopped partway through a chain,
    // 2 unknown or needing attention, 3 refused or not started, 4 cancelled.
    int outcome;
    const char* version;  // null: none
    QString message;      // null: none
};

class LHInstallOutcomeTest : public ::testing::TestWithParam<InstallCase> {};

TEST_P(LHInstallOutcomeTest, ReadsTheEngineRun)
{
    LHOutcomeRoot root;
    const InstallCase& c = GetParam();
    // Sentinels: the expectations below show the call overwrites version and message in every
    // case, with null strings when there is none.
    QString version = QStringLiteral("sentinel");
    QStringList notes;
    QString message = QStringLiteral("sentinel");
    const int outcome = LHUpdateInstaller::resultForPrivilegedStatus(
        c.runnerStatus, LHUpdateInstaller::decodeEngineOutput(c.output), c.stateUntouched, &version, &notes, &message);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(version, c.version ? QString::fromLatin1(c.version) : QString());
    // Null and empty are told apart here: a case with no version wants a null string, not an empty
    // one.
    EXPECT_EQ(version.isNull(), c.version == nullptr);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(message.isNull(), c.message.isNull());
}

// Sentence for output that gives no usable outcome, such as markers in the wrong order or no
// readable exit line.
const QString kUnknown = QStringLiteral("The update did not report its outcome. Check NORBA before using it.");
// Runner text for a cancelled authorization prompt; the last number in parentheses counts, so
// "(-600) then (-128)" is still read as a cancel.
const QByteArray kCancelLine = "execution error: Not authorized to send Apple events. User Canceled. (-128)\n";
// The privileged runner's answer when the helper refused before the root shell started.
const QByteArray kRefused = "Not authorized to run this as administrator (no authentication agent, or the request was refused).\n"
                            "execution error: not started (-60005)\n"
                            "Error executing command as another user: Not authorized\n";
// The engine's sentences for status 2 when the update is in place, or its files were put back.
const QByteArray kInPlace = "The update to 9.27.0 is in place, but the servers could not be started again (Apache did "
                             "not start). Run: sudo /srv/stack/bin/norba-update rollback";
const QByteArray kPutBack = "The update failed: Apache did not start with it; its files were put back, but Apache did "
                             "not start again.";
// kRefused as the message shows it: its lines joined by single spaces, with the trailing newline
// dropped.
const QString kRefusedOneLine = QStringLiteral(
    "Not authorized to run this as administrator (no authentication agent, or the request was refused). "
    "execution error: not started (-60005) Error executing command as another user: Not authorized");

// Rules these cases pin down: ARCHIVE_DONE before OK makes the order unreadable (2). After a
// finished chain step, a later failure reports the finished version and a prefixed sentence. The
// last non-blank FAILED sentence wins, else a default for the exit status. An exit line needs a
// plain decimal status. CRLF endings and a stray non-UTF-8 byte in a message line don't spoil the
// markers. An engine exit line outranks the runner's cancel text.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHInstallOutcomeTest,
    ::testing::Values(
        InstallCase{"success", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\nverifying\nNORBA_UPDATE_OK 9.27.0\n"
                    "NORBA_UPDATE_ARCHIVE_DONE 9.27.0\n\nNORBA_UPDATE_EXIT 0\n",
                    0, "9.27.0", QString()},
        InstallCase{"successWithoutArchiveMarkers", 0, false, "NORBA_UPDATE_OK 9.27.0\r\nNORBA_UPDATE_EXIT 0", 0,
                    "9.27.0", QString()},
        InstallCase{"strayByteInAMessageLine", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\ncopied caf\xe9 files\nNORBA_UPDATE_OK 9.27.0\n"
                    "NORBA_UPDATE_ARCHIVE_DONE 9.27.0\nNORBA_UPDATE_EXIT 0\n",
                    0, "9.27.0", QString()},
        InstallCase{"doneBeforeOk", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_ARCHIVE_DONE 9.27.0\nNORBA_UPDATE_OK 9.27.0\n"
                    "NORBA_UPDATE_EXIT 0\n",
                    2, nullptr, kUnknown},
        InstallCase{"partialChainFailed", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.26.14\nNORBA_UPDATE_OK 9.26.14\nNORBA_UPDATE_ARCHIVE_DONE 9.26.14\n"
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_FAILED The archive is damaged.\n"
                    "NORBA_UPDATE_EXIT 1\n",
                    1, "9.26.14",
                    "Updated to 9.26.14; the update to 9.27.0 failed and was undone: The archive is damaged."},
        InstallCase{"partialChainRefused", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.26.14\nNORBA_UPDATE_OK 9.26.14\nNORBA_UPDATE_ARCHIVE_DONE 9.26.14\n"
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_EXIT 3\n",
                    1, "9.26.14",
                    "Updated to 9.26.14; the update to 9.27.0 was refused: The update was refused before anything "
                    "was changed."},
        InstallCase{"refused", 0, false, "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_EXIT 3\n", 3, nullptr,
                    "The update was refused before anything was changed."},
        InstallCase{"failedPutBack", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_FAILED first\nNORBA_UPDATE_FAILED second\n"
                    "NORBA_UPDATE_EXIT 1\n",
                    1, nullptr, "second"},
        // A failure marker without a sentence gives the reason of the status, and leaves an earlier
        // sentence standing.
        InstallCase{"emptySentence", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_FAILED \nNORBA_UPDATE_EXIT 1\n", 1, nullptr,
                    "The update failed and everything was put back as it was."},
        InstallCase{"blankSentence", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_FAILED \t \xc2\xa0\xe3\x80\x80\nNORBA_UPDATE_EXIT 3\n",
                    3, nullptr, "The update was refused before anything was changed."},
        InstallCase{"emptySentenceInAPartialChain", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.26.14\nNORBA_UPDATE_OK 9.26.14\nNORBA_UPDATE_ARCHIVE_DONE 9.26.14\n"
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_FAILED   \nNORBA_UPDATE_EXIT 2\n",
                    2, "9.26.14",
                    "Updated to 9.26.14; the update to 9.27.0 could not be fully undone: The update could not be "
                    "fully undone. Run: sudo /srv/stack/bin/norba-update rollback"},
        InstallCase{"emptySentenceAfterOne", 0, false,
                    "NORBA_UPDATE_FAILED The archive is damaged.\nNORBA_UPDATE_FAILED \nNORBA_UPDATE_EXIT 1\n", 1,
                    nullptr, "The archive is damaged."},
        // Status 2 after the update was put in place: the sentence says so, and nothing contradicts it.
        InstallCase{"inPlaceButNotFinished", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_FAILED " + kInPlace + "\nNORBA_UPDATE_EXIT 2\n", 2,
                    nullptr, QString::fromUtf8(kInPlace)},
        InstallCase{"inPlaceButNotFinishedInAChain", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.26.14\nNORBA_UPDATE_OK 9.26.14\nNORBA_UPDATE_ARCHIVE_DONE 9.26.14\n"
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_FAILED " + kInPlace + "\nNORBA_UPDATE_EXIT 2\n",
                    2, "9.26.14",
                    QStringLiteral("Updated to 9.26.14; the update to 9.27.0 needs attention: ") + QString::fromUtf8(kInPlace)},
        InstallCase{"putBackButNotStartedInAChain", 0, false,
                    "NORBA_UPDATE_ARCHIVE_START 9.26.14\nNORBA_UPDATE_OK 9.26.14\nNORBA_UPDATE_ARCHIVE_DONE 9.26.14\n"
                    "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_FAILED " + kPutBack + "\nNORBA_UPDATE_EXIT 2\n",
                    2, "9.26.14",
                    QStringLiteral("Updated to 9.26.14; the update to 9.27.0 needs attention: ") + QString::fromUtf8(kPutBack)},
        InstallCase{"notFullyUndone", 0, false, "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_EXIT 2\n", 2,
                    nullptr, "The update could not be fully undone. Run: sudo /srv/stack/bin/norba-update rollback"},
        InstallCase{"otherStatus", 0, false, "NORBA_UPDATE_EXIT 7\n", 2, nullptr,
                    "The update did not report its outcome (status 7). Check NORBA before using it."},
        InstallCase{"nothing", 0, false, "", 2, nullptr, kUnknown},
        InstallCase{"notAnExitLine", 0, false, "NORBA_UPDATE_OK 9.27.0\nNORBA_UPDATE_EXIT 0x\nNORBA_UPDATE_EXIT\n",
                    2, nullptr, kUnknown},
        InstallCase{"cancelled", 1, false, kCancelLine, 4, nullptr, QString()},
        InstallCase{"cancelLineButExitLine", 1, false, kCancelLine + "NORBA_UPDATE_EXIT 1\n", 1, nullptr,
                    "The update failed and everything was put back as it was."},
        InstallCase{"couldNotStart", 1, true, "0:42: execution error: An error occurred.\n(-600)\n", 3, nullptr,
                    "The update could not start: 0:42: execution error: An error occurred. (-600)"},
        InstallCase{"couldNotStartButStateChanged", 1, false, "0:42: execution error: An error occurred. (-600)\n", 2,
                    nullptr, kUnknown},
        InstallCase{"couldNotStartLastNumberCancel", 1, true, "execution error: (-600) then (-128)\n", 4, nullptr,
                    QString()},
        // Nothing ran as root: the helper refused, or could not be launched at all.
        InstallCase{"helperRefused", 127, true, kRefused, 3, nullptr, QStringLiteral("The update could not start: ") + kRefusedOneLine},
        InstallCase{"helperNotLaunched", -1, true, "No such file or directory", 3, nullptr,
                    QStringLiteral("The update could not start: No such file or directory")},
        InstallCase{"helperNotLaunchedButStateChanged", -1, false, "No such file or directory", 2, nullptr, kUnknown}),
    LHCaseName());

TEST(LHInstallOutcomeNotesTest, SuccessTurnsNotesIntoSentencesAndKeepsTheRawTexts)
{
    // Carries a blank note, which is dropped, and no exit line, since resultForExitCode gets the
    // status as its first argument.
    const QString output = QStringLiteral(
        "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_NOTE stale-lock 300\nNORBA_UPDATE_NOTE  \n"
        "NORBA_UPDATE_NOTE leftover etc/old.conf\nNORBA_UPDATE_OK 9.27.0\nNORBA_UPDATE_ARCHIVE_DONE 9.27.0\n");
    QStringList notes;
    QString message;
    // A null version pointer is accepted; on success the message is the localized notes, one per
    // line, in engine order.
    EXPECT_EQ(LHUpdateInstaller::resultForExitCode(0, output, nullptr, &notes, &message), 0);
    EXPECT_EQ(notes, (QStringList{"stale-lock 300", "leftover etc/old.conf"}));
    EXPECT_EQ(message, note("stale-lock 300") + "\n" + note("leftover etc/old.conf"));
    // Guards against a passthrough: if localization returned notes unchanged, the message check
    // above would prove nothing.
    EXPECT_NE(note("stale-lock 300"), QStringLiteral("stale-lock 300"));

    notes.clear();
    // Same output with status 1: the outcome follows the status passed in, not the OK marker in
    // the text.
    EXPECT_EQ(LHUpdateInstaller::resultForExitCode(1, output, nullptr, &notes, &message), 1);
    EXPECT_EQ(notes.size(), 2) << "the raw notes come back whatever the outcome";
}

// ---- restore outcomes -----------------------------------------------------------------------

struct RestoreCase {
    const char* name;
    int runnerStatus;
    QByteArray output;
    // Restore outcome as used below: 0 rolled back, 1 update completed instead, 2 nothing to roll
    // back, 3 stale backup removed, 4 not completed, 5 refused or not started, 6 cancelled, 7
    // unknown.
    int outcome;
    const char* version;
    QString message;
};

class LHRestoreOutcomeTest : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(LHRestoreOutcomeTest, ReadsTheRollback)
{
    LHOutcomeRoot root;
    const RestoreCase& c = GetParam();
    // Sentinel, so each case shows the call overwrites the version, with a null string when there
    // is none.
    QString version = QStringLiteral("sentinel");
    QString message;
    EXPECT_EQ(LHUpdateInstaller::restoreResultForPrivilegedStatus(
                  c.runnerStatus, LHUpdateInstaller::decodeEngineOutput(c.output), &version, &message),
              c.outcome);
    EXPECT_EQ(version, c.version ? QString::fromLatin1(c.version) : QString());
    EXPECT_EQ(message, c.message);
}

// Success messages repeat the engine's OK line as written. The version after "rolled back to" or
// "stale backup for" must be digit groups, so a word gives 7. Exit 1 is no expected restore status
// and also gives 7, naming the status. Exit 2 uses the last non-blank FAILED sentence, else a
// default naming the rollback command. With runner status 1, a FAILED line's sentence becomes the
// message instead of the error number.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHRestoreOutcomeTest,
    ::testing::Values(
        RestoreCase{"rolledBack", 0, "NORBA_UPDATE_OK rolled back to 9.26.13\nNORBA_UPDATE_EXIT 0\n", 0, "9.26.13",
                    "NORBA_UPDATE_OK rolled back to 9.26.13"},
        RestoreCase{"completedInstead", 0, "NORBA_UPDATE_OK 9.27.0\nNORBA_UPDATE_EXIT 0\n", 1, "9.27.0",
                    "NORBA_UPDATE_OK 9.27.0"},
        RestoreCase{"nothing", 0, "NORBA_UPDATE_OK nothing to roll back\nNORBA_UPDATE_EXIT 0\n", 2, nullptr,
                    "NORBA_UPDATE_OK nothing to roll back"},
        RestoreCase{"staleBackup", 0, "NORBA_UPDATE_OK removed a stale backup for 9.26.12\nNORBA_UPDATE_EXIT 0\n", 3,
                    "9.26.12", "NORBA_UPDATE_OK removed a stale backup for 9.26.12"},
        RestoreCase{"rolledBackToAWord", 0, "NORBA_UPDATE_OK rolled back to latest\nNORBA_UPDATE_EXIT 0\n", 7,
                    nullptr,
                    QString("The restore did not report its outcome (status 0). Run: sudo %1 rollback").arg(kEngine)},
        RestoreCase{"refused", 0, "NORBA_UPDATE_EXIT 3\n", 5, nullptr,
                    "the restore was refused before anything was changed"},
        RestoreCase{"notCompletedWithSentence", 0, "NORBA_UPDATE_FAILED The disk is full.\nNORBA_UPDATE_EXIT 2\n", 4,
                    nullptr, "The disk is full."},
        RestoreCase{"notCompletedEmptySentence", 0, "NORBA_UPDATE_FAILED \nNORBA_UPDATE_EXIT 2\n", 4, nullptr,
                    QString("The restore could not be completed. Run: sudo %1 rollback").arg(kEngine)},
        RestoreCase{"refusedBlankSentence", 0, "NORBA_UPDATE_FAILED \t\xc2\xa0\nNORBA_UPDATE_EXIT 3\n", 5, nullptr,
                    "the restore was refused before anything was changed"},
        RestoreCase{"failedEmptySentence", 0, "NORBA_UPDATE_FAILED\t\nNORBA_UPDATE_FAILED \nNORBA_UPDATE_EXIT 1\n", 7,
                    nullptr,
                    QString("The restore did not report its outcome (status 1). Run: sudo %1 rollback").arg(kEngine)},
        RestoreCase{"notCompleted", 0, "NORBA_UPDATE_EXIT 2\n", 4, nullptr,
                    QString("The restore could not be completed. Run: sudo %1 rollback").arg(kEngine)},
        RestoreCase{"failed", 0, "NORBA_UPDATE_EXIT 1\n", 7, nullptr,
                    QString("The restore did not report its outcome (status 1). Run: sudo %1 rollback").arg(kEngine)},
        RestoreCase{"cancelled", 1, kCancelLine, 6, nullptr, QString()},
        RestoreCase{"helperRefused", 127, kRefused, 5, nullptr, QStringLiteral("The restore could not start: ") + kRefusedOneLine},
        RestoreCase{"helperNotLaunched", -1, "No such file or directory", 5, nullptr,
                    QStringLiteral("The restore could not start: No such file or directory")},
        RestoreCase{"otherErrorNumberWithEngineLine", 1, "NORBA_UPDATE_FAILED gone\nexecution error: x (-600)\n", 7, nullptr,
                    QStringLiteral("gone")},
        RestoreCase{"noExitLine", 0, "NORBA_UPDATE_OK rolled back to 9.26.13\n", 7, nullptr,
                    QString("The restore did not report its outcome. Run: sudo %1 rollback").arg(kEngine)}),
    LHCaseName());

TEST(LHRestoreRelaunchTest, OnlyRestoresThatChangedTheStackRelaunch)
{
    // -1 and 8 sit one past each end of outcomes 0 to 7, so unknown codes are checked not to
    // relaunch as well.
    for (int code = -1; code <= 8; ++code)
        EXPECT_EQ(LHUpdateInstaller::restoreResultNeedsRelaunch(code), code == 0 || code == 1 || code == 3) << code;
}

TEST(LHEngineVersionTextTest, AcceptsDigitGroupsUpToThirtyTwoCharacters)
{
    struct Case {
        QString text;
        int outcome;
    };
    // 31 ones, a dot and a 1 make 33 characters, one past the 32-character limit the test name
    // states.
    const QString thirtyThree = QString(31, QLatin1Char('1')) + QStringLiteral(".1");
    // Outcome 2 means the OK line was not taken as a version, so the run reads as unknown; empty
    // groups and a leading non-digit are refused like the overlong text.
    for (const Case& c : {Case{QStringLiteral("0"), 0}, Case{QStringLiteral("10.0.3"), 0}, Case{thirtyThree, 2},
                          Case{QStringLiteral("1."), 2}, Case{QStringLiteral(".1"), 2}, Case{QStringLiteral("1..2"), 2},
                          Case{QStringLiteral("x1.2"), 2}})
        EXPECT_EQ(LHUpdateInstaller::resultForExitCode(0, "NORBA_UPDATE_OK " + c.text, nullptr, nullptr), c.outcome)
            << c.text.toStdString();
}

// ---- notes ----------------------------------------------------------------------------------

struct NoteCase {
    const char* name;
    const char* note;
    const char* key;       // null: comes back unchanged
    // Argument the key is formatted with: a qlonglong for counts and seconds, the rest of the note
    // as a string for paths.
    QVariant value;
};

class LHUpdateNoteTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(LHUpdateNoteTest, TurnsKnownNotesIntoSentences)
{
    const NoteCase& c = GetParam();
    const QString text = QString::fromUtf8(c.note);
    if (!c.key) {
        EXPECT_EQ(LHUpdateNote::localizedNote(text), text);
        return;
    }
    EXPECT_EQ(LHUpdateNote::localizedNote(text), LHLocalizedFormat(QString::fromLatin1(c.key), {c.value}));
    EXPECT_NE(LHUpdateNote::localizedNote(text), text);
    // A table without that text gives the note as the engine wrote it.
    EXPECT_EQ(LHUpdateNote::localizedNote(text, [](const QString& key) { return key; }), text);
    EXPECT_EQ(LHUpdateNote::localizedNote(text, [](const QString&) { return QString(); }), text);
}

// Parsing rules these cases show: the kind matches case-sensitively and needs a non-blank argument
// after it. Numbers must be plain non-negative decimals with no unit, and a 16-digit count is
// refused. dashboard-git needs the full "files left to git" tail. leftover keeps the rest of the
// line, inner double spaces included.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHUpdateNoteTest,
    ::testing::Values(
        NoteCase{"dashboardGit", "dashboard-git 12 files left to git", "update.note.dashboardGit", qlonglong(12)},
        NoteCase{"dashboardGitWord", "dashboard-git twelve files left to git", nullptr, {}},
        NoteCase{"dashboardGitShortSuffix", "dashboard-git 12 files left", nullptr, {}},
        NoteCase{"dashboardGitSixteenDigits", "dashboard-git 1234567890123456 files left to git", nullptr, {}},
        NoteCase{"staleLock", "stale-lock 300", "update.note.staleLock", qlonglong(300)},
        NoteCase{"staleLockUnit", "stale-lock 300s", nullptr, {}},
        NoteCase{"staleLockNegative", "stale-lock -1", nullptr, {}},
        NoteCase{"leftoverWords", "leftover a b  c", "update.note.leftover", QStringLiteral("a b  c")},
        NoteCase{"replacedLocal", "replaced-local etc/httpd.conf", "update.note.replacedLocal",
                 QStringLiteral("etc/httpd.conf")},
        NoteCase{"removedLocal", "removed-local www/x", "update.note.removedLocal", QStringLiteral("www/x")},
        NoteCase{"kindOnly", "leftover", nullptr, {}},
        NoteCase{"kindAndBlank", "leftover ", nullptr, {}},
        NoteCase{"capitalKind", "Leftover x", nullptr, {}},
        NoteCase{"unknownKind", "restarted apache", nullptr, {}}),
    LHCaseName());

}  // namespace
