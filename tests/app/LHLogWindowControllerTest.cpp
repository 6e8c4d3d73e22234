/*
 * Tests the log viewer at two levels: the static readers (readTailOfFile, readLog,
 * privilegedTailCommandForPath) run directly on temporary files, and the window controller runs
 * with hooks whose runRead queues each read until the test runs it. The fixture points LHPaths at
 * a temporary root, so the viewer lists the files written there under logs/. finishReads runs
 * queued reads in order and waits until their results are applied, so a test can hold one read
 * back and check that its stale result is dropped. Reading as root goes through LHFakePrivilege,
 * whose answer sets what the privileged run returns.
 */
#include "app/logs/LHLogWindowController.h"

#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "foundation/LHTheme.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "testmain/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using LHTestSupport::waitUntil;
using LHTestSupport::writeFile;

// Localized string for a key.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// `count` lines "line N" of `width` characters each (line break included).
QByteArray numberedLines(int count, int width)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        QByteArray line = "line " + QByteArray::number(i) + ' ';
        line += QByteArray(width - 1 - line.size(), 'x');
        bytes += line + '\n';
    }
    return bytes;
}

// Reading the tail of one file, straight through the static reader.
struct TailCase {
    const char* name;
    QByteArray bytes;
    // nullopt means the file must count as unreadable.
    std::optional<QString> expected;
};

class LHLogTailTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(LHLogTailTest, ReadsTheEndOfTheFile)
{
    const TailCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("error_log"));
    ASSERT_TRUE(writeFile(path, c.bytes));
    // Starts at -1 so the check below proves the reader set it, to the whole file's size, not the
    // tail's.
    qint64 size = -1;
    const std::optional<QString> text = LHLogWindowController::readTailOfFile(path, size);
    EXPECT_EQ(size, c.bytes.size());
    ASSERT_EQ(text.has_value(), c.expected.has_value());
    if (text) {
        EXPECT_EQ(*text, *c.expected);
    }
}

const QByteArray kLarge = numberedLines(10000, 100);  // 1,000,000 bytes
// The tail of the large file starts inside a line: 1,000,000 - 262,144 = 737,856 = 7378 lines + 56.
const QString kLargeTail = QString::fromLatin1(kLarge.mid(7379 * 100));

// SingleBreak: 662,144 bytes whose 262,144-byte tail is all b plus the final break; the partial
// first line is kept, since dropping it would leave nothing. CutInsideUtf8: the tail starts at
// 263,155 - 262,144 = 1011, 11 bytes into the run of two-byte é, so on a second byte; dropping
// through the first break leaves "résumé!\n" decodable as UTF-8. Latin-1: 0x85 is a C1 control, so
// it shows as U+FFFD. Empty: an empty string, not nullopt.
INSTANTIATE_TEST_SUITE_P(
    Files, LHLogTailTest,
    ::testing::Values(
        TailCase{"ShortFileWhole", "first line\nsecond line\nthird\n", QStringLiteral("first line\nsecond line\nthird\n")},
        TailCase{"LargeFileCutFirstLineDropped", kLarge, kLargeTail},
        TailCase{"SingleBreakAtTheEndKeepsTheTextWhole", QByteArray(400000, 'a') + QByteArray(262143, 'b') + '\n',
                 QString(262143, QLatin1Char('b')) + QLatin1Char('\n')},
        TailCase{"Latin1Decoded", "caf\xe9 cr\xe8me\n", QStringLiteral("caf\u00e9 cr\u00e8me\n")},
        TailCase{"Utf8Decoded", "caf\xc3\xa9\n", QStringLiteral("caf\u00e9\n")},
        // The cut may fall inside a multibyte character: the rest must still read as UTF-8.
        TailCase{"CutInsideUtf8StaysUtf8", QByteArray(1000, 'a') + QByteArray(131072, '\0').replace('\0', "\xc3\xa9") + "\nr\xc3\xa9sum\xc3\xa9!\n",
                 QStringLiteral("r\u00e9sum\u00e9!\n")},
        // Control characters (a log cut short by a crash ends in zero bytes; colours are escapes) show
        // as U+FFFD, in UTF-8 and in Latin-1; tabs and line ends stay.
        TailCase{"ControlCharactersShowAsReplacements", QByteArray("a\tb\r\n\x1b[31mred\x7f\n", 15) + QByteArray(3, '\0'),
                 QStringLiteral("a\tb\r\n\ufffd[31mred\ufffd\n\ufffd\ufffd\ufffd")},
        TailCase{"ControlCharactersShowAsReplacementsInLatin1", QByteArray("caf\xe9\x00\x85\n", 7),
                 QStringLiteral("caf\u00e9\ufffd\ufffd\n")},
        // An empty log is readable: it has no lines yet, it is not a file root must read.
        TailCase{"EmptyFileIsReadable", QByteArray(), QString()}),
    LHCaseName());

TEST(LHLogTail, AMissingFileGivesNothingAndLeavesTheSize)
{
    // The size argument is left untouched when the file cannot be opened.
    qint64 size = 77;
    EXPECT_FALSE(LHLogWindowController::readTailOfFile(QStringLiteral("/nonexistent/log/file"), size).has_value());
    EXPECT_EQ(size, 77);
}

TEST(LHLogTail, ANamedPipeIsUnreadableWithoutBlocking)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("error_log"));
    // A FIFO with no writer would block an ordinary open for reading; the reader must return
    // nullopt instead, or the test hangs here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    qint64 size = 0;
    EXPECT_FALSE(LHLogWindowController::readTailOfFile(path, size).has_value());
}

TEST(LHLogRead, FilterIgnoresCaseAndCountsTheLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("error_log"));
    // 16 + 24 + 9 + 14 = 63 bytes, the size the tail note reports.
    ASSERT_TRUE(writeFile(path, "[warn] disk low\n[error] crash in Module\nall fine\n[ERROR] again\n"));
    const LHLogRead read = LHLogWindowController::readLog(path, QStringLiteral("ERROR"));
    ASSERT_TRUE(read.text.has_value());
    // Matching ignores case and joins the matching lines without a final break; the status adds
    // the count, 2, to the tail note.
    EXPECT_EQ(*read.text, QStringLiteral("[error] crash in Module\n[ERROR] again"));
    const QString note = LHLocalizedFormat(QStringLiteral("log.tailNote"), {path, QStringLiteral("63 bytes")});
    EXPECT_EQ(read.status, note + LHLocalizedFormat(QStringLiteral("log.matchingLines"), {qint64(2)}));

    const LHLogRead all = LHLogWindowController::readLog(path, QString());
    // Without a filter the text comes back exactly as read, final break included, and the status
    // is the note alone.
    EXPECT_EQ(*all.text, QStringLiteral("[warn] disk low\n[error] crash in Module\nall fine\n[ERROR] again\n"));
    EXPECT_EQ(all.status, note);
}

TEST(LHLogRead, UnreadableNamesTheFile)
{
    const LHLogRead read = LHLogWindowController::readLog(QStringLiteral("/nonexistent/logs/site-error_log"), QString());
    EXPECT_FALSE(read.text.has_value());
    // The message names only the file name, not its folders.
    EXPECT_EQ(read.status, LHLocalizedFormat(QStringLiteral("log.unreadable"), {QStringLiteral("site-error_log")}));
}

TEST(LHLogRead, OnlyAFileAbove500MiBIsCalledVeryLarge)
{
    QTemporaryDir dir;
    // The limit is inclusive: a file of exactly kVeryLargeBytes gets the note, one byte less does
    // not; sparse files still give text.
    for (const qint64 size : {LHLogWindowController::kVeryLargeBytes - 1, LHLogWindowController::kVeryLargeBytes}) {
        const QString path = dir.filePath(QStringLiteral("big-%1").arg(size));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));  // sparse: no disk is used
        file.close();
        const LHLogRead read = LHLogWindowController::readLog(path, QString());
        ASSERT_TRUE(read.text.has_value());
        EXPECT_EQ(read.status.endsWith(L("log.veryLarge")), size == LHLogWindowController::kVeryLargeBytes) << size;
    }
}

TEST(LHLogPrivilegedCommand, QuotesThePathAndRefusesALink)
{
    QTemporaryDir dir;
    // An apostrophe in the name exercises the shell quoting.
    const QString path = dir.filePath(QStringLiteral("it's error_log"));
    ASSERT_TRUE(writeFile(path, "root only line\n"));
    const QString link = dir.filePath(QStringLiteral("planted-error_log"));
    ASSERT_TRUE(QFile::link(path, link));

    const QString command = LHLogWindowController::privilegedTailCommandForPath(path);
    // "--" ends tail's options, so a path starting with "-" is not taken for one.
    EXPECT_TRUE(command.contains(QStringLiteral("/usr/bin/tail -c 262144 -- ") + LHShellQuote(path))) << command.toStdString();

    const auto run = [](const QString& line) {
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
        shell.waitForFinished(30000);
        return std::make_pair(shell.exitCode(), shell.readAllStandardOutput());
    };
    // Run directly as the test user, the command prints the file; through the link it exits
    // non-zero and prints nothing.
    const auto [status, output] = run(command);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, QByteArray("root only line\n"));
    const auto [linkStatus, linkOutput] = run(LHLogWindowController::privilegedTailCommandForPath(link));
    EXPECT_NE(linkStatus, 0);
    EXPECT_TRUE(linkOutput.isEmpty());
}

// The viewer over a stack in a temporary folder. Reads are queued by the test and run when it
// says; the refresh timer is fired by hand.
class LHLogWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Log discovery looks only under the temporary root.
        LHPaths::setRootCandidatesForTesting({m_root.path()});
        LHLogViewerHooks hooks;
        // Reads are queued rather than run, so the test decides when, and in what order, each
        // completes.
        hooks.runRead = [this](std::function<void()> fn) { m_reads.push_back(std::move(fn)); };
        hooks.refreshIsPaused = [this] { return m_paused; };
        // Reveal records the path and reports success without opening anything.
        hooks.reveal = [this](const QString& path) {
            m_revealed.append(path);
            return true;
        };
        m_viewer = std::make_unique<LHLogWindowController>(hooks);
    }
    void TearDown() override
    {
        m_viewer.reset();
        LHPaths::setRootCandidatesForTesting({});
    }

    QString logPath(const QString& relative) const { return m_root.filePath(relative); }
    void writeLog(const QString& relative, const QByteArray& bytes) { ASSERT_TRUE(writeFile(logPath(relative), bytes)); }
    QString errorLog() const { return logPath(QStringLiteral("logs/error_log")); }

    // Runs every queued read (in order) and waits until their results are applied; `held` reads
    // the test took out of the queue stay pending.
    void finishReads(int held = 0)
    {
        // The queue is checked on each pass, so reads queued while this loop runs are run too.
        while (!m_reads.empty()) {
            auto read = std::move(m_reads.front());
            m_reads.pop_front();
            read();
        }
        // pendingReads counts reads whose results are not applied yet; `held` of them are reads
        // the test took out of the queue.
        ASSERT_TRUE(waitUntil([this, held] { return m_viewer->pendingReads() == held; }));
    }
    void showAndRead()
    {
        m_viewer->showWindowAndReload();
        finishReads();
    }
    void select(const QString& title)
    {
        // The entry is found by its shown title, and loadCurrentLog is called directly after the
        // index changes.
        const int index = m_viewer->logSelector()->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        m_viewer->logSelector()->setCurrentIndex(index);
        m_viewer->loadCurrentLog();
    }
    QString text() const { return m_viewer->textView()->toPlainText(); }
    QStringList items() const
    {
        QStringList titles;
        for (int i = 0; i < m_viewer->logSelector()->count(); ++i)
            titles.append(m_viewer->logSelector()->itemText(i));
        return titles;
    }

    QTemporaryDir m_root;
    std::deque<std::function<void()>> m_reads;
    bool m_paused = false;
    QStringList m_revealed;
    std::unique_ptr<LHLogWindowController> m_viewer;
};

TEST_F(LHLogWindowTest, ListsServerLogsThenASeparatorAndProjectLogsOnlyWhenThereAreAny)
{
    writeLog(QStringLiteral("logs/error_log"), "e\n");
    writeLog(QStringLiteral("logs/php/php_error_log"), "p\n");
    m_viewer->reloadLogList();
    // Only server logs: two entries and no separator.
    EXPECT_EQ(items(), QStringList({L("log.system.apacheError"), L("log.system.phpError")}));
    EXPECT_EQ(m_viewer->logs().size(), 2);

    writeLog(QStringLiteral("logs/shop-error_log"), "s\n");
    writeLog(QStringLiteral("logs/blog-access_log"), "b\n");
    m_viewer->reloadLogList();
    const QList<LHLogEntry> logs = m_viewer->logs();
    ASSERT_EQ(logs.size(), 5);
    // With project logs present, a separator follows the server logs and the project logs come
    // sorted by name, each titled "name, kind" from a file named name-kind_log.
    EXPECT_TRUE(logs[2].separator);
    EXPECT_EQ(logs[3].title, QStringLiteral("blog, access"));
    EXPECT_EQ(logs[4].title, QStringLiteral("shop, error"));
    EXPECT_EQ(logs[4].path, logPath(QStringLiteral("logs/shop-error_log")));
    // The separator is a line of the pop-up, not a log.
    EXPECT_EQ(m_viewer->logSelector()->count(), 5);
    // The separator is an empty line of the pop-up.
    EXPECT_TRUE(m_viewer->logSelector()->itemText(2).isEmpty());
}

TEST_F(LHLogWindowTest, WithOnlyProjectLogsTheFirstOneIsShown)
{
    writeLog(QStringLiteral("logs/shop-error_log"), "shop line\n");
    showAndRead();
    // With no server log, the first project log is selected and read at once.
    EXPECT_EQ(m_viewer->logSelector()->currentText(), QStringLiteral("shop, error"));
    EXPECT_EQ(text(), QStringLiteral("shop line\n"));
}

TEST_F(LHLogWindowTest, WithNoLogNothingIsLoaded)
{
    m_viewer->showWindowAndReload();
    EXPECT_EQ(m_viewer->logSelector()->count(), 0);
    // With no log, no read is queued and there is no current path.
    EXPECT_TRUE(m_reads.empty());
    EXPECT_EQ(m_viewer->currentLogPath(), QString());
}

TEST_F(LHLogWindowTest, ShowsAShortLogWholeWithTheTailNote)
{
    writeLog(QStringLiteral("logs/error_log"), "[notice] one\n[notice] two\n[notice] three\n");
    showAndRead();
    EXPECT_TRUE(m_viewer->window()->isVisible());
    EXPECT_EQ(text(), QStringLiteral("[notice] one\n[notice] two\n[notice] three\n"));
    // 13 + 13 + 15 = 41 bytes; the elevate button stays hidden while the file reads normally.
    EXPECT_EQ(m_viewer->statusLabel()->text(),
              LHLocalizedFormat(QStringLiteral("log.tailNote"), {errorLog(), QStringLiteral("41 bytes")}));
    EXPECT_FALSE(m_viewer->elevateButton()->isVisibleTo(m_viewer->window()));
}

TEST_F(LHLogWindowTest, ShowsLogTextAsPlainText)
{
    writeLog(QStringLiteral("logs/shop-error_log"), "<b>not bold</b> &amp; <img src=x>\n");
    m_viewer->showWindowAndReload();
    select(QStringLiteral("shop, error"));
    finishReads();
    EXPECT_EQ(text(), QStringLiteral("<b>not bold</b> &amp; <img src=x>\n"));
    // Markup in a log stays literal text, and the status label shows plain text too.
    EXPECT_EQ(m_viewer->statusLabel()->textFormat(), Qt::PlainText);
}

TEST_F(LHLogWindowTest, KeepsTheSelectionAndListsANewLogAtTheNextShowing)
{
    writeLog(QStringLiteral("logs/error_log"), "e\n");
    writeLog(QStringLiteral("logs/php/php_error_log"), "php line\n");
    showAndRead();
    select(L("log.system.phpError"));
    finishReads();
    writeLog(QStringLiteral("logs/access_log"), "a\n");
    m_viewer->window()->close();
    // Closing and showing again relists the logs, adding access_log between the two server logs,
    // and keeps phpError selected with its text.
    showAndRead();
    EXPECT_EQ(items(), QStringList({L("log.system.apacheError"), L("log.system.apacheAccess"), L("log.system.phpError")}));
    EXPECT_EQ(m_viewer->logSelector()->currentText(), L("log.system.phpError"));
    EXPECT_EQ(text(), QStringLiteral("php line\n"));
}

TEST_F(LHLogWindowTest, FilterFieldFiltersAndAnEmptyFilterShowsEveryLine)
{
    writeLog(QStringLiteral("logs/error_log"), "GET /a\nPOST /b\nget /c\n");
    showAndRead();
    // Changing the filter queues a read; the filtered lines come back without a final break.
    m_viewer->filterField()->setText(QStringLiteral("GET"));
    finishReads();
    EXPECT_EQ(text(), QStringLiteral("GET /a\nget /c"));
    EXPECT_TRUE(m_viewer->statusLabel()->text().endsWith(LHLocalizedFormat(QStringLiteral("log.matchingLines"), {qint64(2)})));
    m_viewer->filterField()->clear();
    finishReads();
    EXPECT_EQ(text(), QStringLiteral("GET /a\nPOST /b\nget /c\n"));
}

TEST_F(LHLogWindowTest, RefreshTimerRunsOnlyWhileVisibleAndOn)
{
    writeLog(QStringLiteral("logs/error_log"), "one\n");
    showAndRead();
    ASSERT_NE(m_viewer->refreshTimer(), nullptr);
    EXPECT_TRUE(m_viewer->refreshTimer()->isActive());
    // The timer runs every 2000 ms only while the window is visible and the checkbox is on;
    // closing the window or unchecking the box removes it, so refreshTimer() returns null.
    EXPECT_EQ(m_viewer->refreshTimer()->interval(), 2000);

    // A tick re-reads the log.
    writeLog(QStringLiteral("logs/error_log"), "one\ntwo\n");
    m_viewer->fireRefreshTimerForTesting();
    finishReads();
    EXPECT_EQ(text(), QStringLiteral("one\ntwo\n"));

    // A tick while a menu or a modal window is open reads nothing.
    m_paused = true;
    m_viewer->fireRefreshTimerForTesting();
    EXPECT_TRUE(m_reads.empty());
    m_paused = false;

    // Switching the log keeps auto-refresh as it was.
    writeLog(QStringLiteral("logs/access_log"), "a\n");
    m_viewer->reloadLogList();
    select(L("log.system.apacheAccess"));
    finishReads();
    EXPECT_NE(m_viewer->refreshTimer(), nullptr);

    m_viewer->window()->close();
    EXPECT_EQ(m_viewer->refreshTimer(), nullptr);
    showAndRead();
    EXPECT_NE(m_viewer->refreshTimer(), nullptr);

    // Unchecked stays unchecked across close and show; checking the box again restarts the timer
    // at once.
    m_viewer->autoRefreshCheckbox()->setChecked(false);
    EXPECT_EQ(m_viewer->refreshTimer(), nullptr);
    m_viewer->window()->close();
    showAndRead();
    EXPECT_EQ(m_viewer->refreshTimer(), nullptr);
    m_viewer->autoRefreshCheckbox()->setChecked(true);
    EXPECT_NE(m_viewer->refreshTimer(), nullptr);
}

TEST_F(LHLogWindowTest, RefreshWaitsWhileAMenuOrAModalWindowIsOpen)
{
    // The viewer's own check for menus and modal windows, not the test's stand-in.
    LHLogViewerHooks hooks;
    // This viewer has no refreshIsPaused hook, so its own look at the active popup and modal
    // widget decides.
    hooks.runRead = [this](std::function<void()> fn) { m_reads.push_back(std::move(fn)); };
    m_viewer = std::make_unique<LHLogWindowController>(hooks);
    writeLog(QStringLiteral("logs/error_log"), "one\n");
    showAndRead();

    QMenu menu;
    menu.addAction(QStringLiteral("item"));
    menu.popup(QPoint(10, 10));
    // Popups and modal windows open and close asynchronously, hence the waits around each tick.
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    m_viewer->fireRefreshTimerForTesting();
    EXPECT_TRUE(m_reads.empty());
    menu.close();
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));

    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    m_viewer->fireRefreshTimerForTesting();
    EXPECT_TRUE(m_reads.empty());
    modal.close();
    ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() == nullptr; }));

    m_viewer->fireRefreshTimerForTesting();
    // With no menu and no modal window open, the tick queues exactly one read.
    EXPECT_EQ(m_reads.size(), 1u);
    finishReads();
}

TEST_F(LHLogWindowTest, ALogRemovedBetweenRefreshesBecomesUnreadable)
{
    writeLog(QStringLiteral("logs/error_log"), "one\n");
    showAndRead();
    // The file goes away after a good read: the next tick shows empty text, the unreadable status
    // by file name, and the elevate button.
    ASSERT_TRUE(QFile::remove(errorLog()));
    m_viewer->fireRefreshTimerForTesting();
    finishReads();
    EXPECT_EQ(text(), QString());
    EXPECT_EQ(m_viewer->statusLabel()->text(), LHLocalizedFormat(QStringLiteral("log.unreadable"), {QStringLiteral("error_log")}));
    EXPECT_TRUE(m_viewer->elevateButton()->isVisibleTo(m_viewer->window()));
}

TEST_F(LHLogWindowTest, AStaleReadIsDropped)
{
    writeLog(QStringLiteral("logs/error_log"), "old\n");
    writeLog(QStringLiteral("logs/access_log"), "access\n");
    m_viewer->showWindowAndReload();
    // The first read is taken out of the queue and held, so it completes after a newer one.
    ASSERT_EQ(m_reads.size(), 1u);
    auto older = std::move(m_reads.front());
    m_reads.pop_front();
    writeLog(QStringLiteral("logs/error_log"), "new\n");
    m_viewer->fireRefreshTimerForTesting();
    // One read stays pending: the held one.
    finishReads(1);
    EXPECT_EQ(text(), QStringLiteral("new\n"));
    // The older read completes last: what it read is no longer current.
    writeLog(QStringLiteral("logs/error_log"), "old\n");
    // The held read now finds "old" on disk, but it is older than the read already shown, so its
    // result is discarded.
    older();
    ASSERT_TRUE(waitUntil([this] { return m_viewer->pendingReads() == 0; }));
    EXPECT_EQ(text(), QStringLiteral("new\n"));

    // A read for a log that is no longer selected never shows under the other title.
    m_viewer->fireRefreshTimerForTesting();
    // The refresh read for error_log is queued before the selection changes; running both leaves
    // only the access log's text.
    select(L("log.system.apacheAccess"));
    finishReads();
    EXPECT_EQ(text(), QStringLiteral("access\n"));
}

TEST_F(LHLogWindowTest, FollowsTheEndOnlyWhenWithin40PixelsOfIt)
{
    // 500 lines of 20 bytes; QPlainTextEdit's vertical scroll bar counts lines, so a maximum above
    // 100 means the first load is well above the end.
    writeLog(QStringLiteral("logs/error_log"), numberedLines(500, 20));
    m_viewer->window()->resize(860, 560);
    showAndRead();
    QScrollBar* bar = m_viewer->textView()->verticalScrollBar();
    // The first load starts at the top: not at the bottom, so it stays there.
    ASSERT_GT(bar->maximum(), 100);
    m_viewer->scrollToBottom();
    EXPECT_TRUE(m_viewer->scrollViewIsAtBottom());

    writeLog(QStringLiteral("logs/error_log"), numberedLines(600, 20));
    m_viewer->fireRefreshTimerForTesting();
    finishReads();
    // At the end, a refresh follows it to the new maximum.
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(text().endsWith(QStringLiteral("line 599 xxxxxxxxxx\n")));

    const int lineHeight = m_viewer->textView()->fontMetrics().lineSpacing();
    // With 16-pixel lines, for example, 40 / 16 + 2 = 4 lines, 64 pixels above the end, which is
    // beyond 40.
    const int up = 40 / lineHeight + 2;  // more than 40 pixels from the end
    bar->setValue(bar->maximum() - up);
    EXPECT_FALSE(m_viewer->scrollViewIsAtBottom());
    const int kept = bar->value();
    writeLog(QStringLiteral("logs/error_log"), numberedLines(700, 20));
    m_viewer->fireRefreshTimerForTesting();
    finishReads();
    EXPECT_TRUE(text().endsWith(QStringLiteral("line 699 xxxxxxxxxx\n")));
    // Away from the end, a refresh leaves the scroll position where it was.
    EXPECT_EQ(bar->value(), kept);

    // One line from the end is within the 40 pixels, so it counts as the bottom.
    bar->setValue(bar->maximum() - 1);
    EXPECT_TRUE(m_viewer->scrollViewIsAtBottom());
}

TEST_F(LHLogWindowTest, RevealShowsTheSelectedLog)
{
    writeLog(QStringLiteral("logs/error_log"), "e\n");
    showAndRead();
    m_viewer->revealButton()->click();
    // The reveal hook receives the selected log's full path.
    EXPECT_EQ(m_revealed, QStringList({errorLog()}));
}

TEST_F(LHLogWindowTest, ThemeChangeRecolours)
{
    // The two preferences give different text colours; each posted notification recolours the text
    // view, status label and top bar from LHTheme.
    LHTheme::setPreference(1);
    LHNotificationCenter::shared().post(LHThemeDidChangeNotification);
    EXPECT_EQ(m_viewer->textView()->palette().color(QPalette::Base), LHTheme::bg());
    const QColor darkText = m_viewer->textView()->palette().color(QPalette::Text);
    LHTheme::setPreference(2);
    LHNotificationCenter::shared().post(LHThemeDidChangeNotification);
    EXPECT_EQ(m_viewer->textView()->palette().color(QPalette::Base), LHTheme::bg());
    EXPECT_EQ(m_viewer->textView()->palette().color(QPalette::Text), LHTheme::textSoft());
    EXPECT_NE(m_viewer->textView()->palette().color(QPalette::Text), darkText);
    EXPECT_EQ(m_viewer->statusLabel()->palette().color(QPalette::WindowText), LHTheme::textMuted());
    EXPECT_EQ(m_viewer->topBar()->palette().color(QPalette::Window), LHTheme::bgElev());
}

// Reading as root: the tail is shown, kept for its log and not replaced by later failing reads.
class LHLogElevatedTest : public LHLogWindowTest {
protected:
    void SetUp() override
    {
        LHLogWindowTest::SetUp();
        // access_log gives a second, readable log to switch to.
        writeLog(QStringLiteral("logs/access_log"), "GET /\n");
        // Listed but unreadable even for root, who runs these tests: a named pipe.
        ASSERT_EQ(::mkfifo(QFile::encodeName(errorLog()).constData(), 0600), 0);
        showAndRead();
        // The unreadable error log is selected first, so the elevate button shows.
        ASSERT_TRUE(m_viewer->elevateButton()->isVisibleTo(m_viewer->window()));
    }
    void readAsRoot()
    {
        m_viewer->elevateButton()->click();
        // The button is disabled while the privileged read runs and enabled again when it ends,
        // which readAsRoot waits for.
        EXPECT_FALSE(m_viewer->elevateButton()->isEnabled());
        EXPECT_EQ(m_viewer->statusLabel()->text(), L("log.readingElevated"));
        ASSERT_TRUE(waitUntil([this] { return m_viewer->elevateButton()->isEnabled(); }));
    }
    LHFakePrivilege m_privilege;
};

TEST_F(LHLogElevatedTest, ASuccessfulReadShowsRootsTextAndStopsAutoRefresh)
{
    m_privilege.answer(LHFakePrivilege::Answer::Ran, "[error] root one\n[notice] root two\n");
    readAsRoot();
    ASSERT_EQ(m_privilege.lines().size(), 1);
    // The one privileged line refuses links and reads the same tail size as a normal read.
    EXPECT_TRUE(m_privilege.lines()[0].contains(QStringLiteral("test ! -L")));
    EXPECT_TRUE(m_privilege.lines()[0].contains(QStringLiteral("tail -c 262144")));
    EXPECT_TRUE(m_viewer->elevatedPaths().contains(errorLog()));
    EXPECT_EQ(text(), QStringLiteral("[error] root one\n[notice] root two\n"));
    // A root read turns auto-refresh off and removes the timer, so no tick replaces root's text.
    EXPECT_FALSE(m_viewer->autoRefreshCheckbox()->isChecked());
    EXPECT_EQ(m_viewer->refreshTimer(), nullptr);
    EXPECT_FALSE(m_viewer->elevateButton()->isVisibleTo(m_viewer->window()));
    const QString done = LHLocalizedFormat(QStringLiteral("log.readElevatedDone"), {errorLog()});
    EXPECT_EQ(m_viewer->statusLabel()->text(), done);

    // While the normal read still fails, filters and showing again leave root's text, unfiltered.
    m_viewer->filterField()->setText(QStringLiteral("notice"));
    // The filter's own read still fails, so root's text stays, unfiltered.
    finishReads();
    EXPECT_EQ(text(), QStringLiteral("[error] root one\n[notice] root two\n"));
    m_viewer->window()->close();
    showAndRead();
    EXPECT_EQ(text(), QStringLiteral("[error] root one\n[notice] root two\n"));
    EXPECT_EQ(m_viewer->statusLabel()->text(), done);

    // Another log shows its own text; coming back shows root's text again, never the other's.
    m_viewer->filterField()->clear();
    select(L("log.system.apacheAccess"));
    finishReads();
    EXPECT_EQ(text(), QStringLiteral("GET /\n"));
    select(L("log.system.apacheError"));
    finishReads();
    // Back on the error log, root's text stored for that path shows again.
    EXPECT_EQ(text(), QStringLiteral("[error] root one\n[notice] root two\n"));

    // Once the file can be read again, the normal read replaces root's text.
    ASSERT_TRUE(QFile::remove(errorLog()));
    writeLog(QStringLiteral("logs/error_log"), "readable again\n");
    // With the file readable again, a normal read wins over the stored root text.
    m_viewer->loadCurrentLog();
    finishReads();
    EXPECT_EQ(text(), QStringLiteral("readable again\n"));
}

// Root's output is bytes: a log in Latin-1 is shown decoded, and a tail cut from a longer file
// loses its partial first line, as a tail read as the user does.
TEST_F(LHLogElevatedTest, RootsBytesAreDecodedLikeAUserRead)
{
    m_privilege.answer(LHFakePrivilege::Answer::Ran, "caf\xe9 ouvert\n");
    readAsRoot();
    // Root's bytes take the same decoding as a user read: not UTF-8, so Latin-1.
    EXPECT_EQ(text(), QStringLiteral("caf\u00e9 ouvert\n"));

    // A log longer than the tail: root's tail begins inside a UTF-8 sequence of a cut line.
    const QString big = logPath(QStringLiteral("logs/big-error_log"));
    // Lines of text: the user's read shows this file first, and a line of a quarter million zero
    // bytes takes the text view seconds of font look-ups.
    const QByteArray line("[notice] a line of the log\n");
    // Ten bytes more than the tail; repeating the line and cutting with left(size) gives exactly
    // that size.
    const qsizetype size = LHLogWindowController::kTailBytes + 10;
    ASSERT_TRUE(writeFile(big, line.repeated(size / line.size() + 1).left(size)));
    m_viewer->reloadLogList();
    select(QStringLiteral("big, error"));
    finishReads();
    // Only the size of the file decides whether the tail was cut; the text is root's.
    m_privilege.answer(LHFakePrivilege::Answer::Ran, "\xa9 cut line\nr\xc3\xa9sum\xc3\xa9\n");
    // The root output starts with the last byte of a cut character; because the file is larger
    // than kTailBytes, everything through the first break is dropped, leaving "résumé\n".
    m_viewer->readWithPrivileges();
    ASSERT_TRUE(waitUntil([this] { return m_viewer->elevatedPaths().contains(logPath(QStringLiteral("logs/big-error_log"))); }));
    EXPECT_EQ(text(), QStringLiteral("r\u00e9sum\u00e9\n"));
}

struct ElevatedFailureCase {
    const char* name;
    LHFakePrivilege::Answer answer;
    int status;
    const char* statusKey;
};

class LHLogElevatedFailureTest : public LHLogElevatedTest,
                                 public ::testing::WithParamInterface<ElevatedFailureCase> {};

TEST_P(LHLogElevatedFailureTest, KeepsTheUnreadableStateAndTheButton)
{
    const ElevatedFailureCase& c = GetParam();
    // Cancelled with status 0 and Ran with status 1 both keep the log unreadable: their own status
    // key, the button visible and enabled, auto-refresh still on, no elevated path and empty text.
    m_privilege.answer(c.answer, "tail: refused\n", c.status);
    readAsRoot();
    EXPECT_EQ(m_viewer->statusLabel()->text(), L(c.statusKey));
    EXPECT_TRUE(m_viewer->elevateButton()->isVisibleTo(m_viewer->window()));
    EXPECT_TRUE(m_viewer->elevateButton()->isEnabled());
    EXPECT_TRUE(m_viewer->autoRefreshCheckbox()->isChecked());
    EXPECT_TRUE(m_viewer->elevatedPaths().isEmpty());
    EXPECT_EQ(text(), QString());
}

INSTANTIATE_TEST_SUITE_P(Answers, LHLogElevatedFailureTest,
                         ::testing::Values(ElevatedFailureCase{"Cancelled", LHFakePrivilege::Answer::Cancelled, 0, "log.readCancelled"},
                                           ElevatedFailureCase{"Failed", LHFakePrivilege::Answer::Ran, 1, "log.readFailed"}),
                         LHCaseName());

}  // namespace
