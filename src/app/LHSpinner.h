#pragma once

#include <QTimer>
#include <QWidget>

// A small spinning arc that stands for work under way. It is hidden while it does not spin.
class LHSpinner : public QWidget {
public:
    explicit LHSpinner(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer.isActive(); }
    // The arc's start, in degrees; it moves on at every tick.
    int angle() const { return m_angle; }

    QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void advance();

    QTimer m_timer;
    int m_angle = 90;
};
