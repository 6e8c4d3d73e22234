#pragma once

#include "app/projects/LHRowButtons.h"
#include "stack/apache/LHVirtualHost.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class LHButton;

// One folder of the projects root that has no virtual host yet, as a row of the projects list: its
// name, the address under which the stack's main site serves it, and buttons to open that address,
// reveal the folder and give the folder a port of its own. Also builds the whole list of rows.
// Main thread only.
class LHFolderRowView : public QWidget {
public:
    static constexpr int kInitialWidth = 500;
    static constexpr int kInitialHeight = 34;
    static constexpr int kRowHeight = 30;
    static constexpr int kHeaderHeight = 26;

    // Replaces opening the project wizard (folder name, the row's window).
    using AssignPortAction = std::function<void(const QString& folder, QWidget* window)>;

    LHFolderRowView(const QString& folderName, const QString& projectsRoot, QWidget* parent = nullptr);

    const QString& folderName() const { return m_folderName; }
    const QString& folderPath() const { return m_folderPath; }
    const QUrl& url() const { return m_url; }
    const QString& address() const { return m_address; }
    // The buttons; asking for one makes the row's buttons widgets.
    LHButton* openButton() { return m_buttons.widget(m_openId); }
    LHButton* folderButton() { return m_buttons.widget(m_folderId); }
    LHButton* assignButton() { return m_buttons.widget(m_assignId); }
    LHRowButtons& buttons() { return m_buttons; }
    void setAssignPortAction(AssignPortAction action) { m_assignPortAction = std::move(action); }

    void assignPort();

    // The room of the name and the address, mirrored for right to left.
    QRectF dotRect() const;
    QRectF nameRect() const;
    QRectF addressRect() const;

    // The host rows (in the given order), then, when there are folders, a header and one row per
    // folder. Each view is 30 high (the header 26); the caller makes each as wide as its list.
    // With a parent the rows are made as its children (cheaper than reparenting top-level views).
    static QList<QWidget*> projectRowsForHosts(const QList<LHVirtualHost>& hosts, const QStringList& folders,
                                               const QString& root, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(kInitialWidth, kInitialHeight); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildButtons();
    void placeButtons();

    QString m_folderName;
    QUrl m_url;
    AssignPortAction m_assignPortAction;
    QString m_folderPath;
    QString m_address;
    LHRowButtons m_buttons{this};
    LHRowButtons::Id m_openId = LHRowButtons::kNone;
    LHRowButtons::Id m_folderId = LHRowButtons::kNone;
    LHRowButtons::Id m_assignId = LHRowButtons::kNone;
};
