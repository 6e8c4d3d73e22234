// The update window in each of its states: the offer of two steps, the download under way, the
// confirmation, the install with the engine's phase, a partial result that needs a restart, a result
// that needs attention (restart or close), a download that failed verification (try again), and the
// offer right to left.
#include "LHGallery.h"

#include "updates/stack/LHUpdateDownloader.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "updates/stack/ui/LHUpdateWindowController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

namespace {

// Downloads and installs only when the picture says so.
class StillDownloader : public LHUpdateDownloading {
public:
    // Only stores the callbacks and starts nothing. makeUpdateWindow later calls them by hand to
    // move the controller to the stage being pictured.
    void download(const QVariant&, const QUrl&, LHDownloadProgress progress, LHDownloadCompletion completion) override
    {
        m_progress = std::move(progress);
        m_completion = std::move(completion);
    }
    void cancel() override {}
    // These are filled only once the controller asks for a download, and makeUpdateWindow calls
    // them only after the first primaryPressed.
    LHDownloadProgress m_progress;
    LHDownloadCompletion m_completion;
};

class StillInstaller : public LHUpdateInstalling {
public:
    // Keeps the phase and completion callbacks for makeUpdateWindow to fire. m_applied is set
    // before m_completion is called, so appliedVersion returns the new version to any question
    // asked after that call.
    void install(const QList<QUrl>&, LHInstallPhase phase, LHInstallCompletion completion) override
    {
        m_phase = std::move(phase);
        m_completion = std::move(completion);
    }
    QString appliedVersion() const override { return m_applied; }
    LHInstallPhase m_phase;
    LHInstallCompletion m_completion;
    QString m_applied;
};

// The second step starts where the first ends (9.26.12 to 9.26.13, then 9.26.13 to 9.27.0), so
// together they make one chain. Their sizes add up to 48213504 + 61865984 = 110079488, the total
// used in the Downloading picture.
QVariantList sampleChain()
{
    const auto step = [](const char* from, const char* to, const char* notes, qint64 bytes) {
        return QVariant(QVariantMap {{QStringLiteral("from"), QString::fromLatin1(from)},
                                     {QStringLiteral("to"), QString::fromLatin1(to)},
                                     {QStringLiteral("notes"), QString::fromUtf8(notes)},
                                     {QStringLiteral("bytes"), bytes}});
    };
    return {step("9.26.12", "9.26.13",
                 "Apache 2.4.62 with the latest security fixes.\nMariaDB 10.11.10.\nThe dashboard shows the PHP "
                 "version of each project.",
                 48213504),
            step("9.26.13", "9.27.0",
                 "PHP 8.4 as a core package.\nphpMyAdmin 5.2.2.\nA faster start of the stack after a restart.",
                 61865984)};
}

// Each stage is reached by replaying, in order, the calls that lead up to it from the offer.
enum class Stage { Offer, Downloading, Confirm, Installing, Partial, Attention, VerifyFailed };

QWidget* makeUpdateWindow(Stage stage)
{
    auto downloader = std::make_unique<StillDownloader>();
    auto installer = std::make_unique<StillInstaller>();
    // The raw pointers are taken before ownership moves into the controller; they are used only
    // while it lives.
    StillDownloader* download = downloader.get();
    StillInstaller* install = installer.get();
    // The stub query is in place only while the controller is built and the steps are replayed,
    // and it is cleared again below.
    LHUpdateWindowController::setInterruptedUpdateQueryForTesting([] { return QString(); });
    auto* controller = new LHUpdateWindowController(std::move(downloader), std::move(installer), {}, 3600);
    controller->setRemoveDownloads({});
    controller->setQuit({});
    controller->presentChain(sampleChain());
    const QList<QUrl> archives = {QUrl::fromLocalFile(QStringLiteral("/tmp/9.26.13.update.tar")),
                                  QUrl::fromLocalFile(QStringLiteral("/tmp/9.27.0.update.tar"))};
    // Every stage past the offer presses the primary button once, and the calls that follow rely
    // on that press having reached the downloader.
    if (stage != Stage::Offer)
        controller->primaryPressed();
    if (stage == Stage::Downloading)
        download->m_progress(44040192, 110079488);
    if (stage == Stage::VerifyFailed)
        download->m_completion({}, LHError {LHUpdateDownloaderErrorDomain, 3,
                                            QStringLiteral("The SHA-256 of 9.27.0.update.tar does not match the update list.")});
    // The three install stages need a finished download and then a second press. Confirm stops
    // after the download, before that press.
    const bool installs = stage == Stage::Installing || stage == Stage::Partial || stage == Stage::Attention;
    if (stage == Stage::Confirm || installs) {
        download->m_completion(archives, std::nullopt);
        if (stage != Stage::Confirm)
            controller->primaryPressed();
    }
    if (stage == Stage::Installing)
        install->m_phase(QStringLiteral("apply"));
    if (stage == Stage::Partial) {
        // Partial and Attention both record 9.26.13 as applied before completing, with status 1
        // and status 2 respectively and their messages.
        install->m_applied = QStringLiteral("9.26.13");
        install->m_completion(1, QStringLiteral("Updated to 9.26.13; the update to 9.27.0 failed and was undone: "
                                                "php/8.4/bin/php does not start."));
    }
    if (stage == Stage::Attention) {
        install->m_applied = QStringLiteral("9.26.13");
        install->m_completion(2, QStringLiteral("Updated to 9.26.13; the update to 9.27.0 could not be fully undone: "
                                                "The update could not be fully undone. Run: sudo "
                                                "/Applications/NORBA/norbafiles/bin/norba-update rollback"));
    }
    LHUpdateWindowController::setInterruptedUpdateQueryForTesting({});
    QWidget* window = controller->window();
    // Deleting the window deletes the controller with it, so each gallery view owns exactly one
    // controller.
    QObject::connect(window, &QObject::destroyed, [controller] { delete controller; });
    return window;
}

QWidget* makeOfferRightToLeft()
{
    // The layout direction is set for the whole application before the window is built, so other
    // widgets created meanwhile are right to left too; it is put back only when this window is
    // destroyed.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QWidget* window = makeUpdateWindow(Stage::Offer);
    QObject::connect(window, &QObject::destroyed, [] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    return window;
}

}  // namespace

// Each registration builds a new controller and new stubs on every call.
LH_GALLERY_VIEW("update-window-offer", [] { return makeUpdateWindow(Stage::Offer); });
LH_GALLERY_VIEW("update-window-downloading", [] { return makeUpdateWindow(Stage::Downloading); });
LH_GALLERY_VIEW("update-window-confirm", [] { return makeUpdateWindow(Stage::Confirm); });
LH_GALLERY_VIEW("update-window-installing", [] { return makeUpdateWindow(Stage::Installing); });
LH_GALLERY_VIEW("update-window-result-partial", [] { return makeUpdateWindow(Stage::Partial); });
LH_GALLERY_VIEW("update-window-result-attention", [] { return makeUpdateWindow(Stage::Attention); });
LH_GALLERY_VIEW("update-window-result-verify-failed", [] { return makeUpdateWindow(Stage::VerifyFailed); });
LH_GALLERY_VIEW("update-window-offer-rtl", makeOfferRightToLeft);
