/*
 * Draws a rotating three-quarter ring. A timer moves the angle 12 degrees every 33 ms and
 * repaints, and it runs only between a show event and a hide event.
 */
#include "components/busy_indicator.h"

#include <QPainter>
#include <QPen>

namespace vestrel {

namespace {

constexpr int kStepDegrees = 12;
constexpr int kStepMs = 33;
constexpr int kStrokeWidth = 4;

} // namespace

BusyIndicator::BusyIndicator(QWidget* parent)
    : QWidget(parent) {
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The modulo keeps the angle in 0..359. A full turn is 30 steps, 30 × 33 ms = 990 ms.
        m_angle = (m_angle + kStepDegrees) % 360;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x21, 0x96, 0xf3), kStrokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The stroke is centred on the arc, so half the pen width plus a pixel keeps it inside the
    // widget: 4 / 2 + 1 = 3.
    const int inset = kStrokeWidth / 2 + 1;
    const QRect ring = rect().adjusted(inset, inset, -inset, -inset);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock.
    painter.drawArc(ring, -m_angle * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace vestrel
