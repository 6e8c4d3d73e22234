#include "foundation/ui/LHDirectionMarks.h"

#include "foundation/LHLayoutDirection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

namespace {

// Ours: where the platform tells who owns the clipboard, its answer; elsewhere another program's
// contents reach Qt wrapped in Qt's internal mime data, and the program's own are its own objects.
bool isOurs(const QClipboard& clipboard, QClipboard::Mode mode, const QMimeData& data)
{
    const bool owned = mode == QClipboard::Selection ? clipboard.ownsSelection()
                       : mode == QClipboard::FindBuffer ? clipboard.ownsFindBuffer()
                                                        : clipboard.ownsClipboard();
    return owned || !data.inherits("QInternalMimeData");
}

void putBackWithoutMarks(QClipboard::Mode mode)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard->mimeData(mode);
    if (!data || !isOurs(*clipboard, mode, *data))
        return;
    // Every text form (plain, HTML) loses the marks; other forms stay as they were.
    auto bare = std::make_unique<QMimeData>();
    bool marked = false;
    for (const QString& format : data->formats()) {
        QByteArray bytes = data->data(format);
        if (format.startsWith(QLatin1String("text/"))) {
            const QString text = QString::fromUtf8(bytes);
            const QString without = LHWithoutLeftToRightMarks(text);
            if (without != text) {
                marked = true;
                bytes = without.toUtf8();
            }
        }
        bare->setData(format, bytes);
    }
    if (marked)
        clipboard->setMimeData(bare.release(), mode);
}

}  // namespace

void LHKeepDirectionMarksOffTheClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || clipboard->property("norbaKeepsMarksOff").toBool())
        return;
    clipboard->setProperty("norbaKeepsMarksOff", true);
    // Queued: the copy that changed the clipboard has finished with its data by then.
    QObject::connect(clipboard, &QClipboard::changed, clipboard, &putBackWithoutMarks, Qt::QueuedConnection);
}

void LHSetPlainTextByParagraph(QPlainTextEdit* view, const QString& text)
{
    view->setPlainText(text);
    // Only a paragraph with an isolate can be guessed wrong; the others keep Qt's natural direction.
    const QChar isolate(0x2066);
    QTextCursor cursor(view->document());
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        const QString paragraph = block.text();
        if (!paragraph.contains(isolate))
            continue;
        QTextBlockFormat format = block.blockFormat();
        format.setLayoutDirection(paragraph.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
}
