/*
 * Tests the update window controller, its view and the wiring to the command object. The fixture
 * gives the controller a fake downloader and a fake installer that only store their callbacks.
 * Tests walk the states Idle, Offer, Downloading, Confirm, Installing and Result by pressing
 * buttons and firing those callbacks by hand. Static hooks replace the interrupted-update query,
 * the core-busy query and the diagnostic sink, and TearDown clears them after the controller is
 * gone. Tables of cases map download errors and install outcomes to texts, buttons and an
 * automatic relaunch or quit, and map Return and Escape to buttons. View tests check geometry
 * across interface languages, directions and detail lengths.
 */
#include "foundation/LHTheme.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateDownloader.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "updates/stack/ui/LHUpdateWindowController.h"
#include "updates/stack/ui/LHUpdateWindowView.h"
#include "updates/stack/ui/LHUpdateWindowWiring.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStyle>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>

namespace {

using LHTestSupport::waitUntil;

// Short form for a localized text, used where expectations name a key.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// One chain step as the map that the controller and downloader read: the from and to versions,
// notes, a URL, the size in bytes and a 64-character sha256 text.
QVariant step(const QString& from, const QString& to, const QString& notes, qint64 bytes)
{
    return QVariantMap {{QStringLiteral("from"), from},   {QStringLiteral("to"), to},
                        {QStringLiteral("notes"), notes}, {QStringLiteral("url"), QStringLiteral("https://x/u.tar")},
                        {QStringLiteral("bytes"), bytes}, {QStringLiteral("sha256"), QString(64, QLatin1Char('a'))}};
}

// Two chained steps ending at 9.27.0, with 1500000 + 2500000 = 4000000 bytes in all; most tests
// offer this chain.
QVariantList twoSteps()
{
    return {step(QStringLiteral("9.26.12"), QStringLiteral("9.26.13"), QStringLiteral("Fixes."), 1500000),
            step(QStringLiteral("9.26.13"), QStringLiteral("9.27.0"), QStringLiteral("New PHP."), 2500000)};
}

// Records the window's calls and answers when the test says so.
class FakeDownloader : public LHUpdateDownloading {
public:
    // Nothing is downloaded. The call and its arguments are counted and both callbacks are stored,
    // so progress and completion happen only when a test calls progress or finish.
    void download(const QVariant& chain, const QUrl& folder, LHDownloadProgress progress,
                  LHDownloadCompletion completion) override
    {
        ++downloads;
        lastChain = chain;
        lastFolder = folder;
        m_progress = std::move(progress);
        m_completion = std::move(completion);
    }
    // Only counts. The test still has to call finish, usually with an error, to end a cancelled
    // download.
    void cancel() override { ++cancels; }

    void progress(qint64 done, qint64 total) { m_progress(done, total); }
    void finish(const QList<QUrl>& archives, const std::optional<LHError>& error = std::nullopt)
    {
        m_completion(archives, error);
    }
    // Hands out the stored progress callback, so a test can call it after a newer download has
    // replaced it.
    LHDownloadProgress heldProgress() const { return m_progress; }

    int downloads = 0;
    int cancels = 0;
    QVariant lastChain;
    QUrl lastFolder;

private:
    LHDownloadProgress m_progress;
    LHDownloadCompletion m_completion;
};

class FakeInstaller : public LHUpdateInstalling {
public:
    // applied is cleared on every install, so a version from an earlier finish cannot show up in
    // the next run's result.
    void install(const QList<QUrl>& archives, LHInstallPhase phase, LHInstallCompletion completion) override
    {
        ++installs;
        lastArchives = archives;
        applied = QString();
        m_phase = std::move(phase);
        m_completion = std::move(completion);
    }
    // The controller reads this once the install ends; finish sets it before calling the
    // completion, so the version is already in place.
    QString appliedVersion() const override { return applied; }

    void phase(const QString& word) { m_phase(word); }
    void finish(int outcome, const QString& message, const QString& version = {})
    {
        applied = version;
        m_completion(outcome, message);
    }
    // Kept so a test can send a phase after the install has finished and check that it is ignored.
    LHInstallPhase heldPhase() const { return m_phase; }

    int installs = 0;
    QList<QUrl> lastArchives;
    QString applied;

private:
    LHInstallPhase m_phase;
    LHInstallCompletion m_completion;
};

// The files a successful download hands back; the installer is expected to receive the same list.
const QList<QUrl> kArchives = {QUrl::fromLocalFile(QStringLiteral("/c/9.26.13.update.tar")),
                               QUrl::fromLocalFile(QStringLiteral("/c/9.27.0.update.tar"))};

class UpdateWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The controller takes ownership of both fakes. The raw pointers stay valid only while
        // window exists, and tests use them to drive the fakes.
        auto downloader = std::make_unique<FakeDownloader>();
        auto installer = std::make_unique<FakeInstaller>();
        download = downloader.get();
        installer_ = installer.get();
        // The lambdas read fixture members, so a test sets interrupted or coreBusy and the
        // controller sees the new value on its next query.
        LHUpdateWindowController::setInterruptedUpdateQueryForTesting([this] { return interrupted; });
        LHUpdateWindowController::setPhpChoiceBlockedQuery([this] { return coreBusy; });
        LHSetDiagnosticSinkForTesting([this](const QString& line) { logged << line; });
        window = std::make_unique<LHUpdateWindowController>(std::move(downloader), std::move(installer),
                                                            [this] { ++relaunches; }, 0.05);
        window->setQuit([this] { ++quits; });
        window->setRemoveDownloads([this] { ++removals; });
    }
    void TearDown() override
    {
        // The controller is destroyed before the static hooks are cleared. Destroying it also
        // gives back its share of the static busy counters.
        window.reset();
        LHUpdateWindowController::setInterruptedUpdateQueryForTesting({});
        LHUpdateWindowController::setPhpChoiceBlockedQuery({});
        LHSetDiagnosticSinkForTesting({});
    }

    // Offer, download and confirmation done: the window waits in the install state.
    void reachInstalling(const QVariantList& chain = twoSteps())
    {
        // The shortest route to Installing: the first press starts the download, a finish with
        // archives gives Confirm, and the second press hands the archives to the installer.
        ASSERT_TRUE(window->presentChain(chain));
        window->primaryPressed();
        download->finish(kArchives);
        ASSERT_EQ(window->state(), LHUpdateWindowController::Confirm);
        window->primaryPressed();
        ASSERT_EQ(window->state(), LHUpdateWindowController::Installing);
    }

    LHUpdateWindowView* view() const { return window->view(); }

    FakeDownloader* download = nullptr;
    FakeInstaller* installer_ = nullptr;
    std::unique_ptr<LHUpdateWindowController> window;
    // Returned by the interrupted-update query; null means nothing was interrupted.
    QString interrupted;
    // Returned by the PHP-choice query; true holds the install back.
    bool coreBusy = false;
    int relaunches = 0;
    int quits = 0;
    int removals = 0;
    QStringList logged;
};

TEST_F(UpdateWindow, OnlyANonEmptyListIsOffered)
{
    // Only a non-empty QVariantList is a chain. An empty list, a single string and an invalid
    // variant all leave the controller Idle with the window hidden.
    EXPECT_FALSE(window->presentChain(QVariantList()));
    EXPECT_FALSE(window->presentChain(QVariant(QStringLiteral("9.27.0"))));
    EXPECT_FALSE(window->presentChain(QVariant()));
    EXPECT_EQ(window->state(), LHUpdateWindowController::Idle);
    EXPECT_FALSE(window->window()->isVisible());
}

// An interrupted update is restored first: the window hands over to the restore offer.
TEST_F(UpdateWindow, AnInterruptedUpdateHandsOverToTheRestoreOffer)
{
    // An interrupted update comes first: presentChain refuses the chain, posts the
    // interrupted-offer notification exactly once and stays Idle.
    interrupted = QStringLiteral("9.26.12 9.26.13");
    int offers = 0;
    QObject context;
    LHNotificationCenter::shared().addObserver(LHUpdateInterruptedOfferNotification, nullptr, &context,
                                               [&offers](const LHNotification&) { ++offers; });
    EXPECT_FALSE(window->presentChain(twoSteps()));
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(window->state(), LHUpdateWindowController::Idle);
}

TEST_F(UpdateWindow, OneStepOffersItsVersionSizeAndNotes)
{
    // With one step, the title names its to-version and sizeText of its bytes, and the body is its
    // notes unchanged. Being in Offer does not make the controller busy.
    const QVariantList chain = {step(QStringLiteral("9.26.12"), QStringLiteral("9.26.13"), QStringLiteral("Fixes."), 1500000)};
    ASSERT_TRUE(window->presentChain(chain));
    EXPECT_EQ(window->state(), LHUpdateWindowController::Offer);
    EXPECT_EQ(window->titleText(), LHLocalizedFormat(QStringLiteral("update.feature.offer.one"),
                                                     {QStringLiteral("9.26.13"), LHUpdateWindowController::sizeText(1500000)}));
    EXPECT_EQ(window->bodyText(), QStringLiteral("Fixes."));
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(view()->primaryButton()->text(), L("update.feature.install"));
    EXPECT_EQ(view()->secondaryButton()->text(), L("update.feature.notNow"));
    EXPECT_FALSE(view()->progressBar()->isVisible());
    EXPECT_FALSE(window->busy()) << "an offer alone blocks nothing";
}

TEST_F(UpdateWindow, SeveralStepsOfferTheCountTheSumAndOneParagraphEach)
{
    // With several steps, the title gets the count and the summed size, here 2 and
    // sizeText(4000000). The body has one paragraph per step: a heading line with the step's
    // to-version, then its notes, with a blank line between paragraphs.
    ASSERT_TRUE(window->presentChain(twoSteps()));
    EXPECT_EQ(window->titleText(), LHLocalizedFormat(QStringLiteral("update.feature.offer.many"),
                                                     {qulonglong(2), LHUpdateWindowController::sizeText(4000000)}));
    EXPECT_EQ(window->bodyText(), QStringLiteral("NORBA 9.26.13\nFixes.\n\nNORBA 9.27.0\nNew PHP."));
    EXPECT_EQ(view()->bodyView()->toPlainText(), window->bodyText());
}

TEST_F(UpdateWindow, NotNowGoesIdleAndHidesTheWindow)
{
    ASSERT_TRUE(window->presentChain(twoSteps()));
    window->secondaryPressed();
    EXPECT_EQ(window->state(), LHUpdateWindowController::Idle);
    EXPECT_FALSE(window->window()->isVisible());
}

TEST_F(UpdateWindow, DownloadShowsProgressAndCancelBringsTheOfferBack)
{
    // The downloader gets the chain as it was offered and an empty folder URL. While it runs, both
    // the controller's static flag and LHUpdateCheck report an operation, so automatic checks
    // wait.
    ASSERT_TRUE(window->presentChain(twoSteps()));
    window->primaryPressed();
    ASSERT_EQ(download->downloads, 1);
    EXPECT_EQ(download->lastChain.toList(), twoSteps());
    EXPECT_TRUE(download->lastFolder.isEmpty()) << "the downloader's own stack-update folder";
    EXPECT_EQ(window->state(), LHUpdateWindowController::Downloading);
    EXPECT_TRUE(LHUpdateWindowController::operationInProgress());
    EXPECT_TRUE(LHUpdateCheck::shared().operationInProgress()) << "automatic checks wait";
    EXPECT_EQ(window->detailText(), window->progressText(0, 4000000));
    EXPECT_TRUE(view()->primaryButton()->isHidden());
    EXPECT_FALSE(view()->progressBar()->isHidden());

    // 1000000 of 4000000 is 25 percent: the bar shows 25, and the detail formats both sizes and
    // the whole-number percent.
    download->progress(1000000, 4000000);
    EXPECT_DOUBLE_EQ(window->progressPercent(), 25.0);
    EXPECT_EQ(view()->progressBar()->value(), 25);
    EXPECT_EQ(window->detailText(), LHLocalizedFormat(QStringLiteral("update.feature.progress"),
                                                      {LHUpdateWindowController::sizeText(1000000),
                                                       LHUpdateWindowController::sizeText(4000000), qlonglong(25)}));

    // Cancel calls the downloader once, disables the cancel button and fixes the detail to the
    // cancelling text, even while later progress arrives.
    window->secondaryPressed();
    EXPECT_EQ(download->cancels, 1);
    EXPECT_TRUE(window->cancelling());
    EXPECT_FALSE(view()->secondaryButton()->isEnabled());
    EXPECT_EQ(window->detailText(), L("update.feature.cancelling"));
    download->progress(2000000, 4000000);
    EXPECT_EQ(window->detailText(), L("update.feature.cancelling")) << "progress keeps the cancelling text";
    window->secondaryPressed();
    EXPECT_EQ(download->cancels, 1) << "one cancel is enough";

    // The completion that follows the cancel, here code 5 from the downloader's domain, brings the
    // offer back instead of a result, and clears both busy flags.
    download->finish({}, LHError {LHUpdateDownloaderErrorDomain, 5, QStringLiteral("Cancelled.")});
    EXPECT_EQ(window->state(), LHUpdateWindowController::Offer);
    EXPECT_FALSE(LHUpdateWindowController::operationInProgress());
    EXPECT_FALSE(LHUpdateCheck::shared().operationInProgress());
    EXPECT_TRUE(view()->secondaryButton()->isEnabled());
}

TEST_F(UpdateWindow, ACorePackageOperationHoldsTheInstallBackUntilItEnds)
{
    ASSERT_TRUE(window->presentChain(twoSteps()));
    // While the core-busy query returns true, Install starts no download and leaves the coreBusy
    // text in the detail. Each core-operation notification asks again: the text stays while the
    // query is still true and is cleared once it turns false.
    coreBusy = true;
    window->primaryPressed();
    EXPECT_EQ(download->downloads, 0);
    EXPECT_EQ(window->state(), LHUpdateWindowController::Offer);
    EXPECT_EQ(window->detailText(), L("update.feature.coreBusy"));
    EXPECT_EQ(view()->detailLabel()->text(), L("update.feature.coreBusy"));

    LHNotificationCenter::shared().post(LHCoreOperationDidChangeNotification, nullptr);
    EXPECT_EQ(window->detailText(), L("update.feature.coreBusy")) << "still blocked";
    coreBusy = false;
    LHNotificationCenter::shared().post(LHCoreOperationDidChangeNotification, nullptr);
    EXPECT_EQ(window->detailText(), QString());
    window->primaryPressed();
    EXPECT_EQ(download->downloads, 1);
}

// One download failure: the error domain and code to send, or noError to send no error at all,
// then the expected title and detail keys and whether a retry is offered.
struct DownloadFailure {
    const char* name;
    QString domain;
    long code;
    bool noError;
    const char* title;
    const char* detail;
    bool retry;
};

class DownloadFailures : public UpdateWindow, public ::testing::WithParamInterface<DownloadFailure> {};

TEST_P(DownloadFailures, EndInAResultThatNeedsNoAcknowledgement)
{
    // Every download failure ends in a Result that is neither unacknowledged nor busy, so a new
    // chain simply replaces it with a fresh offer.
    const DownloadFailure& c = GetParam();
    ASSERT_TRUE(window->presentChain(twoSteps()));
    window->primaryPressed();
    if (c.noError)
        download->finish({});
    else
        download->finish({}, LHError {c.domain, c.code, QStringLiteral("The server said no.")});
    EXPECT_EQ(window->state(), LHUpdateWindowController::Result);
    EXPECT_EQ(window->titleText(), L(c.title));
    EXPECT_EQ(window->detailText(), L(c.detail));
    EXPECT_EQ(window->offerRetry(), c.retry);
    EXPECT_FALSE(window->resultUnacknowledged());
    EXPECT_FALSE(window->busy());
    // The error's own text appears through the details format; with no error the body is empty.
    EXPECT_EQ(window->bodyText(), c.noError ? QString()
                                            : LHLocalizedFormat(QStringLiteral("update.feature.details"),
                                                                {QStringLiteral("The server said no.")}));
    // primaryTitle and secondaryTitle return keys, not localized text: Try Again plus Close when a
    // retry is offered, otherwise Close alone.
    EXPECT_EQ(window->primaryTitle(), QString::fromLatin1(c.retry ? "update.feature.tryAgain" : "btn.close"));
    EXPECT_EQ(window->secondaryTitle(), c.retry ? QStringLiteral("btn.close") : QString());

    // Not acknowledged: a new chain replaces the failure with a fresh offer.
    EXPECT_TRUE(window->presentChain(twoSteps()));
    EXPECT_EQ(window->state(), LHUpdateWindowController::Offer);
}

// Size (2) and chain (7) failures give no retry, while checksum (3) and signature (4) do. Disk (6)
// gets its own title and no retry. Network (1), any code from another domain and a missing error
// are plain download failures that can be retried.
INSTANTIATE_TEST_SUITE_P(
    UpdateWindow, DownloadFailures,
    ::testing::Values(
        DownloadFailure {"size", LHUpdateDownloaderErrorDomain, 2, false, "update.feature.verify.failed", "update.feature.verify.size", false},
        DownloadFailure {"checksum", LHUpdateDownloaderErrorDomain, 3, false, "update.feature.verify.failed", "update.feature.verify.hash", true},
        DownloadFailure {"signature", LHUpdateDownloaderErrorDomain, 4, false, "update.feature.verify.failed", "update.feature.verify.signature", true},
        DownloadFailure {"chain", LHUpdateDownloaderErrorDomain, 7, false, "update.feature.verify.failed", "update.feature.verify.chain", false},
        DownloadFailure {"disk", LHUpdateDownloaderErrorDomain, 6, false, "update.feature.space", "update.feature.download.untouched", false},
        DownloadFailure {"network", LHUpdateDownloaderErrorDomain, 1, false, "update.feature.download.failed", "update.feature.download.untouched", true},
        DownloadFailure {"otherDomain", QStringLiteral("NSURLErrorDomain"), 5, false, "update.feature.download.failed", "update.feature.download.untouched", true},
        DownloadFailure {"nothingAtAll", QString(), 0, true, "update.feature.download.failed", "update.feature.download.untouched", true}),
    LHCaseName());

// Trying again starts a new download; the old one's late callbacks are ignored.
TEST_F(UpdateWindow, TryAgainStartsAFreshDownload)
{
    // Each download gets a larger operation number. The first download's progress callback, fired
    // after the retry has started, is ignored, so the percent stays 0.
    ASSERT_TRUE(window->presentChain(twoSteps()));
    window->primaryPressed();
    const LHDownloadProgress oldProgress = download->heldProgress();
    const quint64 first = window->operation();
    download->finish({}, LHError {LHUpdateDownloaderErrorDomain, 3, QStringLiteral("Checksum mismatch.")});
    window->primaryPressed();
    EXPECT_EQ(download->downloads, 2);
    EXPECT_EQ(window->state(), LHUpdateWindowController::Downloading);
    EXPECT_GT(window->operation(), first);
    oldProgress(3000000, 4000000);
    EXPECT_DOUBLE_EQ(window->progressPercent(), 0.0);
}

TEST_F(UpdateWindow, DecliningAfterTheDownloadRemovesTheArchives)
{
    ASSERT_TRUE(window->presentChain(twoSteps()));
    window->primaryPressed();
    // Confirm counts as busy. Declining there removes the downloaded files once, goes back to
    // Offer and forgets the archives.
    download->finish(kArchives);
    EXPECT_EQ(window->state(), LHUpdateWindowController::Confirm);
    EXPECT_EQ(window->archives(), kArchives);
    EXPECT_EQ(window->titleText(), L("update.feature.confirm.title"));
    EXPECT_TRUE(window->busy());
    window->secondaryPressed();
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(window->state(), LHUpdateWindowController::Offer);
    EXPECT_TRUE(window->archives().isEmpty());

    // Closing the window while it waits for confirmation does the same, and goes idle.
    window->primaryPressed();
    download->finish(kArchives);
    window->window()->close();
    EXPECT_EQ(removals, 2);
    EXPECT_EQ(window->state(), LHUpdateWindowController::Idle);
    EXPECT_FALSE(LHUpdateWindowController::operationInProgress());
}

// The install starts on the password phase, hides both buttons and sets the bar maximum to 0,
// which Qt draws as a busy bar. Each known phase word shows update.feature.phase.<word>; any other
// word keeps the previous text. A phase arriving after the outcome changes nothing.
TEST_F(UpdateWindow, InstallingShowsTheEnginePhasesOnly)
{
    reachInstalling();
    EXPECT_EQ(installer_->lastArchives, kArchives);
    EXPECT_TRUE(LHUpdateWindowController::installInProgress());
    EXPECT_EQ(window->detailText(), L("update.feature.phase.password"));
    EXPECT_TRUE(view()->primaryButton()->isHidden());
    EXPECT_TRUE(view()->secondaryButton()->isHidden());
    EXPECT_EQ(view()->progressBar()->maximum(), 0) << "indeterminate";
    for (const char* word : {"verify", "backup", "apply", "restart", "done", "rollback"}) {
        installer_->phase(QString::fromLatin1(word));
        EXPECT_EQ(window->detailText(), LHLocalized(QStringLiteral("update.feature.phase.") + QString::fromLatin1(word)));
    }
    installer_->phase(QStringLiteral("dance"));
    EXPECT_EQ(window->detailText(), L("update.feature.phase.rollback")) << "a word without a text is ignored";

    const LHInstallPhase late = installer_->heldPhase();
    installer_->finish(3, QStringLiteral("The update was refused before anything was changed."));
    const QString result = window->detailText();
    late(QStringLiteral("apply"));
    EXPECT_EQ(window->detailText(), result) << "a phase after the outcome is stale";
}

// One install outcome: the number and message from the installer, the version it reports, whether
// a quit was asked first, and the expected texts, flags, automatic action and button keys. A null
// button key means that button is hidden.
struct InstallCase {
    const char* name;
    int outcome;
    const char* message;
    const char* applied;  // null: nothing installed
    bool quitAsked;
    QString title;
    QString detail;
    bool restartRequired;
    bool offerRestart;
    enum { None, Relaunch, Quit } automatic;
    const char* primary;
    const char* secondary;
};

// Short form for a localized format with arguments.
QString F(const char* key, const QVariantList& args)
{
    return LHLocalizedFormat(QString::fromLatin1(key), args);
}

const QString kNotes = QStringLiteral("A file you had changed was replaced.");
// kPutBack and kRefused are the exact messages for which the table expects no detail line. Any
// other wording under the same outcome adds the restored or refused detail.
const QString kPutBack = QStringLiteral("The update failed and everything was put back as it was.");
const QString kRefused = QStringLiteral("The update was refused before anything was changed.");

class InstallOutcomes : public UpdateWindow, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallOutcomes, DecideTheResultAndWhatHappensByItself)
{
    const InstallCase& c = GetParam();
    // A quit requested before finish is what turns a result that needs a restart into an automatic
    // relaunch.
    reachInstalling();
    if (c.quitAsked)
        LHUpdateWindowController::quitWhenInstallFinishes();
    const QString message = QString::fromUtf8(c.message);
    installer_->finish(c.outcome, message, c.applied ? QString::fromLatin1(c.applied) : QString());

    // Every outcome ends in a Result that must be acknowledged, ends the install and consumes any
    // quit request. The message becomes the body as it is.
    EXPECT_EQ(window->state(), LHUpdateWindowController::Result);
    EXPECT_TRUE(window->resultUnacknowledged());
    EXPECT_FALSE(LHUpdateWindowController::installInProgress());
    EXPECT_FALSE(LHUpdateWindowController::quitRequested()) << "the request is consumed";
    EXPECT_EQ(window->titleText(), c.title);
    EXPECT_EQ(window->bodyText(), message);
    EXPECT_EQ(window->detailText(), c.detail);
    EXPECT_EQ(window->restartRequired(), c.restartRequired);
    EXPECT_EQ(window->offerRestart(), c.offerRestart);
    EXPECT_EQ(window->relaunchPending(), c.automatic == InstallCase::Relaunch);
    EXPECT_EQ(window->primaryTitle(), c.primary ? QString::fromLatin1(c.primary) : QString());
    EXPECT_EQ(window->secondaryTitle(), c.secondary ? QString::fromLatin1(c.secondary) : QString());
    EXPECT_EQ(view()->primaryButton()->isHidden(), c.primary == nullptr);
    EXPECT_EQ(view()->secondaryButton()->isHidden(), c.secondary == nullptr);
    EXPECT_TRUE(window->window()->isVisible());

    // Without an automatic action, nothing happens within 300 ms. Otherwise exactly one relaunch
    // or quit follows, and the last diagnostic line records the title, message and detail.
    if (c.automatic == InstallCase::None) {
        EXPECT_FALSE(waitUntil([&] { return relaunches + quits > 0; }, 300));
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return relaunches + quits > 0; }));
    EXPECT_EQ(relaunches, c.automatic == InstallCase::Relaunch ? 1 : 0);
    EXPECT_EQ(quits, c.automatic == InstallCase::Quit ? 1 : 0);
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged.last(), LHFormat(QStringLiteral("NORBA: esito dell'aggiornamento: %@ | %@ | %@"), {c.title, message, c.detail}));
    EXPECT_FALSE(window->relaunchPending());
}

// Outcome 0 with no message relaunches at once, and takes 9.27.0 from the last step when no
// version is reported. Outcome 0 with notes needs a restart and shows Restart Now, unless a quit
// was asked, in which case it relaunches. Outcome 1 with a version is partial and names the next
// step through versionAfter("9.26.13") = 9.27.0. Outcomes 1 and 3 without a version show Close
// only, and quit if asked. Outcome 2 offers a restart only when a version was applied, and drops a
// quit. Any other number, such as 9, reads like outcome 2.
INSTANTIATE_TEST_SUITE_P(
    UpdateWindow, InstallOutcomes,
    ::testing::Values(
        InstallCase {"updated", 0, "", "9.27.0", false, F("update.feature.result.updated", {QStringLiteral("9.27.0")}),
                     L("update.feature.result.relaunch"), false, false, InstallCase::Relaunch, nullptr, nullptr},
        InstallCase {"updatedNoVersionUsesTheLastStep", 0, "", nullptr, false,
                     F("update.feature.result.updated", {QStringLiteral("9.27.0")}), L("update.feature.result.relaunch"),
                     false, false, InstallCase::Relaunch, nullptr, nullptr},
        InstallCase {"updatedWithNotes", 0, "A file you had changed was replaced.", "9.27.0", false,
                     F("update.feature.result.updated", {QStringLiteral("9.27.0")}), L("update.feature.result.restartNeeded"),
                     true, true, InstallCase::None, "update.feature.restartNow", nullptr},
        InstallCase {"updatedWithNotesQuitAsked", 0, "A file you had changed was replaced.", "9.27.0", true,
                     F("update.feature.result.updated", {QStringLiteral("9.27.0")}), L("update.feature.result.restartNeeded"),
                     true, true, InstallCase::Relaunch, nullptr, nullptr},
        InstallCase {"partial", 1, "Updated to 9.26.13; the update to 9.27.0 failed and was undone: x", "9.26.13", false,
                     F("update.feature.result.partial", {QStringLiteral("9.26.13"), QStringLiteral("9.27.0")}),
                     F("update.feature.result.partial.restart", {QStringLiteral("9.26.13")}), true, true,
                     InstallCase::None, "update.feature.restartNow", nullptr},
        InstallCase {"partialQuitAsked", 1, "Updated to 9.26.13; the update to 9.27.0 failed and was undone: x", "9.26.13", true,
                     F("update.feature.result.partial", {QStringLiteral("9.26.13"), QStringLiteral("9.27.0")}),
                     F("update.feature.result.partial.restart", {QStringLiteral("9.26.13")}), true, true,
                     InstallCase::Relaunch, nullptr, nullptr},
        InstallCase {"putBack", 1, "The update failed and everything was put back as it was.", nullptr, false,
                     L("update.feature.result.notUpdated"), QString(), false, false, InstallCase::None, "btn.close", nullptr},
        InstallCase {"undoneOtherWords", 1, "Disk full.", nullptr, false, L("update.feature.result.notUpdated"),
                     L("update.feature.result.restored"), false, false, InstallCase::None, "btn.close", nullptr},
        InstallCase {"undoneQuitAsked", 1, "Disk full.", nullptr, true, L("update.feature.result.notUpdated"),
                     L("update.feature.result.restored"), false, false, InstallCase::Quit, "btn.close", nullptr},
        InstallCase {"refused", 3, "The update was refused before anything was changed.", nullptr, false,
                     L("update.feature.result.notUpdated"), QString(), false, false, InstallCase::None, "btn.close", nullptr},
        InstallCase {"refusedOtherWords", 3, "Another update operation is in progress.", nullptr, false,
                     L("update.feature.result.notUpdated"), L("update.feature.result.refused"), false, false,
                     InstallCase::None, "btn.close", nullptr},
        InstallCase {"refusedQuitAsked", 3, "The update was refused before anything was changed.", nullptr, true,
                     L("update.feature.result.notUpdated"), QString(), false, false, InstallCase::Quit, "btn.close", nullptr},
        InstallCase {"attentionAfterAnUpdate", 2, "Disk full.", "9.26.13", false, L("update.feature.result.attention"),
                     L("update.feature.result.attention.restart"), false, true, InstallCase::None,
                     "update.feature.restartNow", "btn.close"},
        InstallCase {"attentionQuitDropped", 2, "Disk full.", nullptr, true, L("update.feature.result.attention"),
                     L("update.feature.result.attention.detail"), false, false, InstallCase::None, "btn.close", nullptr},
        InstallCase {"unknownOutcome", 9, "Disk full.", nullptr, false, L("update.feature.result.attention"),
                     L("update.feature.result.attention.detail"), false, false, InstallCase::None, "btn.close", nullptr}),
    LHCaseName());

TEST_F(UpdateWindow, ACancelledPasswordDialogReturnsToTheOfferAndDropsAQuit)
{
    // Outcome 4 returns to the offer rather than a result. It clears the quit request and the busy
    // flag, and nothing automatic runs within 200 ms.
    reachInstalling();
    LHUpdateWindowController::quitWhenInstallFinishes();
    EXPECT_TRUE(LHUpdateWindowController::quitRequested());
    installer_->finish(4, QString());
    EXPECT_EQ(window->state(), LHUpdateWindowController::Offer);
    EXPECT_FALSE(LHUpdateWindowController::quitRequested());
    EXPECT_FALSE(LHUpdateWindowController::operationInProgress());
    EXPECT_FALSE(waitUntil([&] { return relaunches + quits > 0; }, 200));
}

// A quit asked outside an install is not remembered: nothing would ever consume it.
TEST_F(UpdateWindow, AQuitIsRememberedOnlyDuringAnInstall)
{
    // Before the install starts, quitWhenInstallFinishes is ignored and installingWindow is null.
    // Only from Installing on is the request kept and the window reported; a finished install
    // clears the window again.
    LHUpdateWindowController::quitWhenInstallFinishes();
    EXPECT_FALSE(LHUpdateWindowController::quitRequested());
    ASSERT_TRUE(window->presentChain(twoSteps()));
    window->primaryPressed();
    LHUpdateWindowController::quitWhenInstallFinishes();
    EXPECT_FALSE(LHUpdateWindowController::quitRequested()) << "downloading is not installing";
    EXPECT_EQ(LHUpdateWindowController::installingWindow(), nullptr);
    download->finish(kArchives);
    window->primaryPressed();
    EXPECT_EQ(LHUpdateWindowController::installingWindow(), window->window());
    LHUpdateWindowController::quitWhenInstallFinishes();
    EXPECT_TRUE(LHUpdateWindowController::quitRequested());
    installer_->finish(0, QString(), QStringLiteral("9.27.0"));
    EXPECT_EQ(LHUpdateWindowController::installingWindow(), nullptr);
}

// Closing the window never stops a download or an install; their results bring the window back.
TEST_F(UpdateWindow, ClosingDuringWorkLetsItGoOn)
{
    // Closing never cancels: the download goes on and its result shows the window again. The same
    // holds for an install and its result.
    ASSERT_TRUE(window->presentChain(twoSteps()));
    window->primaryPressed();
    window->window()->close();
    EXPECT_EQ(window->state(), LHUpdateWindowController::Downloading);
    EXPECT_EQ(download->cancels, 0);
    download->finish(kArchives);
    EXPECT_TRUE(window->window()->isVisible());
    window->primaryPressed();
    window->window()->close();
    EXPECT_EQ(window->state(), LHUpdateWindowController::Installing);
    EXPECT_TRUE(LHUpdateWindowController::installInProgress());
    installer_->finish(3, kRefused);
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(window->state(), LHUpdateWindowController::Result);
}

// A result that needs a restart stays: closing the window, the close action and a new offer leave
// it, and only the restart button acts.
TEST_F(UpdateWindow, AResultThatNeedsARestartCannotBeDismissed)
{
    // A result that needs a restart keeps operationInProgress true. Closing the window, the
    // secondary button and a new chain all leave it in Result, and presentChain returns false.
    // Only the primary button relaunches, after logging the outcome.
    reachInstalling();
    installer_->finish(0, kNotes, QStringLiteral("9.27.0"));
    ASSERT_TRUE(window->restartRequired());
    EXPECT_TRUE(LHUpdateWindowController::operationInProgress());
    window->window()->close();
    EXPECT_EQ(window->state(), LHUpdateWindowController::Result);
    window->secondaryPressed();
    EXPECT_EQ(window->state(), LHUpdateWindowController::Result);
    EXPECT_FALSE(window->presentChain(twoSteps()));
    EXPECT_TRUE(window->window()->isVisible()) << "brought forward instead";
    EXPECT_EQ(relaunches, 0);
    window->primaryPressed();
    EXPECT_EQ(relaunches, 1);
    EXPECT_TRUE(logged.last().startsWith(QStringLiteral("NORBA: esito dell'aggiornamento: ")));
}

// An acknowledged result is closed by its button or the window; a new chain waits until then.
TEST_F(UpdateWindow, AnInstallResultIsAcknowledgedBeforeANewOffer)
{
    // A refused result is not busy, yet it blocks a new chain until it is closed. Closing the
    // window, or the Close button, goes Idle and lets the next chain in.
    reachInstalling();
    installer_->finish(3, kRefused);
    EXPECT_FALSE(window->busy());
    EXPECT_FALSE(window->presentChain(twoSteps()));
    EXPECT_EQ(window->state(), LHUpdateWindowController::Result);
    window->window()->close();
    EXPECT_EQ(window->state(), LHUpdateWindowController::Idle);
    EXPECT_TRUE(window->presentChain(twoSteps()));

    reachInstalling();
    installer_->finish(1, kPutBack);
    window->primaryPressed();  // close
    EXPECT_EQ(window->state(), LHUpdateWindowController::Idle);
    EXPECT_FALSE(window->window()->isVisible());
}

// Every change of the busy value is announced once, with the window as the sender.
// ---- keys ----------------------------------------------------------------------------------

// Every state that shows a button, and the key pressed in the active window.
enum class Reached { Offer, Downloading, Confirm, RetryResult, CloseResult, RestartOnlyResult, RestartOrCloseResult };

// One key press: the state expected afterwards and the calls expected from the fakes and the
// fixture callbacks.
struct KeyCase {
    const char* name;
    Reached reached;
    Qt::Key key;
    int state;  // afterwards
    int downloads;
    int cancels;
    int installs;
    int removals;
    int relaunches;
};

// gtest prints the case name in failure messages instead of the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateWindowKeys : public UpdateWindow, public ::testing::WithParamInterface<KeyCase> {
protected:
    // Reaches each state that shows a button, with the same calls the tests above use. The retry
    // result uses checksum code 3, which offers a retry. The close-only result uses refusal 3,
    // restart-only uses outcome 0 with notes, and restart-or-close uses outcome 2 with a version
    // applied.
    void reach(Reached reached)
    {
        switch (reached) {
        case Reached::Offer:
            ASSERT_TRUE(window->presentChain(twoSteps()));
            break;
        case Reached::Downloading:
        case Reached::RetryResult:
            ASSERT_TRUE(window->presentChain(twoSteps()));
            window->primaryPressed();
            if (reached == Reached::RetryResult)
                download->finish({}, LHError {LHUpdateDownloaderErrorDomain, 3, QStringLiteral("Checksum mismatch.")});
            break;
        case Reached::Confirm:
            ASSERT_TRUE(window->presentChain(twoSteps()));
            window->primaryPressed();
            download->finish(kArchives);
            break;
        case Reached::CloseResult:
            reachInstalling();
            installer_->finish(3, kRefused);
            break;
        case Reached::RestartOnlyResult:
            reachInstalling();
            installer_->finish(0, kNotes, QStringLiteral("9.27.0"));
            break;
        case Reached::RestartOrCloseResult:
            reachInstalling();
            installer_->finish(2, QStringLiteral("Disk full."), QStringLiteral("9.26.13"));
            break;
        }
    }
};

TEST_P(UpdateWindowKeys, ReturnAndEscapePressTheVisibleButtons)
{
    const KeyCase& c = GetParam();
    reach(c.reached);
    QWidget* shown = window->window();
    ASSERT_TRUE(shown->isVisible());
    // Key events go to the active window, so the test waits until this one is active before
    // pressing anything.
    shown->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    // Downloads and installs are compared as differences, because reaching a state may already
    // have called them. Cancels, removals and relaunches are still zero at that point, so their
    // totals are compared directly.
    const int downloadsBefore = download->downloads;
    const int installsBefore = installer_->installs;

    QTest::keyClick(shown, c.key);

    EXPECT_EQ(window->state(), c.state);
    EXPECT_EQ(download->downloads - downloadsBefore, c.downloads);
    EXPECT_EQ(download->cancels, c.cancels);
    EXPECT_EQ(installer_->installs - installsBefore, c.installs);
    EXPECT_EQ(removals, c.removals);
    EXPECT_EQ(relaunches, c.relaunches);
}

using S = LHUpdateWindowController::State;

// Return and Enter press the primary button and Escape the secondary one, but only when that
// button is shown. Escape does nothing on a close-only or restart-only result, and Return does
// nothing while downloading, where the primary button is hidden.
INSTANTIATE_TEST_SUITE_P(
    UpdateWindow, UpdateWindowKeys,
    ::testing::Values(
        KeyCase {"offerReturnInstalls", Reached::Offer, Qt::Key_Return, S::Downloading, 1, 0, 0, 0, 0},
        KeyCase {"offerEnterInstalls", Reached::Offer, Qt::Key_Enter, S::Downloading, 1, 0, 0, 0, 0},
        KeyCase {"offerEscapeDeclines", Reached::Offer, Qt::Key_Escape, S::Idle, 0, 0, 0, 0, 0},
        KeyCase {"downloadingReturnDoesNothing", Reached::Downloading, Qt::Key_Return, S::Downloading, 0, 0, 0, 0, 0},
        KeyCase {"downloadingEscapeCancels", Reached::Downloading, Qt::Key_Escape, S::Downloading, 0, 1, 0, 0, 0},
        KeyCase {"confirmReturnContinues", Reached::Confirm, Qt::Key_Return, S::Installing, 0, 0, 1, 0, 0},
        KeyCase {"confirmEscapeCancels", Reached::Confirm, Qt::Key_Escape, S::Offer, 0, 0, 0, 1, 0},
        KeyCase {"retryReturnTriesAgain", Reached::RetryResult, Qt::Key_Return, S::Downloading, 1, 0, 0, 0, 0},
        KeyCase {"retryEscapeCloses", Reached::RetryResult, Qt::Key_Escape, S::Idle, 0, 0, 0, 0, 0},
        KeyCase {"resultReturnCloses", Reached::CloseResult, Qt::Key_Return, S::Idle, 0, 0, 0, 0, 0},
        KeyCase {"resultEscapeDoesNothing", Reached::CloseResult, Qt::Key_Escape, S::Result, 0, 0, 0, 0, 0},
        KeyCase {"restartOnlyReturnRestarts", Reached::RestartOnlyResult, Qt::Key_Return, S::Result, 0, 0, 0, 0, 1},
        KeyCase {"restartOnlyEscapeDoesNothing", Reached::RestartOnlyResult, Qt::Key_Escape, S::Result, 0, 0, 0, 0, 0},
        KeyCase {"restartOrCloseReturnRestarts", Reached::RestartOrCloseResult, Qt::Key_Return, S::Result, 0, 0, 0, 0, 1},
        KeyCase {"restartOrCloseEscapeCloses", Reached::RestartOrCloseResult, Qt::Key_Escape, S::Idle, 0, 0, 0, 0, 0}),
    LHCaseName());

// A second Escape during a download changes nothing: the cancel button is disabled while cancelling.
TEST_F(UpdateWindow, EscapeCancelsADownloadOnce)
{
    ASSERT_TRUE(window->presentChain(twoSteps()));
    window->primaryPressed();
    QWidget* shown = window->window();
    shown->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    QTest::keyClick(shown, Qt::Key_Escape);
    QTest::keyClick(shown, Qt::Key_Escape);
    EXPECT_EQ(download->cancels, 1);
    EXPECT_TRUE(window->cancelling());
}

TEST_F(UpdateWindow, BusyChangesAreAnnounced)
{
    // Presenting an offer posts nothing, and progress posts nothing either. Downloading,
    // confirming and installing form a single change, and the result is the second.
    QList<const void*> senders;
    QObject context;
    LHNotificationCenter::shared().addObserver(LHUpdateOperationDidChangeNotification, nullptr, &context,
                                               [&senders](const LHNotification& note) { senders << note.object; });
    ASSERT_TRUE(window->presentChain(twoSteps()));
    EXPECT_TRUE(senders.isEmpty());
    window->primaryPressed();
    download->progress(1, 2);
    download->finish(kArchives);
    window->primaryPressed();
    EXPECT_EQ(senders.size(), 1) << "downloading, confirming and installing are one busy stretch";
    installer_->finish(3, kRefused);
    EXPECT_EQ(senders.size(), 2);
    EXPECT_EQ(senders.last(), static_cast<const void*>(window.get()));
}

TEST_F(UpdateWindow, ADestroyedWindowLeavesTheCounters)
{
    // The busy counters are static and shared by every controller. A controller destroyed while
    // installing gives its share back.
    reachInstalling();
    EXPECT_TRUE(LHUpdateWindowController::operationInProgress());
    EXPECT_TRUE(LHUpdateWindowController::installInProgress());
    window.reset();
    EXPECT_FALSE(LHUpdateWindowController::operationInProgress());
    EXPECT_FALSE(LHUpdateWindowController::installInProgress());
}

TEST_F(UpdateWindow, TheVersionAfterAnInstalledOne)
{
    // versionAfter returns the to-version of the step starting at the given version. A version no
    // step starts from gives the last step's to-version.
    ASSERT_TRUE(window->presentChain(twoSteps()));
    EXPECT_EQ(window->versionAfter(QStringLiteral("9.26.12")), QStringLiteral("9.26.13"));
    EXPECT_EQ(window->versionAfter(QStringLiteral("9.26.13")), QStringLiteral("9.27.0"));
    EXPECT_EQ(window->versionAfter(QStringLiteral("1.0")), QStringLiteral("9.27.0"));
}

}  // namespace

namespace {

// The command object asks the update windows: its manual check is off while one is busy, which
// disables the menus' check-for-updates items.
TEST_F(UpdateWindow, TheCommandObjectAsksTheUpdateWindows)
{
    // After the update window is connected to the command object, the check item is enabled while
    // idle, disabled during the install, and enabled again once a refused result no longer makes
    // the controller busy.
    LHConnectUpdateWindow();
    EXPECT_TRUE(LHActions::shared().validateCheckForUpdates());
    reachInstalling();
    EXPECT_FALSE(LHActions::shared().validateCheckForUpdates());
    installer_->finish(3, kRefused);
    EXPECT_TRUE(LHActions::shared().validateCheckForUpdates());
}

}  // namespace

namespace {

// The window takes the colours of a new appearance at once.
TEST_F(UpdateWindow, AThemeChangeRecoloursTheWindow)
{
    ASSERT_TRUE(window->presentChain(twoSteps()));
    // For each of the two preferences, the palettes already match LHTheme right after
    // setPreference, with no event processed in between.
    for (qint64 preference : {1, 2}) {
        LHTheme::setPreference(preference);
        EXPECT_EQ(view()->palette().color(QPalette::Window), LHTheme::bg());
        EXPECT_EQ(view()->titleLabel()->palette().color(QPalette::WindowText), LHTheme::text());
        EXPECT_EQ(view()->detailLabel()->palette().color(QPalette::WindowText), LHTheme::textMuted());
    }
}

// Right to left, the buttons change sides: the primary one moves to the left edge, the secondary
// one beside it; the full-width views stay where they are.
TEST(LHUpdateWindowViewTest, ButtonsFollowTheInterfaceDirection)
{
    // Left to right, in a 500-point-wide view the primary button ends 24 points from the right
    // edge (346 + 130 = 476), and the secondary one sits 8 points before it (208 + 130 = 338).
    LHUpdateWindowView leftToRight;
    EXPECT_EQ(leftToRight.primaryButton()->geometry(), QRect(346, 294, 130, 32));
    EXPECT_EQ(leftToRight.secondaryButton()->geometry(), QRect(208, 294, 130, 32));
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    LHUpdateWindowView rightToLeft;
    // Right to left, the primary button starts at the 24-point margin and the secondary one at 24
    // + 130 + 8 = 162. The title keeps 24..475. These values are read before the direction is
    // reset, because the view lays itself out again on that change.
    const QRect primary = rightToLeft.primaryButton()->geometry();
    const QRect secondary = rightToLeft.secondaryButton()->geometry();
    const QRect title = rightToLeft.titleLabel()->geometry();
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(primary, QRect(24, 294, 130, 32));
    EXPECT_EQ(secondary, QRect(162, 294, 130, 32));
    EXPECT_EQ(title, QRect(24, 16, 452, 40));
    // A change of direction while the window exists lays it out again.
    EXPECT_EQ(rightToLeft.primaryButton()->geometry(), QRect(346, 294, 130, 32));
}

// One interface language, and its direction, for the length of a test.
class InterfaceLanguage {
public:
    // Sets the language and the matching layout direction. The destructor restores the default
    // language and left to right, and copying is deleted so that restore runs once per test.
    explicit InterfaceLanguage(const char* code)
    {
        LHSetInterfaceLanguageForTesting(QString::fromLatin1(code));
        QGuiApplication::setLayoutDirection(LHInterfaceIsRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    }
    ~InterfaceLanguage()
    {
        LHSetInterfaceLanguageForTesting(QString());
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }
    InterfaceLanguage(const InterfaceLanguage&) = delete;
    InterfaceLanguage& operator=(const InterfaceLanguage&) = delete;
};

// The attention-after-update result, with both buttons, the longest restart title and a two-part
// detail.
LHUpdateWindowContent restartResult()
{
    LHUpdateWindowContent content;
    content.title = L("update.feature.result.attention");
    content.body = QStringLiteral("Disk full.");
    content.detail = L("update.feature.result.attention.restart");
    content.primaryTitle = QStringLiteral("update.feature.restartNow");
    content.secondaryTitle = QStringLiteral("btn.close");
    return content;
}

// The restart title needs more than the designed 130 points in several languages: the button grows
// towards the leading side, its neighbour moves along, and the detail is as tall as its lines.
TEST(LHUpdateWindowViewTest, ButtonsAndDetailTakeTheRoomTheirTextsNeed)
{
    // For every language, each button fits its text plus two frame widths and is at least 130
    // wide. The buttons do not overlap, the primary keeps the 24-point margin on its side with a
    // gap of at least 8 to its neighbour, the detail is tall enough for its wrapped lines and sits
    // above the buttons, and the height stays kHeight.
    for (const char* code : {"en", "pl", "ru", "tr", "ur"}) {
        InterfaceLanguage language(code);
        LHUpdateWindowView view;
        view.render(restartResult());
        const QRect primary = view.primaryButton()->geometry();
        const QRect secondary = view.secondaryButton()->geometry();
        const bool rightToLeft = LHInterfaceIsRightToLeft();
        for (const QPushButton* button : {view.primaryButton(), view.secondaryButton()}) {
            // The title inside the button's frame.
            const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            const int needed = button->fontMetrics().horizontalAdvance(button->text()) + 2 * frame;
            EXPECT_LE(needed, button->width()) << code << " " << button->text().toStdString();
            EXPECT_GE(button->width(), 130) << code;
        }
        EXPECT_FALSE(primary.intersects(secondary)) << code;
        // QRect::right() is left + width - 1, so 500 - 1 - 475 gives the 24-point margin in the
        // left-to-right case.
        EXPECT_EQ(rightToLeft ? primary.left() : view.width() - 1 - primary.right(), 24) << code;
        EXPECT_GE(rightToLeft ? secondary.left() - primary.right() - 1 : primary.left() - secondary.right() - 1, 8)
            << code;
        const QLabel* detail = view.detailLabel();
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << code;
        EXPECT_LE(detail->geometry().bottom(), primary.top()) << code;
        EXPECT_EQ(view.height(), LHUpdateWindowView::kHeight) << code;
    }
}

// Short texts keep the designed frames; a detail too long for them pushes the progress bar and the
// body's bottom up, and grows the window only when the body would be left under a few lines.
TEST(LHUpdateWindowViewTest, ALongDetailTakesRoomFromTheBodyFirst)
{
    LHUpdateWindowView view;
    LHUpdateWindowContent content = restartResult();
    view.render(content);
    // Default frames: the body covers 64..219, the detail 254..285, and the buttons start at 294.
    EXPECT_EQ(view.bodyView()->geometry(), QRect(24, 64, 452, 156));
    EXPECT_EQ(view.detailLabel()->geometry(), QRect(24, 254, 452, 32));

    // With four copies the detail grows upward. The window keeps kHeight, and the body's bottom
    // moves so the 34-point stack between them stays, as in the default frames: 219 + 1 + 34 =
    // 254.
    content.detail = QStringList(4, content.detail).join(QLatin1Char(' '));
    view.render(content);
    const QRect detail = view.detailLabel()->geometry();
    EXPECT_GT(detail.height(), 32);
    EXPECT_GE(detail.height(), view.detailLabel()->heightForWidth(452));
    EXPECT_EQ(view.height(), LHUpdateWindowView::kHeight);
    EXPECT_EQ(view.bodyView()->geometry().bottom() + 1 + 10 + 20 + 4, detail.top());

    // With thirty copies the body would drop below 60, so the window grows instead, and the
    // buttons stay 14 points above its bottom edge.
    content.detail = QStringList(30, content.detail).join(QLatin1Char(' '));
    view.render(content);
    EXPECT_GT(view.height(), LHUpdateWindowView::kHeight);
    EXPECT_GE(view.bodyView()->height(), 60);
    EXPECT_GE(view.detailLabel()->height(), view.detailLabel()->heightForWidth(452));
    EXPECT_EQ(view.primaryButton()->geometry().bottom(), view.height() - 1 - 14);

    // An empty detail brings back the designed height and body frame, so growth is never kept from
    // an earlier render.
    content.detail = QString();
    view.render(content);
    EXPECT_EQ(view.height(), LHUpdateWindowView::kHeight);
    EXPECT_EQ(view.bodyView()->geometry(), QRect(24, 64, 452, 156));
}

// The body sits on the interface's leading side, also for the server's English notes.
TEST(LHUpdateWindowViewTest, TheBodyFollowsTheInterfaceDirection)
{
    // The view is shown off screen so the body gets a real viewport width. Each block's first line
    // then starts at 0 left to right, or ends at the viewport width right to left, within 2
    // points, also for the English notes under Urdu.
    for (const char* code : {"en", "ur"}) {
        InterfaceLanguage language(code);
        LHUpdateWindowView view;
        LHUpdateWindowContent content = restartResult();
        content.body = QStringLiteral("Fixes.\n") + L("update.feature.confirm.body");
        view.render(content);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        QCoreApplication::processEvents();
        QTextDocument* document = view.bodyView()->document();
        const qreal width = view.bodyView()->viewport()->width();
        for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
            // Asking for the block's rect makes the layout lay it out, so lineAt(0) has a line to
            // measure.
            document->documentLayout()->blockBoundingRect(block);  // lays the block out
            const QRectF line = block.layout()->lineAt(0).naturalTextRect();
            if (LHInterfaceIsRightToLeft())
                EXPECT_NEAR(line.right(), width, 2) << code << " " << block.text().toStdString();
            else
                EXPECT_NEAR(line.left(), 0, 2) << code << " " << block.text().toStdString();
        }
    }
}

}  // namespace
