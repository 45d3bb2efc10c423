#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace vestrel {

// Slides its content sideways: the horizontal offset runs linearly from one
// content width to the right (+1.0) to one content width to the left (-1.0)
// and starts over from the right, once every period, for as long as it exists.
class MarqueeAnimation : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 10'000;

    // Takes the content over as its child.
    explicit MarqueeAnimation(QWidget* content, QWidget* parent = nullptr);
    ~MarqueeAnimation() override;

    QWidget* content() const { return m_content; }
    // The current offset in content widths (+1.0 right ... -1.0 left).
    double offset() const { return m_offset; }
    QVariantAnimation* animation() const { return m_animation; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeContent();

    QPointer<QWidget> m_content;
    QVariantAnimation* m_animation = nullptr;
    double m_offset = 1.0;
};

} // namespace vestrel
