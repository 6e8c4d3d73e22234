#include "foundation/LHLayoutDirection.h"
#include "foundation/ui/LHDirectionMarks.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

const QString kPath = QStringLiteral("/Applications/NORBA/norbafiles/php/.8.2.new-4711/");

// "Could not remove %@." in Urdu, the path isolated as a right-to-left interface draws it.
QString urduSentenceWithPath()
{
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    const QString text = LHLeftToRightText(kPath)
                         + QStringLiteral(" \u06a9\u0648 \u06c1\u0679\u0627\u06cc\u0627 \u0646\u06c1\u06cc\u06ba"
                                          " \u062c\u0627 \u0633\u06a9\u0627\u06d4");
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    return text;
}

class LHDirectionMarksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LHKeepDirectionMarksOffTheClipboard();
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    static QString bare() { return LHWithoutLeftToRightMarks(urduSentenceWithPath()); }
};

// What is drawn carries the marks that keep the path in its order; what is copied from a text view
// or an alert's selectable label is the bare text, in every text form.
TEST_F(LHDirectionMarksTest, CopiesOfTheProgramsTextsLoseTheMarks)
{
    const QString text = urduSentenceWithPath();
    ASSERT_NE(bare(), text);

    QPlainTextEdit view(text);
    view.setReadOnly(true);
    view.selectAll();
    view.copy();
    QApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), bare());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(kPath));

    QGuiApplication::clipboard()->clear();
    QLabel label(text);
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.setSelection(0, static_cast<int>(text.size()));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&label, &copy);
    QApplication::processEvents();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), bare());
    for (const QString& format : copied->formats())
        EXPECT_EQ(LHWithoutLeftToRightMarks(QString::fromUtf8(copied->data(format))), QString::fromUtf8(copied->data(format)))
            << format.toStdString();
}

// A text without marks is left as it was put: the same data, not a copy of it.
TEST_F(LHDirectionMarksTest, TextWithoutMarksIsLeftAlone)
{
    auto* data = new QMimeData;
    data->setText(kPath);
    QGuiApplication::clipboard()->setMimeData(data);
    QApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData(), data);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kPath);
}

// "<path> could not be removed." in Urdu runs right to left, though the first letter in it is the
// path's; an English line keeps running left to right.
TEST(LHDirectionMarks, AParagraphOpeningWithAnIsolatedPathTakesTheDirectionOfItsWords)
{
    QPlainTextEdit view;
    const QString english = QStringLiteral("The core package could not be unpacked (no space left on device).");
    LHSetPlainTextByParagraph(&view, urduSentenceWithPath() + QLatin1Char('\n') + english);
    EXPECT_EQ(view.toPlainText(), urduSentenceWithPath() + QLatin1Char('\n') + english);
    const QTextBlock first = view.document()->begin();
    EXPECT_EQ(first.textDirection(), Qt::RightToLeft);
    EXPECT_EQ(first.next().textDirection(), Qt::LeftToRight);
}

}  // namespace
