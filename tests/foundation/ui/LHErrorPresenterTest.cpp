/*
 * Tests that drive an error presenter through the shared notification center; most of them post
 * action messages carrying isError and message, and check which alerts appear. SetUp installs a
 * presenter on a fresh window with a fake runner, and TearDown destroys both and flushes deferred
 * deletions. The checks cover several cases: a sheet on a visible main window and a modal run
 * otherwise, dropped duplicates, a capped waiting list, inline reporting, vanished sheets and
 * stale dismissals. The helpers poll with a three-second timeout, because each show is posted
 * rather than run at once. The last test runs the real Qt modal runner.
 */
#include "foundation/ui/LHAlertRunner.h"
#include "foundation/ui/LHErrorPresenter.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "testmain/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using LHTestSupport::waitUntil;

namespace {

// Answers modal alerts at once (recording them) and begins sheets for real, window-modal on the host.
class FakeAlertRunner : public LHAlertRunner {
public:
    // One record per runModal call; this fake always sets applicationModalCall to true.
    struct ModalRun {
        QString message;
        bool applicationModalCall;
    };

    void runModal(QMessageBox* alert) override
    {
        // The informative text holds the posted message, so tests compare it with what they
        // posted.
        modal.push_back({alert->informativeText(), true});
        // On screen for the duration of the run, as exec() keeps it.
        alert->show();
        // The hook is moved out and cleared before it runs, so it fires only once even if it leads
        // to another modal run.
        if (duringModal) {
            auto hook = std::move(duringModal);
            duringModal = nullptr;
            hook();
        }
        // Hidden after the hook returns, so when the run ends the alert is off screen, as after a
        // real exec().
        alert->hide();
    }
    void beginSheet(QMessageBox* alert, QWidget* host, std::function<void()> completion) override
    {
        // The text is recorded, then the real runner puts the sheet on screen and receives the
        // presenter's completion, so clicking OK really dismisses it.
        sheets.push_back(alert->informativeText());
        m_real.beginSheet(alert, host, std::move(completion));
    }

    std::vector<ModalRun> modal;
    QStringList sheets;
    std::function<void()> duringModal;

private:
    LHQtAlertRunner m_real;
};

// The presenter shows only maps with isError, a non-empty message and no warning or background
// flag, as WarningsBackgroundAndEmptyMessagesGiveNoAlert checks.
QVariantMap errorInfo(const QString& message)
{
    return {{QStringLiteral("isError"), true}, {QStringLiteral("message"), message}};
}

void postError(const QString& message)
{
    // Posted with no sender through the same center the presenter observes after install().
    LHNotificationCenter::shared().post(LHActionMessageNotification, nullptr, errorInfo(message));
}

class LHErrorPresenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(480, 320);
        m_presenter = std::make_unique<LHErrorPresenter>();
        // The provider reads m_window on each call, so after m_window.reset() it yields null, as a
        // window that is gone would.
        m_presenter->setMainWindowProvider([this] { return m_window.get(); });
        m_runner = std::make_shared<FakeAlertRunner>();
        // Shared ownership lets the test read the fake's records while the presenter holds it.
        m_presenter->setAlertRunner(m_runner);
        m_presenter->install();
    }
    void TearDown() override
    {
        // The presenter goes before its window, and the flush then deletes any alert left pending
        // deleteLater before the next test starts.
        m_presenter.reset();
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Waits until the posted show has run.
    bool settle() { return waitUntil([this] { return !m_presenter->scheduled(); }, 3000); }
    // All four conditions must hold: the posted show has run and the visible alert carries this
    // message, which tells consecutive alerts apart.
    bool sheetShowing(const QString& message)
    {
        return waitUntil([&] {
            QMessageBox* alert = m_presenter->alert();
            return !m_presenter->scheduled() && alert && alert->isVisible() && alert->informativeText() == message;
        }, 3000);
    }
    void clickOk()
    {
        QMessageBox* alert = m_presenter->alert();
        ASSERT_NE(alert, nullptr);
        // Each alert has one button, OK, so the first button dismisses it.
        alert->buttons().constFirst()->click();
    }

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<LHErrorPresenter> m_presenter;
    std::shared_ptr<FakeAlertRunner> m_runner;
};

TEST_F(LHErrorPresenterTest, OnTheVisibleMainWindowTheAlertIsASheetWithPlainText)
{
    m_window->show();
    // Markup and an ampersand check that the message label shows the raw text as plain text rather
    // than interpreting it.
    const QString message = QStringLiteral("<b>httpd</b> failed: <a href=\"x\">line 3</a> & more");
    postError(message);
    ASSERT_TRUE(sheetShowing(message));
    QMessageBox* alert = m_presenter->alert();
    EXPECT_EQ(m_presenter->host(), m_window.get());
    EXPECT_EQ(alert->parentWidget(), m_window.get());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->isWindow());
    EXPECT_TRUE(m_runner->modal.empty());

    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    EXPECT_EQ(alert->text(), LHLocalized(QStringLiteral("alert.error.title")));
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().constFirst()->text(), LHLocalized(QStringLiteral("btn.ok")));
    bool sawMessage = false;
    for (QLabel* label : alert->findChildren<QLabel*>()) {
        if (label->text() == message) {
            sawMessage = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(sawMessage);

    // Dismissal clears the current entry, the alert and its host.
    clickOk();
    EXPECT_TRUE(m_presenter->queue().current().isNull());
    EXPECT_EQ(m_presenter->alert(), nullptr);
    EXPECT_EQ(m_presenter->host(), nullptr);
}

struct WindowStateCase {
    const char* name;
    // Cases 1 and 2 show the window first, case 3 removes the provider, and case 0 leaves the
    // window unshown.
    int state;  // 0 never shown, 1 hidden again, 2 minimized, 3 no window at all
};

class LHErrorPresenterModalTest : public LHErrorPresenterTest, public ::testing::WithParamInterface<WindowStateCase> {};

TEST_P(LHErrorPresenterModalTest, WithoutTheMainWindowOnScreenTheAlertIsModal)
{
    switch (GetParam().state) {
    case 1:
        m_window->show();
        m_window->hide();
        break;
    case 2:
        m_window->showMinimized();
        ASSERT_TRUE(m_window->isMinimized());
        break;
    case 3:
        m_presenter->setMainWindowProvider(nullptr);
        break;
    default:
        break;
    }
    postError(QStringLiteral("mysqld did not start"));
    // The show is posted, so the test waits for the runner's record instead of reading it at once.
    ASSERT_TRUE(waitUntil([this] { return !m_runner->modal.empty(); }, 3000));
    EXPECT_EQ(m_runner->modal[0].message, QStringLiteral("mysqld did not start"));
    EXPECT_TRUE(m_runner->sheets.isEmpty());
    // The result is ignored; settle only lets the posted show finish before the queue is checked.
    settle();
    // The run returned: the alert is dismissed and the queue idle.
    EXPECT_TRUE(m_presenter->queue().current().isNull());
    EXPECT_EQ(m_presenter->host(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, LHErrorPresenterModalTest,
                         ::testing::Values(WindowStateCase{"NeverShown", 0}, WindowStateCase{"Hidden", 1},
                                           WindowStateCase{"Minimized", 2}, WindowStateCase{"NoWindow", 3}),
                         LHCaseName());

// The second identical post is dropped while the first is current, so nothing waits; once it is
// dismissed, the same text makes a second sheet.
TEST_F(LHErrorPresenterTest, TwoIdenticalErrorsGiveOneAlertAndTheSameTextLaterGivesAnother)
{
    m_window->show();
    postError(QStringLiteral("port 80 busy"));
    postError(QStringLiteral("port 80 busy"));
    ASSERT_TRUE(sheetShowing(QStringLiteral("port 80 busy")));
    EXPECT_EQ(m_runner->sheets.size(), 1);
    EXPECT_TRUE(m_presenter->queue().pending().isEmpty());
    clickOk();
    postError(QStringLiteral("port 80 busy"));
    ASSERT_TRUE(sheetShowing(QStringLiteral("port 80 busy")));
    EXPECT_EQ(m_runner->sheets.size(), 2);
}

// Error 1 shows, errors 2 to 6 fill the five waiting places, and error 7 is dropped, so six sheets
// appear in all.
TEST_F(LHErrorPresenterTest, SevenErrorsShowOneWaitFiveDropOneAndCloseInOrder)
{
    m_window->show();
    for (int n = 1; n <= 7; ++n)
        postError(QStringLiteral("error %1").arg(n));
    ASSERT_TRUE(sheetShowing(QStringLiteral("error 1")));
    EXPECT_EQ(m_presenter->queue().pending().size(), 5);
    for (int n = 2; n <= 6; ++n) {
        clickOk();
        ASSERT_TRUE(sheetShowing(QStringLiteral("error %1").arg(n))) << n;
    }
    clickOk();
    settle();
    EXPECT_TRUE(m_presenter->queue().current().isNull());
    EXPECT_EQ(m_runner->sheets.size(), 6);
    EXPECT_FALSE(m_runner->sheets.contains(QStringLiteral("error 7")));
}

TEST_F(LHErrorPresenterTest, WarningsBackgroundAndEmptyMessagesGiveNoAlert)
{
    m_window->show();
    const QVariantList infos{
        QVariantMap{{QStringLiteral("isError"), true}, {QStringLiteral("isWarning"), true}, {QStringLiteral("message"), QStringLiteral("w")}},
        QVariantMap{{QStringLiteral("isError"), true}, {LHActionMessageBackgroundKey, true}, {QStringLiteral("message"), QStringLiteral("b")}},
        QVariantMap{{QStringLiteral("isError"), true}, {QStringLiteral("message"), QString()}},
        QVariantMap{{QStringLiteral("message"), QStringLiteral("plain")}},
    };
    for (const QVariant& info : infos)
        LHNotificationCenter::shared().post(LHActionMessageNotification, nullptr, info.toMap());
    // One pass of the event loop is enough for any posted show to run, so an empty state
    // afterwards means nothing was accepted.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_presenter->scheduled());
    EXPECT_TRUE(m_presenter->queue().current().isNull());
    EXPECT_EQ(m_presenter->alert(), nullptr);
}

TEST_F(LHErrorPresenterTest, InlineReportingQueuesNothingUntilBalanced)
{
    m_window->show();
    // Between beginInline and endInline, posted errors are not queued at all.
    m_presenter->queue().beginInline();
    postError(QStringLiteral("shown in the wizard"));
    EXPECT_TRUE(m_presenter->queue().current().isNull());
    m_presenter->queue().endInline();
    postError(QStringLiteral("after the wizard"));
    EXPECT_TRUE(sheetShowing(QStringLiteral("after the wizard")));
}

TEST_F(LHErrorPresenterTest, SharedInlineCallsWorkOnTheSharedQueue)
{
    LHErrorQueue& queue = LHErrorPresenter::shared().queue();
    const qint64 before = queue.inlineCount();
    LHErrorPresenter::beginInlineErrors();
    EXPECT_EQ(queue.inlineCount(), before + 1);
    LHErrorPresenter::endInlineErrors();
    // The second end exceeds the one begin, and the count still lands at zero rather than going
    // below it.
    LHErrorPresenter::endInlineErrors();
    EXPECT_EQ(queue.inlineCount(), 0);
}

TEST_F(LHErrorPresenterTest, AVanishedSheetFreesTheQueueAtTheNextError)
{
    m_window->show();
    postError(QStringLiteral("first"));
    ASSERT_TRUE(sheetShowing(QStringLiteral("first")));
    postError(QStringLiteral("second"));
    EXPECT_EQ(m_presenter->queue().pending(), QStringList{QStringLiteral("second")});

    // The window goes away with its sheet, and the sheet's completion never comes.
    m_presenter->alert()->hide();
    m_window->hide();
    postError(QStringLiteral("third"));
    // The oldest waiting error is shown at once (modal now that the window is gone); the third waits.
    ASSERT_TRUE(waitUntil([this] { return !m_runner->modal.empty(); }, 3000));
    // "second" was waiting and goes first; "third" is shown after that run returns.
    EXPECT_EQ(m_runner->modal[0].message, QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([this] { return m_runner->modal.size() == 2; }, 3000));
    EXPECT_EQ(m_runner->modal[1].message, QStringLiteral("third"));
}

TEST_F(LHErrorPresenterTest, AVanishedSheetWithNothingWaitingLetsTheNewErrorThrough)
{
    m_window->show();
    postError(QStringLiteral("first"));
    ASSERT_TRUE(sheetShowing(QStringLiteral("first")));
    // Destroying the window takes the sheet with it, and the provider now returns null, so "next"
    // runs modally.
    m_window.reset();  // destroyed with its sheet
    postError(QStringLiteral("next"));
    ASSERT_TRUE(waitUntil([this] { return !m_runner->modal.empty(); }, 3000));
    EXPECT_EQ(m_runner->modal[0].message, QStringLiteral("next"));
}

TEST_F(LHErrorPresenterTest, ASheetStillUpIsNotMistakenForAVanishedOne)
{
    m_window->show();
    postError(QStringLiteral("first"));
    ASSERT_TRUE(sheetShowing(QStringLiteral("first")));
    postError(QStringLiteral("second"));
    // A sheet that is still visible keeps "first" current; "second" only waits and no new sheet
    // begins.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_presenter->queue().current(), QStringLiteral("first"));
    EXPECT_EQ(m_presenter->queue().pending(), QStringList{QStringLiteral("second")});
    EXPECT_EQ(m_runner->sheets.size(), 1);
}

TEST_F(LHErrorPresenterTest, ErrorsArrivingDuringAModalAlertWaitForIt)
{
    // The hook runs while "first" is on screen: "during" queues behind it, and the duplicate of
    // the current "first" is dropped, leaving exactly two modal runs.
    m_runner->duringModal = [] {
        postError(QStringLiteral("during"));
        postError(QStringLiteral("first"));  // the one on screen: dropped
    };
    postError(QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([this] { return m_runner->modal.size() == 2; }, 3000));
    EXPECT_EQ(m_runner->modal[1].message, QStringLiteral("during"));
    settle();
    EXPECT_EQ(m_runner->modal.size(), 2u);
}

TEST_F(LHErrorPresenterTest, ALateDismissalIsIgnored)
{
    m_window->show();
    postError(QStringLiteral("first"));
    ASSERT_TRUE(sheetShowing(QStringLiteral("first")));
    const quint64 firstToken = m_presenter->queue().currentToken();
    clickOk();
    postError(QStringLiteral("second"));
    ASSERT_TRUE(sheetShowing(QStringLiteral("second")));
    // A token from an earlier alert, or zero, must not close the alert now showing.
    m_presenter->dismissedToken(firstToken);
    m_presenter->dismissedToken(0);
    EXPECT_EQ(m_presenter->queue().current(), QStringLiteral("second"));
    EXPECT_NE(m_presenter->alert(), nullptr);
}

TEST_F(LHErrorPresenterTest, AnErrorPostedOnAnotherThreadIsShownOnTheMainThread)
{
    m_window->show();
    std::thread worker([] { postError(QStringLiteral("from a worker")); });
    worker.join();
    // Checked right after join: the worker's post changes nothing until the main thread's event
    // loop runs.
    EXPECT_TRUE(m_presenter->queue().current().isNull()) << "nothing touched off the main thread";
    ASSERT_TRUE(sheetShowing(QStringLiteral("from a worker")));
    EXPECT_EQ(m_presenter->alert()->thread(), QCoreApplication::instance()->thread());
}

TEST_F(LHErrorPresenterTest, InstallTwiceObservesOnce)
{
    // A second install must not add another observer, or each error would make two sheets.
    m_presenter->install();
    m_window->show();
    postError(QStringLiteral("once"));
    ASSERT_TRUE(sheetShowing(QStringLiteral("once")));
    EXPECT_EQ(m_runner->sheets.size(), 1);
    EXPECT_TRUE(m_presenter->installed());
}

TEST(LHQtAlertRunnerTest, TheRealModalRunShowsTheAlertAndReturnsWhenItIsAnswered)
{
    // The unique_ptr owns the alert, which has no parent.
    std::unique_ptr<QMessageBox> alert(LHErrorPresenter::makeAlert(QStringLiteral("modal")));
    // Another window of the application is active when the alert comes up.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }, 3000));

    bool wasVisible = false;
    bool wasActive = false;
    Qt::WindowModality modality = Qt::NonModal;
    // With the alert as context, the timer runs inside runModal's own event loop; it records the
    // state and then answers.
    QTimer::singleShot(100, alert.get(), [&] {
        wasVisible = alert->isVisible();
        wasActive = alert->isActiveWindow();
        modality = alert->windowModality();
        alert->buttons().constFirst()->click();
    });
    LHQtAlertRunner().runModal(alert.get());
    EXPECT_TRUE(wasVisible);
    EXPECT_TRUE(wasActive) << "the alert is brought to the front";
    EXPECT_EQ(modality, Qt::ApplicationModal);
    // After the answer, runModal has returned and the alert is hidden.
    EXPECT_FALSE(alert->isVisible());
}

}  // namespace
