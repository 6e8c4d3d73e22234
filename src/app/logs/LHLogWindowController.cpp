#include "app/logs/LHLogWindowController.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHPaths.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHPlainWindow.h"
#include "foundation/ui/LHScreenFit.h"
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "platform/LHWorkspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

void setColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    palette.setColor(QPalette::Disabled, role, colour);
    widget->setPalette(palette);
}

// The file manager's way of writing a file size: decimal units, "bytes" below a kilobyte.
QString fileSizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Reads up to `length` bytes at `offset`, retrying short reads; empty on any error.
QByteArray readAt(int fd, qint64 offset, qint64 length)
{
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, bytes.data() + done, static_cast<size_t>(length - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;  // the file shrank meanwhile: keep what was there
        done += n;
    }
    bytes.truncate(static_cast<qsizetype>(done));
    return bytes;
}

// A menu or a modal window is open: the refresh waits, so a re-read does not run behind them.
bool menuOrModalIsOpen()
{
    return QApplication::activePopupWidget() != nullptr || QApplication::activeModalWidget() != nullptr;
}

}  // namespace

LHLogWindowController& LHLogWindowController::shared()
{
    // A function-local static is created once, thread-safely, and lives for the run.
    static auto* controller = new LHLogWindowController;
    return *controller;
}

LHLogWindowController::LHLogWindowController(LHLogViewerHooks hooks, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks))
{
    if (!m_hooks.runRead)
        m_hooks.runRead = [](std::function<void()> fn) { LHDispatch::global(std::move(fn)); };
    if (!m_hooks.refreshIsPaused)
        m_hooks.refreshIsPaused = menuOrModalIsOpen;
    if (!m_hooks.reveal)
        m_hooks.reveal = LHWorkspace::revealFile;
    buildWindow();
    LHNotificationCenter::shared().addObserver(LHThemeDidChangeNotification, nullptr, this,
                                               [this](const LHNotification&) { themeDidChange(); });
}

LHLogWindowController::~LHLogWindowController()
{
    if (m_refreshTimer)
        m_refreshTimer->stop();
    delete m_window.data();
}

void LHLogWindowController::buildWindow()
{
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(L("log.title"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // No taller than the screen it opens on: the text gives up the height.
    window->resize(LHScreenFit::boundedSize(window, QSize(860, 560)));
    window->setAutoFillBackground(true);
    window->installEventFilter(this);
    m_window = window;
    // A window deleted by its owner (the gallery) must not be deleted again, nor refreshed.
    connect(window, &QObject::destroyed, this, [this] {
        windowWillClose();
        m_window = nullptr;
    });

    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_topBar = new QWidget;
    m_topBar->setFixedHeight(44);
    m_topBar->setAutoFillBackground(true);
    auto* bar = new QHBoxLayout(m_topBar);
    bar->setContentsMargins(12, 9, 12, 10);
    bar->setSpacing(10);

    m_logSelector = new QComboBox;
    m_logSelector->setFixedSize(280, 25);
    connect(m_logSelector, &QComboBox::activated, this, [this] { loadCurrentLog(); });
    bar->addWidget(m_logSelector);

    m_filterField = new QLineEdit;
    m_filterField->setPlaceholderText(L("log.filter"));
    m_filterField->setClearButtonEnabled(true);
    m_filterField->setMinimumWidth(200);
    m_filterField->setFixedHeight(25);
    connect(m_filterField, &QLineEdit::textChanged, this, [this] { loadCurrentLog(); });
    bar->addWidget(m_filterField, 1);

    m_autoRefreshCheckbox = new QCheckBox(L("log.autoRefresh"));
    m_autoRefreshCheckbox->setChecked(true);
    connect(m_autoRefreshCheckbox, &QCheckBox::toggled, this, [this] { updateTimer(); });
    bar->addWidget(m_autoRefreshCheckbox);

    m_revealButton = new QPushButton(L("log.reveal"));
    m_revealButton->setMinimumWidth(100);
    m_revealButton->setFixedHeight(25);
    connect(m_revealButton, &QPushButton::clicked, this, [this] { revealInFinder(); });
    bar->addWidget(m_revealButton);
    column->addWidget(m_topBar);

    m_textView = new QPlainTextEdit;
    m_textView->setReadOnly(true);
    m_textView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_textView->setUndoRedoEnabled(false);
    m_textView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A server's lines read left to right in every interface; the view is set as they are, which
    // leaves what is copied from it as the file has it.
    m_textView->setLayoutDirection(Qt::LeftToRight);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    mono.setWeight(QFont::Normal);
    m_textView->setFont(mono);
    column->addWidget(m_textView, 1);

    auto* bottom = new QWidget;
    bottom->setFixedHeight(24);
    auto* line = new QHBoxLayout(bottom);
    line->setContentsMargins(12, 1, 10, 1);
    line->setSpacing(8);
    m_statusLabel = new QLabel;
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setFont(LHTheme::fontSmall());
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(m_statusLabel, 1);
    m_elevateButton = new QPushButton(L("log.elevate"));
    QFont small = LHTheme::systemFont(11, QFont::Normal);
    m_elevateButton->setFont(small);
    m_elevateButton->setFixedHeight(22);
    m_elevateButton->setMinimumWidth(210);
    m_elevateButton->setVisible(false);
    connect(m_elevateButton, &QPushButton::clicked, this, [this] { readWithPrivileges(); });
    line->addWidget(m_elevateButton);
    column->addWidget(bottom);

    themeDidChange();
    LHCentreOnScreen(window);
}

void LHLogWindowController::themeDidChange()
{
    if (!m_window)
        return;
    setColour(m_window, QPalette::Window, LHTheme::bg());
    setColour(m_topBar, QPalette::Window, LHTheme::bgElev());
    setColour(m_textView, QPalette::Base, LHTheme::bg());
    setColour(m_textView, QPalette::Text, LHTheme::textSoft());
    setColour(m_statusLabel, QPalette::WindowText, LHTheme::textMuted());
    m_window->update();
}

QList<LHLogEntry> LHLogWindowController::currentLogEntries()
{
    QList<LHLogEntry> entries;
    for (const LHPathEntry& e : LHPaths::systemLogs())
        entries.append({e.title, e.path, false});
    const QList<LHPathEntry> projects = LHPaths::projectLogs();
    if (!projects.isEmpty()) {
        entries.append({{}, {}, true});
        for (const LHPathEntry& e : projects)
            entries.append({e.title, e.path, false});
    }
    return entries;
}

void LHLogWindowController::reloadLogList()
{
    m_logs = currentLogEntries();
    const QString remembered = m_logSelector->currentIndex() >= 0 ? m_logSelector->currentText() : QString();
    m_logSelector->clear();
    for (const LHLogEntry& entry : m_logs) {
        if (entry.separator)
            m_logSelector->insertSeparator(m_logSelector->count());
        else
            m_logSelector->addItem(entry.title);
    }
    const int again = remembered.isEmpty() ? -1 : m_logSelector->findText(remembered, Qt::MatchExactly);
    if (again >= 0) {
        m_logSelector->setCurrentIndex(again);
    } else if (!m_logs.isEmpty() && m_logs.first().separator && m_logs.size() > 1) {
        // With no server log the list starts with the separator line: the first log is meant.
        m_logSelector->setCurrentIndex(1);
    }
}

QString LHLogWindowController::currentLogPath() const
{
    if (m_logSelector->currentIndex() < 0)
        return {};
    const QString title = m_logSelector->currentText();
    for (const LHLogEntry& entry : m_logs)
        if (!entry.separator && entry.title == title)
            return entry.path;
    return {};
}

std::optional<QString> LHLogWindowController::readTailOfFile(const QString& path, qint64& size)
{
    // Non-blocking, so that a named pipe in place of a log cannot hold a reader for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        ::close(fd);
        return std::nullopt;
    }
    size = end;
    const qint64 start = end < kTailBytes ? 0 : end - kTailBytes;
    QByteArray bytes = end == 0 ? QByteArray() : readAt(fd, start, qMin<qint64>(end - start, kTailBytes));
    ::close(fd);
    if (bytes.isEmpty() && end > 0)
        return std::nullopt;
    return decodeTail(std::move(bytes), start > 0);
}

QString LHLogWindowController::decodeTail(QByteArray bytes, bool cut)
{
    // The cut first line goes before decoding: it may begin inside a UTF-8 sequence, which would
    // otherwise make the whole text fall back to Latin-1. A single line break that ends the text
    // keeps the text whole.
    if (cut) {
        const qsizetype firstBreak = bytes.indexOf('\n');
        if (firstBreak >= 0 && firstBreak != bytes.size() - 1)
            bytes.remove(0, firstBreak + 1);
    }
    QString text;
    if (std::optional<QString> utf8 = LHDecodeUtf8(bytes))
        text = std::move(*utf8);
    else
        text = QString::fromLatin1(bytes);
    // Control characters have no glyph in any face: the text view would look through every font for
    // each, seconds for the run of zero bytes a log cut short by a crash ends in. They show as the
    // replacement character; tabs and line ends stay.
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || (u >= 0x7f && u < 0xa0))
            c = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

LHLogRead LHLogWindowController::readLog(const QString& path, const QString& filter)
{
    LHLogRead read;
    qint64 size = 0;
    read.text = readTailOfFile(path, size);
    if (!read.text) {
        read.status = LHLocalizedFormat(QStringLiteral("log.unreadable"), {LHLeftToRightText(QFileInfo(path).fileName())});
        return read;
    }
    QString status = LHLocalizedFormat(QStringLiteral("log.tailNote"), {LHLeftToRightText(path), fileSizeText(size)});
    if (!filter.isEmpty()) {
        QStringList kept;
        for (const QString& line : read.text->split(QLatin1Char('\n')))
            if (line.contains(filter, Qt::CaseInsensitive))
                kept.append(line);
        read.text = kept.join(QLatin1Char('\n'));
        status += LHLocalizedFormat(QStringLiteral("log.matchingLines"), {static_cast<qint64>(kept.size())});
    }
    if (size >= kVeryLargeBytes)
        status += L("log.veryLarge");
    read.status = status;
    return read;
}

void LHLogWindowController::loadCurrentLog()
{
    const QString path = currentLogPath();
    if (path.isEmpty())
        return;
    const QString filter = m_filterField->text();
    const bool wasAtBottom = scrollViewIsAtBottom();
    const quint64 sequence = m_nextSequence++;
    ++m_pendingReads;
    QPointer<LHLogWindowController> self(this);
    m_hooks.runRead([self, sequence, path, filter, wasAtBottom] {
        LHLogRead read = readLog(path, filter);
        LHDispatch::main([self, sequence, path, read = std::move(read), wasAtBottom] {
            if (self)
                self->applyRead(sequence, path, read, wasAtBottom);
        });
    });
}

void LHLogWindowController::applyRead(quint64 sequence, const QString& path, const LHLogRead& read, bool wasAtBottom)
{
    --m_pendingReads;
    // A result for a log that is no longer selected, or older than one already shown, is stale.
    if (path != currentLogPath() || sequence < m_shownSequence)
        return;
    m_shownSequence = sequence;
    if (!read.text && m_elevatedPaths.contains(path)) {
        showElevatedText(path);
        return;
    }
    showText(read.text.value_or(QString()), !wasAtBottom);
    m_statusLabel->setText(read.status);
    m_elevateButton->setVisible(!read.text.has_value());
    if (wasAtBottom)
        scrollToBottom();
}

void LHLogWindowController::showText(const QString& text, bool keepPosition)
{
    // An unchanged text stays as it is, with the user's selection and scroll position.
    if (m_textView->toPlainText() == text)
        return;
    QScrollBar* vertical = m_textView->verticalScrollBar();
    QScrollBar* horizontal = m_textView->horizontalScrollBar();
    const int top = vertical->value();
    const int left = horizontal->value();
    m_textView->setPlainText(text);
    if (keepPosition) {
        vertical->setValue(top);
        horizontal->setValue(left);
    }
}

void LHLogWindowController::showElevatedText(const QString& path)
{
    showText(m_elevatedTexts.value(path), false);
    m_elevateButton->setVisible(false);
    m_statusLabel->setText(LHLocalizedFormat(QStringLiteral("log.readElevatedDone"), {LHLeftToRightText(path)}));
    scrollToBottom();
}

bool LHLogWindowController::scrollViewIsAtBottom() const
{
    // The plain-text view scrolls by lines; every line is one block, as lines never wrap.
    const QScrollBar* vertical = m_textView->verticalScrollBar();
    const int linesBelow = vertical->maximum() - vertical->value();
    return linesBelow * m_textView->fontMetrics().lineSpacing() < kBottomSlack;
}

void LHLogWindowController::scrollToBottom()
{
    QScrollBar* vertical = m_textView->verticalScrollBar();
    vertical->setValue(vertical->maximum());
}

void LHLogWindowController::updateTimer()
{
    windowWillClose();
    if (!m_autoRefreshCheckbox->isChecked() || !m_window || !m_window->isVisible())
        return;
    auto* timer = new QTimer(this);
    timer->setInterval(kRefreshMilliseconds);
    connect(timer, &QTimer::timeout, this, [this] { refreshTimerFired(); });
    timer->start();
    m_refreshTimer = timer;
}

void LHLogWindowController::refreshTimerFired()
{
    if (m_hooks.refreshIsPaused())
        return;
    loadCurrentLog();
}

void LHLogWindowController::fireRefreshTimerForTesting()
{
    if (m_refreshTimer)
        refreshTimerFired();
}

void LHLogWindowController::showWindowAndReload()
{
    reloadLogList();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    loadCurrentLog();
    updateTimer();
}

// Stops and forgets the refresh timer (closing the window, or before a new one is set up).
void LHLogWindowController::windowWillClose()
{
    if (m_refreshTimer) {
        m_refreshTimer->stop();
        m_refreshTimer->deleteLater();
        m_refreshTimer = nullptr;
    }
}

bool LHLogWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close)
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void LHLogWindowController::revealInFinder()
{
    const QString path = currentLogPath();
    if (!path.isEmpty())
        m_hooks.reveal(path);
}

QString LHLogWindowController::privilegedTailCommandForPath(const QString& path)
{
    const QString quoted = LHShellQuote(path);
    return LHFormat(QStringLiteral("/usr/bin/test ! -L %@ && /usr/bin/tail -c %llu -- %@"),
                    {quoted, static_cast<quint64>(kTailBytes), quoted});
}

void LHLogWindowController::readWithPrivileges()
{
    const QString path = currentLogPath();
    if (path.isEmpty())
        return;
    m_statusLabel->setText(L("log.readingElevated"));
    m_elevateButton->setEnabled(false);
    QPointer<LHLogWindowController> self(this);
    LHTaskRunner::runPrivilegedShell(privilegedTailCommandForPath(path), [self, path](const LHTaskResult& result) {
        if (!self)
            return;
        self->m_elevateButton->setEnabled(true);
        if (result.cancelled) {
            self->m_statusLabel->setText(L("log.readCancelled"));
            return;
        }
        if (!result.succeeded()) {
            self->m_statusLabel->setText(L("log.readFailed"));
            return;
        }
        self->m_elevatedPaths.insert(path);
        // Decoded like a tail read as the user: root's bytes need not be UTF-8, and a tail of a
        // longer file begins inside a line (the size, unlike the contents, is usually visible).
        const bool cut = QFileInfo(path).size() > kTailBytes;
        self->m_elevatedTexts.insert(path, decodeTail(result.outputBytes, cut));
        self->m_autoRefreshCheckbox->setChecked(false);
        self->updateTimer();
        // Root's text belongs to the log it was read for: another log selected meanwhile keeps
        // its own text, and coming back shows this one.
        if (self->currentLogPath() == path)
            self->showElevatedText(path);
    });
}
