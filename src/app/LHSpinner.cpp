/*
 * A 16×16 arc, hidden while idle, that turns 24 degrees every 40 ms over a faint full circle, so a
 * turn takes 15 ticks.
 */
#include "app/LHSpinner.h"

#include "foundation/LHTheme.h"

#include <QPainter>

namespace {

constexpr int kTickMilliseconds = 40;
constexpr int kStepDegrees = 24;
constexpr int kArcDegrees = 100;

}  // namespace

LHSpinner::LHSpinner(QWidget* parent)
    : QWidget(parent)
{
    resize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(kTickMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &LHSpinner::advance);
    hide();
}

void LHSpinner::startAnimation()
{
    if (!m_timer.isActive())
        m_timer.start();
    show();
}

void LHSpinner::stopAnimation()
{
    m_timer.stop();
    hide();
}

void LHSpinner::advance()
{
    // Clockwise on screen: Qt's angles grow counter-clockwise.
    m_angle = (m_angle - kStepDegrees + 360) % 360;
    update();
}

void LHSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    // The stroke is an eighth of the side but at least 1.5 px: a 16 px side gives 2.
    const qreal pen = qMax<qreal>(1.5, side / 8.0);
    // Inset by half the stroke so the circle stays inside, centred in a widget that is not square.
    const QRectF box((width() - side) / 2 + pen / 2, (height() - side) / 2 + pen / 2, side - pen, side - pen);
    QColor track = LHTheme::textMuted();
    track.setAlphaF(0.25f);
    p.setPen(QPen(track, pen));
    p.drawEllipse(box);
    p.setPen(QPen(LHTheme::textSoft(), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts in sixteenths of a degree; the negative span draws the 100° arc clockwise from
    // m_angle.
    p.drawArc(box, m_angle * 16, -kArcDegrees * 16);
}
