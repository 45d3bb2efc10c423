#pragma once

#include <QLabel>
#include <QString>

namespace vestrel {

// A one-line value that fits the width it is given: text too long for it is
// elided in the middle, and the whole of it is the tooltip. The label asks for
// no more width than a few characters, so a long value never pushes the
// controls beside it out of the window.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_full;
};

} // namespace vestrel
