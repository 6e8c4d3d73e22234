// The update window and the PHP versions window hold each other back, as the application wires
// them at start-up: a busy update window disables the core-package rows, and a core-package
// operation (or a busy PHP versions window) refuses an update's install.
#include "app/LHInterfaceStartup.h"
#include "platform/LHDefaults.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHPhpChoice.h"
#include "testmain/TestSupport.h"
#include "updates/core/LHCoreFakes.h"
#include "updates/core/ui/LHCoreWindowController.h"
#include "updates/stack/LHUpdateDownloader.h"
#include "updates/stack/LHUpdateFeed.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "updates/stack/ui/LHUpdateWindowController.h"

#include <QAbstractButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

using LHTestSupport::waitUntil;

// Stands in for the update downloader: it counts each download and keeps the completion, so the
// update window stays in Downloading until the test calls finish. finish must follow a download,
// because it calls the kept completion.
class HeldDownloader : public LHUpdateDownloading {
public:
    void download(const QVariant&, const QUrl&, LHDownloadProgress, LHDownloadCompletion completion) override
    {
        // The count lets the exclusion tests show that a refused install never reached the
        // downloader (0), while one that went ahead reached it once (1).
        ++downloads;
        m_completion = std::move(completion);
    }
    void cancel() override {}
    // The error defaults to none, so finish(kArchives) reports a successful download and moves the
    // window on to Confirm, while passing an error leads to Result.
    void finish(const QList<QUrl>& archives, const std::optional<LHError>& error = std::nullopt)
    {
        m_completion(archives, error);
    }
    int downloads = 0;

private:
    LHDownloadCompletion m_completion;
};

// Stands in for the installer: it keeps the completion so the update window stays in Installing
// until finish hands it an outcome and a message. appliedVersion always answers an empty string.
class HeldInstaller : public LHUpdateInstalling {
public:
    void install(const QList<QUrl>&, LHInstallPhase, LHInstallCompletion completion) override
    {
        m_completion = std::move(completion);
    }
    QString appliedVersion() const override { return {}; }
    void finish(int outcome, const QString& message) { m_completion(outcome, message); }

private:
    LHInstallCompletion m_completion;
};

// The PHP versions window's questions answered by fakes, except the one under test: whether
// another operation runs, answered by the real environment with the application's wiring.
class WiredEnvironment : public LHFakeCoreEnvironment {
public:
    // A fresh LHCoreSystemEnvironment is asked on each call, so the answer is whatever the
    // start-up wiring reports at that moment, not a value fixed when the window was made.
    bool otherOperationInProgress() override { return LHCoreSystemEnvironment().otherOperationInProgress(); }
};

// A one-step chain from 9.26.12 to 9.26.13 with a 64-character digest, the length of a hexadecimal
// SHA-256. reachUpdateState needs presentChain to accept it before it can go past "idle".
const QVariantList kChain = {QVariantMap{{QStringLiteral("from"), QStringLiteral("9.26.12")},
                                         {QStringLiteral("to"), QStringLiteral("9.26.13")},
                                         {QStringLiteral("notes"), QStringLiteral("Fixes.")},
                                         {QStringLiteral("url"), QStringLiteral("https://x/u.tar")},
                                         {QStringLiteral("bytes"), qint64(1000)},
                                         {QStringLiteral("sha256"), QString(64, QLatin1Char('a'))}}};
// The archives a successful held download hands back; the held installer ignores them.
const QList<QUrl> kArchives = {QUrl::fromLocalFile(QStringLiteral("/c/9.26.13.update.tar"))};

class LHUpdateCoreExclusionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Wires the two windows to each other as the application does at start-up. Each test here
        // checks that wiring, so it must run before either controller exists.
        LHConnectQuitRefusals();
        // The interrupted-update question answers an empty string during the test; TearDown puts
        // an empty function back.
        LHUpdateWindowController::setInterruptedUpdateQueryForTesting([] { return QString(); });
        // Set here and removed in TearDown, so the server address does not stay in the shared
        // defaults after the test.
        LHDefaults::standard().setValue(LHUpdateServerURLKey, QStringLiteral("https://updates.test/updates/"));
        // Clears the shared PHP choice state before and after each test, including the
        // installer-busy flag that the installerRunning case sets.
        LHPhpChoice::resetForTesting();
        // The fake environment reports php-7.4 as installed; the removal path of reachCoreState
        // (states 6 and 7) acts on that identifier.
        m_environment->installed = {{QStringLiteral("php-7.4"), QStringLiteral("7.4.30")}};
        auto downloader = std::make_unique<HeldDownloader>();
        auto installer = std::make_unique<HeldInstaller>();
        // The raw pointers are taken before the unique_ptrs move into the controller, which then
        // owns both objects. They stay valid until m_update is reset in TearDown.
        m_downloader = downloader.get();
        m_installer = installer.get();
        // A relaunch far away: a pending one stays pending for the whole test.
        m_update = std::make_unique<LHUpdateWindowController>(std::move(downloader), std::move(installer), [] {}, 3600);
        m_update->setQuit([] {});
        m_update->setRemoveDownloads([] {});
        m_core = std::make_unique<LHCoreWindowController>(m_fetcher, m_coreInstaller, m_environment);
    }
    void TearDown() override
    {
        // The controllers are destroyed in the reverse order of their creation.
        m_core.reset();
        m_update.reset();
        LHPhpChoice::resetForTesting();
        LHDefaults::standard().remove(LHUpdateServerURLKey);
        LHUpdateWindowController::setInterruptedUpdateQueryForTesting({});
    }

    // Drives the update window to one of its states; answers whether it got there.
    bool reachUpdateState(const std::string& stage)
    {
        // Each stage builds on the ones before it. For example, "confirm" presents the chain,
        // presses once and finishes the download; "installing" also presses a second time. Any
        // step that fails returns false at once.
        if (stage == "idle")
            return true;
        if (!m_update->presentChain(kChain))
            return false;
        if (stage == "offer")
            return true;
        m_update->primaryPressed();
        if (stage == "downloading")
            return m_update->state() == LHUpdateWindowController::Downloading;
        // A failed download ends in Result. The parameterised test expects this state not to be
        // busy, unlike the Result states after an install.
        if (stage == "downloadFailed") {
            m_downloader->finish({}, LHError{LHUpdateDownloaderErrorDomain, 1, QStringLiteral("offline")});
            return m_update->state() == LHUpdateWindowController::Result;
        }
        m_downloader->finish(kArchives);
        if (stage == "confirm")
            return m_update->state() == LHUpdateWindowController::Confirm;
        m_update->primaryPressed();
        if (stage == "installing")
            return m_update->state() == LHUpdateWindowController::Installing;
        // The last three stages differ only in what the installer reports. A stage name not listed
        // here leaves the installer unfinished, so the Result check returns false.
        if (stage == "relaunchPending")
            m_installer->finish(0, QString());
        else if (stage == "restartRequired")
            m_installer->finish(0, QStringLiteral("Restart NORBA to use the new PHP."));
        else if (stage == "refused")
            m_installer->finish(3, QStringLiteral("The update was refused before anything was changed."));
        return m_update->state() == LHUpdateWindowController::Result;
    }

    // Drives the PHP versions window to one of its states (0 to 7).
    bool reachCoreState(qint64 state)
    {
        // The same two-entry list answers both fetches. It is built before the early return, so
        // state 0 (nothing presented) costs nothing else.
        const LHCoreListPtr list = LHMakeCoreList({QStringLiteral("php-7.4 7.4.33 x86_64"), QStringLiteral("php-8.3 8.3.14 x86_64")});
        if (state == 0)
            return true;
        m_core->present();
        if (state == 1)
            return m_core->state() == 1;
        // The fetch answer reaches the window asynchronously, hence the wait for state 2 (the
        // list).
        m_fetcher->answer(list);
        if (!waitUntil([&] { return m_core->state() == 2; }))
            return false;
        // Action 1 on php-8.3 starts an install. Left there, it is state 3. A second fetch answer
        // brings it to state 5, and phase(0) from the fake installer then takes it to the
        // requested state 4.
        if (state == 3 || state == 4 || state == 5) {
            m_core->performAction(1, QStringLiteral("php-8.3"));
            if (state != 3) {
                m_fetcher->answer(list);
                if (!waitUntil([&] { return m_core->state() == 5; }))
                    return false;
                if (state == 4)
                    m_coreInstaller->phase(0);
            }
        } else if (state == 6 || state == 7) {
            m_core->performAction(3, QStringLiteral("php-7.4"));
            // Answers the first queued host question with an empty value and true, so the removal
            // goes on to its confirmation (state 6). It needs performAction(3) to have queued that
            // question.
            m_environment->hostAnswers.takeFirst()({}, true);
            if (state == 7) {
                // Confirming and finishing the removal with outcome 2 for php-7.4 is expected to
                // leave the window in state 7.
                m_core->confirmRemove();
                m_coreInstaller->finish(LHCoreResult{.outcome = 2, .identifier = QStringLiteral("php-7.4")});
            }
        }
        // Each path ends by comparing the window's state with the requested number, so a path that
        // lands anywhere else returns false.
        return m_core->state() == state;
    }

    std::shared_ptr<LHFakeCoreFetcher> m_fetcher = std::make_shared<LHFakeCoreFetcher>();
    std::shared_ptr<LHFakeCoreInstaller> m_coreInstaller = std::make_shared<LHFakeCoreInstaller>();
    // Shared with the core window controller. Tests read and feed its installed list and its
    // hostAnswers queue directly.
    std::shared_ptr<WiredEnvironment> m_environment = std::make_shared<WiredEnvironment>();
    HeldDownloader* m_downloader = nullptr;
    HeldInstaller* m_installer = nullptr;
    std::unique_ptr<LHUpdateWindowController> m_update;
    std::unique_ptr<LHCoreWindowController> m_core;
};

// name is both the stage passed to reachUpdateState and the test case's name; blocksCore is the
// expected busy() of the update window in that stage.
struct UpdateStateCase {
    const char* name;
    bool blocksCore;
};

class LHUpdateStateAgainstCore : public LHUpdateCoreExclusionTest, public ::testing::WithParamInterface<UpdateStateCase> {};

// Every busy state of the update window, not only the install, disables the core-package rows with
// the reason, and the PHP versions window refuses to start; the others leave it free.
TEST_P(LHUpdateStateAgainstCore, ABusyUpdateWindowDisablesTheCorePackageRows)
{
    // The core window is at its list with enabled rows before the update window moves. Any later
    // change therefore comes from the update window alone.
    ASSERT_TRUE(reachCoreState(2));
    ASSERT_TRUE(m_core->rowActionsEnabled());
    ASSERT_TRUE(reachUpdateState(GetParam().name));
    EXPECT_EQ(m_update->busy(), GetParam().blocksCore);
    // The update window's notice alone brings the change to the PHP versions window.
    EXPECT_EQ(m_core->rowActionsEnabled(), !GetParam().blocksCore);
    EXPECT_EQ(m_core->statusText().startsWith(LHLocalized(QStringLiteral("update.core.busy.build"))),
              GetParam().blocksCore);
    for (QWidget* row : m_core->rowViews())
        for (QAbstractButton* button : row->findChildren<QAbstractButton*>())
            EXPECT_EQ(button->isEnabled(), !GetParam().blocksCore) << button->text().toStdString();
    // Action 1 on php-8.3 starts an install, as in reachCoreState. It reaches state 3 when allowed
    // and stays at 2 when the core window refuses to start.
    m_core->performAction(1, QStringLiteral("php-8.3"));
    EXPECT_EQ(m_core->state(), GetParam().blocksCore ? 2 : 3);
}

// Three stages end in Result with different verdicts: relaunchPending and restartRequired stay
// busy, while refused and downloadFailed do not. So busy is not decided by the window's state
// alone.
INSTANTIATE_TEST_SUITE_P(States, LHUpdateStateAgainstCore,
                         ::testing::Values(UpdateStateCase{"idle", false},
                                           UpdateStateCase{"offer", false},
                                           UpdateStateCase{"downloading", true},
                                           UpdateStateCase{"downloadFailed", false},
                                           UpdateStateCase{"confirm", true},
                                           UpdateStateCase{"installing", true},
                                           UpdateStateCase{"relaunchPending", true},
                                           UpdateStateCase{"restartRequired", true},
                                           UpdateStateCase{"refused", false}),
                         LHCaseName());

// state is the number passed to reachCoreState; name labels the case.
struct CoreStateCase {
    const char* name;
    qint64 state;
    bool installerBusy;  // the core installer's own flag, held by an install or removal
    bool blocksUpdate;
};

class LHCoreStateAgainstUpdate : public LHUpdateCoreExclusionTest, public ::testing::WithParamInterface<CoreStateCase> {};

// The update window's install is refused, with the reason, while the PHP versions window is busy
// (not only while the core installer runs), and goes ahead in every other state.
TEST_P(LHCoreStateAgainstUpdate, ABusyPhpVersionsWindowHoldsTheUpdateBack)
{
    ASSERT_TRUE(reachCoreState(GetParam().state));
    // Set only after the core window has reached its state, so in the installerRunning case the
    // flag alone blocks while the window sits at its list (2).
    LHPhpChoice::setInstallerBusy(GetParam().installerBusy);
    ASSERT_TRUE(m_update->presentChain(kChain));
    m_update->primaryPressed();
    if (GetParam().blocksUpdate) {
        // A refused install leaves the window at Offer with the core-busy reason as its detail,
        // and the downloader is never asked.
        EXPECT_EQ(m_update->state(), LHUpdateWindowController::Offer);
        EXPECT_EQ(m_update->detailText(), LHLocalized(QStringLiteral("update.feature.coreBusy")));
        EXPECT_EQ(m_downloader->downloads, 0);
    } else {
        EXPECT_EQ(m_update->state(), LHUpdateWindowController::Downloading);
        EXPECT_EQ(m_downloader->downloads, 1);
    }
    // Cleared at the end as well as in TearDown, so a set flag cannot outlive the case.
    LHPhpChoice::setInstallerBusy(false);
}

// Preparing, downloading and working (3 to 5) block the update, while 0 to 2, 6 and 7 leave it
// free. installerRunning sits at state 2 and blocks only through the installer-busy flag.
INSTANTIATE_TEST_SUITE_P(States, LHCoreStateAgainstUpdate,
                         ::testing::Values(CoreStateCase{"initial", 0, false, false},
                                           CoreStateCase{"loading", 1, false, false},
                                           CoreStateCase{"list", 2, false, false},
                                           CoreStateCase{"preparing", 3, false, true},
                                           CoreStateCase{"downloading", 4, false, true},
                                           CoreStateCase{"working", 5, false, true},
                                           CoreStateCase{"confirmRemoval", 6, false, false},
                                           CoreStateCase{"result", 7, false, false},
                                           CoreStateCase{"installerRunning", 2, true, true}),
                         LHCaseName());

// When the PHP versions window is done, the update window's reason goes and its install goes ahead.
TEST_F(LHUpdateCoreExclusionTest, TheUpdateGoesAheadOnceThePhpVersionsWindowIsDone)
{
    // State 3 is an install being prepared, which the parameterised test shows holds the update
    // back.
    ASSERT_TRUE(reachCoreState(3));
    ASSERT_TRUE(m_update->presentChain(kChain));
    m_update->primaryPressed();
    ASSERT_EQ(m_update->detailText(), LHLocalized(QStringLiteral("update.feature.coreBusy")));
    m_core->secondaryPressed();  // cancel while preparing
    ASSERT_EQ(m_core->state(), 2);
    // The reason clears without another press, so the core window's return to its list reaches the
    // update window by itself.
    EXPECT_TRUE(m_update->detailText().isEmpty());
    m_update->primaryPressed();
    EXPECT_EQ(m_update->state(), LHUpdateWindowController::Downloading);
}

}  // namespace
