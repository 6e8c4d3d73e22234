#pragma once

#include "stack/projects/LHProjectsList.h"

#include <QAccessible>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>

#include "foundation/ui/LHTextLabel.h"

class QVBoxLayout;
class QWidget;

// The projects part of the main window: one row per virtual host of the stack and one per folder
// of the projects root that no active host serves, and a one-line summary of the hosts for the
// section's heading. The list (LHProjectsList) decides when to rebuild; the section rebuilds the
// rows and keeps the scroll position: once the user has scrolled below the list, content under the
// viewport's top stays put while the list grows or shrinks above it. The rows draw their buttons
// until they are needed; when an assistive technology comes on, every row's buttons become widgets
// it can find. Main thread only.
class LHProjectsSection : public QObject, private QAccessible::ActivationObserver {
public:
    explicit LHProjectsSection(QObject* parent = nullptr);
    ~LHProjectsSection() override;

    // Holds the rows; hidden while it holds none. The owner places it in its column (it survives
    // the owner's rebuilds: taking it out of a dying column keeps it alive).
    QWidget* rowsView() const { return m_rowsView; }
    LHProjectsList& list() { return m_list; }

    void setSummaryLabel(LHTextLabel* label);
    LHTextLabel* summaryLabel() const { return m_summaryLabel; }
    void setScrollView(QScrollArea* scrollView) { m_scrollView = scrollView; }
    QScrollArea* scrollView() const { return m_scrollView; }
    void setScrollAnchorView(QWidget* anchor) { m_scrollAnchorView = anchor; }
    QWidget* scrollAnchorView() const { return m_scrollAnchorView; }

    void reloadNow() { m_list.reloadNow(); }
    void setNeedsCheck() { m_list.setNeedsCheck(); }
    void setWatching(bool watching) { m_list.setWatching(watching); }
    bool isWatching() const { return m_list.isWatching(); }
    const QString& shownSignature() const { return m_list.shownSignature(); }

    // Rebuilds the rows, the summary and the shown signature.
    void applyHosts(const QList<LHVirtualHost>& hosts, const QStringList& folders, const QString& root,
                    const QString& signature);
    // The rows shown now, in order (host rows, the folder header, folder rows).
    QList<QWidget*> rows() const;
    // How many rebuilds there were.
    int rebuildCount() const { return m_rebuilds; }

private:
    void accessibilityActiveChanged(bool active) override;

    LHProjectsList m_list;
    QPointer<QWidget> m_rowsView;
    QVBoxLayout* m_rowsLayout = nullptr;
    QPointer<LHTextLabel> m_summaryLabel;
    QPointer<QScrollArea> m_scrollView;
    QPointer<QWidget> m_scrollAnchorView;
    QString m_lastSummary;
    int m_rebuilds = 0;
};
