#include "updates/stack/ui/LHUpdateWindowView.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHDirectionMarks.h"
#include "foundation/ui/LHPlainWindow.h"
#include "platform/LHStrings.h"

#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocument>
#include <QTextOption>

namespace {

void setColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, role, colour);
    widget->setPalette(palette);
}

QLabel* wrappingLabel(const QFont& font)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    label->setFont(font);
    return label;
}

constexpr int kMargin = 24;
constexpr int kTitleTop = 16;
constexpr int kTitleHeight = 40;
constexpr int kDetailHeight = 32;
constexpr int kProgressHeight = 20;
constexpr int kButtonWidth = 130;
constexpr int kButtonHeight = 32;
constexpr int kButtonGap = 8;
constexpr int kBottomMargin = 14;
// The body scrolls; when long titles and details leave it less than this, the window grows instead.
constexpr int kLeastBodyHeight = 60;

void setButton(QPushButton* button, const QString& titleKey, bool enabled)
{
    button->setVisible(!titleKey.isNull());
    if (!titleKey.isNull())
        button->setText(LHLocalized(titleKey));
    button->setEnabled(enabled);
}

// At least the designed width, wider when the title needs it in the interface language.
int buttonWidth(const QPushButton* button)
{
    return button->isHidden() ? kButtonWidth : qMax(kButtonWidth, button->sizeHint().width());
}

// The two keys act through the window: a button's own shortcut would be replaced by the mnemonic of
// each new title.
void pressOnKey(QWidget* window, const QList<QKeySequence>& keys, QPushButton* button)
{
    for (const QKeySequence& key : keys)
        QObject::connect(new QShortcut(key, window), &QShortcut::activated, button, [button] {
            if (button->isVisible() && button->isEnabled())
                button->click();
        });
}

}  // namespace

LHUpdateWindowView::LHUpdateWindowView() : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint |
                                                                Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(LHLocalized(QStringLiteral("update.feature.window.title")));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);

    m_title = wrappingLabel(LHTheme::fontTitle());
    m_title->setParent(this);

    m_body = new QPlainTextEdit(this);
    m_body->setReadOnly(true);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_body->setFont(LHTheme::fontBody());
    m_body->setCursorWidth(0);  // selectable, but no caret in a text nobody edits
    m_body->setContentsMargins(0, 2, 0, 2);  // the text inset: none across, 2 above and below
    m_body->document()->setDocumentMargin(0);
    m_body->viewport()->setAutoFillBackground(false);
    m_body->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);

    m_detail = wrappingLabel(LHTheme::fontSmall());
    m_detail->setParent(this);

    m_primary = new QPushButton(this);
    m_primary->setDefault(true);
    connect(m_primary, &QPushButton::clicked, this, [this] {
        if (onPrimary)
            onPrimary();
    });
    pressOnKey(this, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, m_primary);
    m_secondary = new QPushButton(this);
    connect(m_secondary, &QPushButton::clicked, this, [this] {
        if (onSecondary)
            onSecondary();
    });
    pressOnKey(this, {QKeySequence(Qt::Key_Escape)}, m_secondary);

    layOut();
    applyTheme();
    LHCentreOnScreen(this);
}

void LHUpdateWindowView::layOut()
{
    // The designed frames, with the title and the detail as tall as their text needs and the buttons
    // as wide as their titles: the body between them gives up what they take.
    const int inner = kWidth - 2 * kMargin;
    const int titleHeight = qMax(kTitleHeight, m_title->heightForWidth(inner));
    const int detailHeight = qMax(kDetailHeight, m_detail->heightForWidth(inner));
    const int bodyTop = kTitleTop + titleHeight + 8;
    const int belowBody = 10 + kProgressHeight + 4 + detailHeight + 8 + kButtonHeight + kBottomMargin;
    const int height = qMax(kHeight, bodyTop + kLeastBodyHeight + belowBody);
    setFixedSize(kWidth, height);

    const auto place = [](QWidget* view, int x, int y, int width, int viewHeight) {
        view->setGeometry(LHMirror(kWidth, QRectF(x, y, width, viewHeight)).toRect());
    };
    place(m_title, kMargin, kTitleTop, inner, titleHeight);
    place(m_body, kMargin, bodyTop, inner, height - belowBody - bodyTop);
    int y = height - belowBody + 10;
    place(m_progress, kMargin, y, inner, kProgressHeight);
    y += kProgressHeight + 4;
    place(m_detail, kMargin, y, inner, detailHeight);
    y += detailHeight + 8;
    const int primaryWidth = buttonWidth(m_primary);
    const int secondaryWidth = buttonWidth(m_secondary);
    place(m_primary, kWidth - kMargin - primaryWidth, y, primaryWidth, kButtonHeight);
    place(m_secondary, kWidth - kMargin - primaryWidth - kButtonGap - secondaryWidth, y, secondaryWidth, kButtonHeight);

    // The body sits on the interface's leading side whatever the direction of its sentences, which
    // are often the server's English notes; set only on a change, as it lays the whole body out again.
    QTextOption option = m_body->document()->defaultTextOption();
    const Qt::Alignment side = Qt::AlignAbsolute | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    if (option.alignment() != side) {
        option.setAlignment(side);
        m_body->document()->setDefaultTextOption(option);
    }
}

void LHUpdateWindowView::applyTheme()
{
    setColour(this, QPalette::Window, LHTheme::bg());
    setColour(m_title, QPalette::WindowText, LHTheme::text());
    setColour(m_body, QPalette::Text, LHTheme::textSoft());
    setColour(m_detail, QPalette::WindowText, LHTheme::textMuted());
}

void LHUpdateWindowView::render(const LHUpdateWindowContent& content)
{
    m_title->setText(content.title);
    // Rewriting the same body would throw away the reader's selection and scroll position.
    if (m_body->toPlainText() != content.body)
        LHSetPlainTextByParagraph(m_body, content.body);
    m_detail->setText(content.detail);
    setButton(m_primary, content.primaryTitle, true);
    setButton(m_secondary, content.secondaryTitle, content.secondaryEnabled);

    m_progress->setVisible(content.progressVisible);
    if (content.progressIndeterminate) {
        m_progress->setRange(0, 0);  // Qt's busy indicator: indeterminate and animated
    } else {
        m_progress->setRange(0, 100);
        m_progress->setValue(static_cast<int>(content.progressPercent));
    }
    layOut();
}

void LHUpdateWindowView::closeEvent(QCloseEvent* event)
{
    if (onClose)
        onClose();
    event->accept();
}

void LHUpdateWindowView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LayoutDirectionChange)
        layOut();
    QWidget::changeEvent(event);
}
