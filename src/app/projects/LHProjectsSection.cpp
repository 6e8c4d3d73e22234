#include "app/projects/LHProjectsSection.h"

#include "app/projects/LHFolderRowView.h"
#include "app/projects/LHVHostRowView.h"
#include "foundation/ui/LHTextLabel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace {

// The distance from the document's top edge to a view's top edge.
int topInDocument(QWidget* view, QWidget* document)
{
    return view->mapTo(document, QPoint(0, 0)).y();
}

// Lays out now what waits to be laid out (the rows' layout, then the scroll area sizing its
// document), so that the positions read next are the ones shown.
void layOut()
{
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

}  // namespace

LHProjectsSection::LHProjectsSection(QObject* parent)
    : QObject(parent)
{
    auto* rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    rows->hide();
    m_rowsView = rows;
    m_list.setApplier([this](const LHProjectsList::Snapshot& s) { applyHosts(s.hosts, s.folders, s.root, s.signature); });
    QAccessible::installActivationObserver(this);
}

LHProjectsSection::~LHProjectsSection()
{
    QAccessible::removeActivationObserver(this);
    m_list.setWatching(false);
    // The rows view belongs to the column it sits in; one never placed is ours.
    if (m_rowsView && !m_rowsView->parent())
        delete m_rowsView.data();
}

void LHProjectsSection::setSummaryLabel(LHTextLabel* label)
{
    m_summaryLabel = label;
    if (label && !m_lastSummary.isNull())
        label->setText(m_lastSummary);
}

void LHProjectsSection::accessibilityActiveChanged(bool active)
{
    if (!active)
        return;
    for (QWidget* row : rows()) {
        if (auto* host = dynamic_cast<LHVHostRowView*>(row))
            host->buttons().makeWidgets();
        else if (auto* folder = dynamic_cast<LHFolderRowView*>(row))
            folder->buttons().makeWidgets();
    }
}

QList<QWidget*> LHProjectsSection::rows() const
{
    QList<QWidget*> result;
    if (!m_rowsLayout)
        return result;
    for (int i = 0; i < m_rowsLayout->count(); ++i)
        if (QWidget* w = m_rowsLayout->itemAt(i)->widget())
            result.append(w);
    return result;
}

void LHProjectsSection::applyHosts(const QList<LHVirtualHost>& hosts, const QStringList& folders,
                                   const QString& root, const QString&)
{
    if (!m_rowsView)
        return;
    ++m_rebuilds;
    QScrollArea* scroll = m_scrollView;
    QWidget* document = scroll ? scroll->widget() : nullptr;
    QWidget* anchor = m_scrollAnchorView;

    // 1. Where the viewport's top is, relative to the anchor when it lies at or above that top.
    std::optional<int> top;
    bool relative = false;
    if (document && document->window() && document->isVisible()) {
        layOut();
        top = scroll->verticalScrollBar()->value();
        if (anchor && document->isAncestorOf(anchor)) {
            const int anchorTop = topInDocument(anchor, document);
            if (*top >= anchorTop) {
                *top -= anchorTop;
                relative = true;
            }
        }
    }

    // 2-4. New rows in place of the old ones. The rows view is hidden meanwhile: showing
    // thousands of rows inside a shown parent one by one costs far more than showing the parent
    // once, and the rows are made as its children rather than reparented.
    m_rowsView->setUpdatesEnabled(false);
    m_rowsView->setVisible(false);
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QList<QWidget*> rows = LHFolderRowView::projectRowsForHosts(hosts, folders, root, m_rowsView);
    for (QWidget* row : rows) {
        m_rowsLayout->addWidget(row);
        row->setVisible(true);
    }
    m_rowsView->setVisible(!rows.isEmpty());
    m_rowsView->setUpdatesEnabled(true);

    // 5. The summary.
    m_lastSummary = LHProjectsList::summaryForHosts(hosts);
    if (m_summaryLabel)
        m_summaryLabel->setText(m_lastSummary);

    // 7. The scroll position back.
    if (top && document) {
        layOut();
        int target = *top + (relative && anchor ? topInDocument(anchor, document) : 0);
        const int maximum = std::max(0, document->height() - scroll->viewport()->height());
        target = std::clamp(target, 0, maximum);
        scroll->verticalScrollBar()->setMaximum(std::max(scroll->verticalScrollBar()->maximum(), maximum));
        scroll->verticalScrollBar()->setValue(target);
    }
}
