// Views of the foundation: the button in its four styles, and the error alert (also with the
// longest message it shows, an address nothing could open).
#include "LHGallery.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHErrorPresenter.h"
#include "platform/LHStrings.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

namespace {

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(LHTheme::fontSmall());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, LHTheme::textMuted());
    label->setPalette(palette);
    return label;
}

// Each style enabled and disabled; the third column carries a menu arrow.
QWidget* makeButtons()
{
    struct Row {
        const char* style;
        qint64 value;
        const char* title;
        const char* symbol;
    };
    const Row rows[] = {
        {"Primary", LHButton::Primary, "Start all", "play.fill"},
        {"Secondary", LHButton::Secondary, "Restart", "arrow.clockwise"},
        {"Danger", LHButton::Danger, "Stop all", "stop.fill"},
        {"Plain", LHButton::Plain, "Open folder", "folder"},
    };
    auto* panel = new QWidget;
    panel->setAutoFillBackground(true);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->addWidget(caption(QStringLiteral("enabled"), panel), 0, 1);
    grid->addWidget(caption(QStringLiteral("disabled"), panel), 0, 2);
    grid->addWidget(caption(QStringLiteral("menu"), panel), 0, 3);
    int line = 1;
    for (const Row& row : rows) {
        grid->addWidget(caption(QString::fromLatin1(row.style), panel), line, 0);
        for (int column = 1; column <= 3; ++column) {
            LHButton* button = LHButton::buttonWithTitle(QString::fromLatin1(row.title), row.value, nullptr, panel);
            button->setSymbolName(QString::fromLatin1(row.symbol));
            button->setEnabled(column != 2);
            button->setShowsMenuArrow(column == 3);
            button->setFixedSize(qMax(120, static_cast<int>(button->fittingWidth())), 28);
            grid->addWidget(button, line, column);
        }
        ++line;
    }
    return panel;
}

QWidget* makeErrorAlert()
{
    return LHErrorPresenter::makeAlert(
        QStringLiteral("Apache could not start: port 80 is already in use by another program."));
}

// The message as the command object words it: the address set in its own order.
QWidget* makeOpenFailedAlert()
{
    return LHErrorPresenter::makeAlert(LHLocalizedFormat(QStringLiteral("msg.openFailed"),
                                                         {LHLeftToRightText(QStringLiteral("http://[2001:db8::5]:4002/"))}));
}

}  // namespace

LH_GALLERY_VIEW("buttons", makeButtons);
LH_GALLERY_VIEW("error-alert", makeErrorAlert);
LH_GALLERY_VIEW("error-alert-open-failed", makeOpenFailedAlert);
