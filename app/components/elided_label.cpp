/*
 * Keeps the full text apart from what the label shows. setFullText stores it, and every resize
 * elides it again to the current content width, with the full text as tooltip when cut. The
 * preferred width is the whole text, but the minimum is only about five average characters, so
 * layouts can shrink it.
 */
#include "components/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

namespace vestrel {

namespace {

// Room for "ab…yz" at least.
constexpr int kMinimumCharacters = 5;

} // namespace

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    // A repeated non-empty value is ignored. An empty one always goes through and clears the text
    // and tooltip.
    if (text == m_full && !text.isEmpty())
        return;
    m_full = text;
    elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize hint = QLabel::minimumSizeHint();
    const int width = fontMetrics().averageCharWidth() * kMinimumCharacters +
                      contentsMargins().left() + contentsMargins().right();
    // Never more than QLabel's own minimum, so a short value needs no extra room.
    return {std::min(hint.width(), width), hint.height()};
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_full) + margins.left() + margins.right(),
            QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const int width = contentsRect().width();
    // The width can be negative before the first layout. Clamping to zero elides everything, which
    // the next resize redoes.
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(width, 0));
    const bool elided = shown != m_full;
    if (text() != shown)
        setText(shown);
    // The whole value, when part of it is hidden.
    setToolTip(elided ? m_full : QString());
}

} // namespace vestrel
