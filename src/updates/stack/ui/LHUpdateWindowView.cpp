#include "updates/stack/ui/LHUpdateWindowView.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTheme.h"
#include "platform/LHStrings.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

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

// A frame given from the bottom-left corner, as the layout is specified, in Qt's top-left terms.
QRect frame(int x, int yFromBottom, int width, int height)
{
    const QRectF flipped(x, LHUpdateWindowView::kHeight - yFromBottom - height, width, height);
    return LHMirror(LHUpdateWindowView::kWidth, flipped).toRect();
}

void setButton(QPushButton* button, const QString& titleKey, bool enabled)
{
    button->setVisible(!titleKey.isNull());
    if (!titleKey.isNull())
        button->setText(LHLocalized(titleKey));
    button->setEnabled(enabled);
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
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void LHUpdateWindowView::layOut()
{
    const int inner = kWidth - 48;
    m_title->setGeometry(frame(24, 284, inner, 40));
    m_body->setGeometry(frame(24, 120, inner, 156));
    m_progress->setGeometry(frame(24, 90, inner, 20));
    m_detail->setGeometry(frame(24, 54, inner, 32));
    m_primary->setGeometry(frame(kWidth - 154, 14, 130, 32));
    m_secondary->setGeometry(frame(kWidth - 292, 14, 130, 32));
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
        m_body->setPlainText(content.body);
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
