// The update window with the real update driver, the privileged runner answered by a fake that
// prints what the engine prints: the quit rules across a whole install.
#include "foundation/LHPaths.h"
#include "platform/LHStrings.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUpdateDownloader.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "updates/stack/ui/LHUpdateWindowController.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using LHTestSupport::waitUntil;

// Hands over the archives already lying in the download folder.
class ReadyDownloader : public LHUpdateDownloading {
public:
    // Keeps the archive URLs that every download call hands back unchanged.
    explicit ReadyDownloader(QList<QUrl> archives) : m_archives(std::move(archives)) {}
    // Ignores the request and reports no progress, answering at once with the stored archives and
    // no error, so the first press has nothing to wait for before the window reaches Confirm.
    void download(const QVariant&, const QUrl&, LHDownloadProgress, LHDownloadCompletion completion) override
    {
        completion(m_archives, std::nullopt);
    }
    // Nothing runs in the background, so there is nothing to stop.
    void cancel() override {}

private:
    QList<QUrl> m_archives;
};

// Each test gets a fresh temporary root with one downloaded archive and its signature, a
// controller built on the real installer, and counters for the relaunch and quit callbacks.
class UpdateWindowWithDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Points path resolution at the temporary root, so the default download folder is created
        // and removed inside it.
        LHPaths::setRootCandidatesForTesting({root.path()});
        folder = LHUpdateDownloader::defaultFolder().toLocalFile();
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The archive holds the three bytes "tar", which matches the 3 bytes announced by the
        // chain in install().
        archive = folder + QStringLiteral("/9.27.0.update.tar");
        ASSERT_TRUE(LHTestSupport::writeFile(archive, "tar"));
        ASSERT_TRUE(LHTestSupport::writeFile(archive + QStringLiteral(".sig"), "sig"));
        window = std::make_unique<LHUpdateWindowController>(
            std::make_unique<ReadyDownloader>(QList<QUrl> {QUrl::fromLocalFile(archive)}),
            std::make_unique<LHUpdateInstaller>(), [this] { ++relaunches; }, 0.05);
        window->setQuit([this] { ++quits; });
    }
    // The controller goes first; the downloads are removed while the root candidates still point
    // at the temporary root, and only then are they cleared, so later tests do not resolve into a
    // deleted folder.
    void TearDown() override
    {
        window.reset();
        LHUpdateDownloader::removeAllDownloadsInDefaultFolder();
        LHPaths::setRootCandidatesForTesting({});
    }

    // Presents a one-step chain from 9.26.13 to 9.27.0; the first press moves to Confirm and the
    // second starts the installer, leaving the window in Installing.
    void install()
    {
        const QVariantList chain = {QVariantMap {{QStringLiteral("from"), QStringLiteral("9.26.13")},
                                                 {QStringLiteral("to"), QStringLiteral("9.27.0")},
                                                 {QStringLiteral("bytes"), 3}}};
        ASSERT_TRUE(window->presentChain(chain));
        window->primaryPressed();
        ASSERT_EQ(window->state(), LHUpdateWindowController::Confirm);
        window->primaryPressed();
        ASSERT_EQ(window->state(), LHUpdateWindowController::Installing);
    }

    QTemporaryDir root;
    QString folder;
    QString archive;
    // Each test sets its answer before install(); lines() records the privileged commands that
    // were run.
    LHFakePrivilege privilege;
    std::unique_ptr<LHUpdateWindowController> window;
    int relaunches = 0;
    int quits = 0;
};

// A quit asked while the engine runs is held until the outcome, then the updated application is
// started again; the downloads are gone.
TEST_F(UpdateWindowWithDriver, AQuitDuringTheInstallBecomesARelaunchAfterTheUpdate)
{
    // Scripts the output of a successful engine run: the archive starts, succeeds and finishes,
    // then a blank line and exit code 0.
    privilege.answer(LHFakePrivilege::Answer::Ran, "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_OK 9.27.0\n"
                                                   "NORBA_UPDATE_ARCHIVE_DONE 9.27.0\n\nNORBA_UPDATE_EXIT 0\n");
    install();
    EXPECT_TRUE(LHUpdateWindowController::installInProgress());
    EXPECT_TRUE(LHUpdateInstaller::isRunning());
    // Asked while the installer is running, so the quit is held rather than carried out.
    LHUpdateWindowController::quitWhenInstallFinishes();

    ASSERT_TRUE(waitUntil([&] { return window->state() == LHUpdateWindowController::Result; }, 30000));
    EXPECT_FALSE(LHUpdateInstaller::isRunning());
    EXPECT_EQ(window->titleText(), LHLocalizedFormat(QStringLiteral("update.feature.result.updated"), {QStringLiteral("9.27.0")}));
    EXPECT_TRUE(window->relaunchPending());
    // Exactly one privileged command runs, and it is an apply.
    ASSERT_EQ(privilege.lines().size(), 1);
    EXPECT_TRUE(privilege.lines().first().contains(QStringLiteral(" apply ")));
    EXPECT_FALSE(QFile::exists(archive)) << "an installed update's downloads are removed";
    // The relaunch follows the Result state, so it is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return relaunches == 1; }));
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(LHUpdateWindowController::operationInProgress());
}

// The engine refused before changing anything: the held quit ends the application, no relaunch.
TEST_F(UpdateWindowWithDriver, AQuitDuringARefusedInstallQuits)
{
    // The failure line carries the message shown as the body text, and the run ends with exit code
    // 3.
    privilege.answer(LHFakePrivilege::Answer::Ran,
                     "NORBA_UPDATE_ARCHIVE_START 9.27.0\nNORBA_UPDATE_FAILED The signature of the archive is not valid.\n"
                     "\nNORBA_UPDATE_EXIT 3\n");
    install();
    LHUpdateWindowController::quitWhenInstallFinishes();
    ASSERT_TRUE(waitUntil([&] { return window->state() == LHUpdateWindowController::Result; }, 30000));
    EXPECT_EQ(window->bodyText(), QStringLiteral("The signature of the archive is not valid."));
    EXPECT_EQ(window->titleText(), LHLocalized(QStringLiteral("update.feature.result.notUpdated")));
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));
    EXPECT_EQ(relaunches, 0);
}

// A dismissed password dialog brings the offer back and forgets the quit.
TEST_F(UpdateWindowWithDriver, ADismissedPasswordDialogForgetsTheQuit)
{
    // Cancelled gives no output at all, as when the password dialog is dismissed.
    privilege.answer(LHFakePrivilege::Answer::Cancelled);
    install();
    LHUpdateWindowController::quitWhenInstallFinishes();
    ASSERT_TRUE(waitUntil([&] { return window->state() == LHUpdateWindowController::Offer; }, 30000));
    EXPECT_FALSE(LHUpdateWindowController::quitRequested());
    EXPECT_FALSE(LHUpdateInstaller::isRunning());
    // Neither callback may fire within the 300 ms wait.
    EXPECT_FALSE(waitUntil([&] { return relaunches + quits > 0; }, 300));
}

}  // namespace
