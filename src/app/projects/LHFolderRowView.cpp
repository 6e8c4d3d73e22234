/*
 * Builds and paints one row of the projects list for a folder that has no port yet, and assembles
 * the whole list of rows. The constructor derives the folder path, the URL and the shown address
 * once, then adds three buttons to the row's button set. placeButtons lays the buttons out from
 * the right edge and runs again on every resize and every change of layout direction. Painting
 * draws a hollow dot, the elided name and address in rectangles mirrored for right to left, and
 * then the buttons. The button set sees each event before QWidget does.
 */
#include "app/projects/LHFolderRowView.h"

#include "app/projects/LHProjectOperations.h"
#include "app/projects/LHProjectWizard.h"
#include "app/projects/LHVHostRowView.h"
#include "foundation/LHLayoutDirection.h"
#include "foundation/LHPaths.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHTextLabel.h"
#include "platform/LHStrings.h"
#include "stack/projects/LHProjectFacts.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// The text room beside the buttons; the name gets 0.45 of it.
qreal textRoom(qreal width)
{
    // 26 is where the name starts, just past the dot. 284 is the span the buttons take (they start
    // 274 from the right edge, see placeButtons) plus a gap of 10. Example: width 500 gives 190,
    // so the name gets 85.5. A row narrower than 310 gives 0.
    return std::max<qreal>(0, width - 26 - 284);
}

}  // namespace

LHFolderRowView::LHFolderRowView(const QString& folderName, const QString& projectsRoot, QWidget* parent)
    : QWidget(parent)
    , m_folderName(folderName)
{
    resize(kInitialWidth, kInitialHeight);
    m_folderPath = LHJoinPath(projectsRoot, folderName);
    m_url = LHVirtualHost::urlForFolderNamed(folderName, projectsRoot);
    // The address is the URL's host followed by its path; an invalid URL gives empty parts for
    // both.
    m_address = LHFormat(QStringLiteral("%@%@/"), {m_url.isValid() ? m_url.host() : QString(QStringLiteral("")),
                                                   m_url.isValid() ? m_url.path() : QString(QStringLiteral(""))});
    // The path already ends in "/": the address ends in exactly one.
    if (m_address.endsWith(QStringLiteral("//")))
        m_address.chop(1);
    // The tooltip shows the full folder path on one line and the localized no-port note below it.
    setToolTip(LHPlainToolTip(LHFormat(QStringLiteral("%@\n%@"), {LHLeftToRightText(m_folderPath), L("folder.noPort")})));
    buildButtons();
}

void LHFolderRowView::buildButtons()
{
    // Each button callback checks this guard first, so a click that arrives after the row is gone
    // does nothing.
    QPointer<LHFolderRowView> self(this);
    m_openId = m_buttons.add(L("folder.open"), LHButton::Secondary, [self](LHButton*) {
        // No address could be made for the folder, so there is nothing to open.
        if (self && self->m_url.isValid() && !self->m_url.isEmpty())
            LHProjectOperations::current().openUrl(self->m_url);
    });
    // The open button's tooltip shows the exact address it opens.
    m_buttons.setToolTip(m_openId, LHPlainToolTip(LHLeftToRightText(m_address)));
    m_folderId = m_buttons.add(L("btn.folder"), LHButton::Plain, [self](LHButton*) {
        if (self)
            LHProjectOperations::current().revealFile(self->m_folderPath);
    });
    m_assignId = m_buttons.add(L("folder.assignPort"), LHButton::Plain, [self](LHButton*) {
        if (self)
            self->assignPort();
    });
    // Places the buttons now, so they have a position before the first resize event arrives.
    placeButtons();
}

void LHFolderRowView::assignPort()
{
    // A row shown as its own top-level window passes null, so the action or wizard is never
    // parented to the row itself.
    QWidget* w = window() == this ? nullptr : window();
    // An action set through setAssignPortAction takes the place of the project wizard.
    if (m_assignPortAction)
        m_assignPortAction(m_folderName, w);
    else
        LHProjectWizard::presentFromWindow(w, m_folderName);
}

void LHFolderRowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

void LHFolderRowView::changeEvent(QEvent* event)
{
    // A change of the interface's direction flips the whole row.
    if (event->type() == QEvent::LayoutDirectionChange)
        placeButtons();
    QWidget::changeEvent(event);
}

void LHFolderRowView::placeButtons()
{
    const qreal w = width();
    // Centres the 24-high buttons vertically; a row 30 high gives y = 3.
    const qreal y = height() / 2.0 - 12;
    // Laid out right to left from a right margin of 10, with gaps of 4: assign (124 wide) at
    // w-134, folder (74) at w-212, open (58) at w-274. At width 500 that is x = 366, 288 and 226,
    // and LHMirror then flips each one for right to left.
    const qreal assignX = w - 10 - 124;
    const qreal folderX = assignX - 78;
    const qreal openX = folderX - 62;
    m_buttons.setGeometry(m_assignId, LHMirror(w, QRectF(assignX, y, 124, 24)).toRect());
    m_buttons.setGeometry(m_folderId, LHMirror(w, QRectF(folderX, y, 74, 24)).toRect());
    m_buttons.setGeometry(m_openId, LHMirror(w, QRectF(openX, y, 58, 24)).toRect());
}

QRectF LHFolderRowView::dotRect() const
{
    return LHMirror(width(), QRectF(10, height() / 2.0 - 3.5, 7, 7));
}

QRectF LHFolderRowView::nameRect() const
{
    return LHMirror(width(), QRectF(26, height() / 2.0 - 8, textRoom(width()) * 0.45, 16));
}

QRectF LHFolderRowView::addressRect() const
{
    const qreal room = textRoom(width());
    const qreal name = room * 0.45;
    // The address starts 8 past the name and takes the rest of the text room; its width never goes
    // below 0.
    return LHMirror(width(), QRectF(26 + name + 8, height() / 2.0 - 7, std::max<qreal>(0, room - name - 8), 14));
}

void LHFolderRowView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(LHTheme::textMuted(), 1.5));
    // The rectangle is inset by half the 1.5 pen width so the stroke stays inside the 7 by 7 dot.
    p.drawEllipse(dotRect().adjusted(0.75, 0.75, -0.75, -0.75));

    LHDrawRowText(p, nameRect(), m_folderName, LHTheme::fontBody(), LHTheme::text(), Qt::ElideMiddle);
    LHDrawRowText(p, addressRect(), m_address, LHTheme::fontSmall(), LHTheme::textMuted(), Qt::ElideMiddle);
    m_buttons.paint(p);
}

bool LHFolderRowView::event(QEvent* event)
{
    // An event the button set consumes (for example a click on a button) never reaches QWidget's
    // own handling.
    if (m_buttons.rowEvent(event))
        return true;
    return QWidget::event(event);
}

QList<QWidget*> LHFolderRowView::projectRowsForHosts(const QList<LHVirtualHost>& hosts, const QStringList& folders,
                                                     const QString& root, QWidget* parent)
{
    QList<QWidget*> rows;
    // One more slot than the rows, for the folder section header.
    rows.reserve(hosts.size() + folders.size() + 1);
    // The project facts are read once and shared by every host row.
    const LHProjectFacts facts = LHProjectFacts::memoized();
    for (const LHVirtualHost& host : hosts) {
        auto* row = new LHVHostRowView(host, facts, parent);
        row->setFixedHeight(kRowHeight);
        rows.append(row);
    }
    // The header and the folder rows appear only when there is at least one folder; host rows
    // always come first.
    if (!folders.isEmpty()) {
        auto* header = new QWidget(parent);
        header->setFixedHeight(kHeaderHeight);
        auto* layout = new QHBoxLayout(header);
        // A bottom margin of 4 together with AlignBottom keeps the section label close to the
        // first folder row below it.
        layout->setContentsMargins(0, 0, 0, 4);
        auto* label = new LHTextLabel(LHTheme::fontSmall(), LHTheme::textMuted(), header);
        label->setText(L("folder.section"));
        layout->addWidget(label, 1, Qt::AlignBottom);
        rows.append(header);
        for (const QString& folder : folders) {
            auto* row = new LHFolderRowView(folder, root, parent);
            row->setFixedHeight(kRowHeight);
            rows.append(row);
        }
    }
    return rows;
}
