/*
 * Slides one content widget across its own width on a linear, endlessly looping animation. Each
 * animation step stores the offset and moves the content to offset × width, and resizes or layout
 * changes place it again at the current offset. Size hints come from the content, but the minimum
 * width is zero so the strip can be narrower than the content.
 */
#include "components/marquee_animation.h"

#include <QResizeEvent>
#include <QVariantAnimation>

#include <algorithm>

namespace vestrel {

MarqueeAnimation::MarqueeAnimation(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content) {
    // The content is reparented so it is clipped to this widget and moves with it.
    if (m_content)
        m_content->setParent(this);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(1.0);
    m_animation->setEndValue(-1.0);
    m_animation->setDuration(kPeriodMs);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    // A loop count of -1 repeats without end; each pass jumps back from -1.0 to 1.0.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_offset = value.toDouble();
        placeContent();
    });
    m_animation->start();
}

MarqueeAnimation::~MarqueeAnimation() {
    // The animation is stopped before the child objects are destroyed.
    m_animation->stop();
}

QSize MarqueeAnimation::sizeHint() const {
    return m_content ? m_content->sizeHint() : QWidget::sizeHint();
}

QSize MarqueeAnimation::minimumSizeHint() const {
    // A zero minimum width lets layouts squeeze the strip; the content is then clipped rather than
    // forcing the width.
    return m_content ? QSize(0, m_content->minimumSizeHint().height()) : QSize();
}

int MarqueeAnimation::heightForWidth(int width) const {
    if (!m_content)
        return 0;
    return m_content->hasHeightForWidth() ? m_content->heightForWidth(width)
                                          : m_content->sizeHint().height();
}

bool MarqueeAnimation::event(QEvent* event) {
    // The content's size hint changed (its text was laid out again).
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeContent();
    }
    return QWidget::event(event);
}

void MarqueeAnimation::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeContent();
}

void MarqueeAnimation::placeContent() {
    if (!m_content)
        return;
    const int w = width();
    // The content is at least as tall as it needs at this width, even if the widget is shorter.
    const int h = std::max(height(), heightForWidth(w));
    // Example: at width 200 and offset 0.5 the content starts at x = 100; at -1.0 it starts at
    // -200, entirely off the left edge.
    m_content->setGeometry(static_cast<int>(m_offset * w), 0, w, h);
}

} // namespace vestrel
