#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

class LHButton;
class LHService;
class LHSpinner;
class QMenu;

// One managed service as a card: status dot, name, a detail line with ports and process id, a bar
// in the service's colour, and a start or stop button that gives way to a spinner while the service
// is busy. A right click offers to reload the service. The row decides nothing: its button and menu
// item call back to the owner, which also calls refresh() whenever the services may have changed.
// Main thread only.
class LHServiceRowView : public QWidget {
public:
    using Callback = std::function<void(LHService*)>;

    static constexpr int kInitialWidth = 300;
    static constexpr int kInitialHeight = 52;

    // The service must outlive the row (the monitor owns it and updates it in place).
    explicit LHServiceRowView(LHService* service, QWidget* parent = nullptr);

    LHService* service() const { return m_service; }
    const Callback& onToggle() const { return m_onToggle; }
    void setOnToggle(Callback callback) { m_onToggle = std::move(callback); }
    const Callback& onReload() const { return m_onReload; }
    void setOnReload(Callback callback) { m_onReload = std::move(callback); }
    LHButton* toggleButton() const { return m_toggleButton; }
    LHSpinner* spinner() const { return m_spinner; }

    // Brings the button, the spinner and the tooltips up to date with the service's state.
    void refresh();
    // A new context menu holding the reload item; the caller owns it.
    QMenu* menuForEvent();
    // What the reload item does: runs onReload with the service when it is set.
    void reloadFromMenu();

    // The text under the name for the service's current state.
    QString detailText() const;

    // Where the parts are drawn, in widget coordinates, mirrored in a right-to-left interface.
    struct Parts {
        QRectF card;
        QRectF dot;
        QRectF name;
        QRectF detail;
        QRectF bar;
    };
    Parts parts() const;

    QSize sizeHint() const override { return QSize(kInitialWidth, kInitialHeight); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void placeControls();

    LHService* m_service;
    Callback m_onToggle;
    Callback m_onReload;
    LHButton* m_toggleButton = nullptr;
    LHSpinner* m_spinner = nullptr;
};
