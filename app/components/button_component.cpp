#include "components/button_component.h"

namespace vestrel {

ButtonComponent::ButtonComponent(const QString& label, std::function<void()> action,
                                 QWidget* parent)
    : QPushButton(label, parent) {
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #2196f3; color: white; border: none;"
        " border-radius: 8px; padding: 8px 24px; font-size: 14px; font-weight: 500; }"
        "QPushButton:hover { background-color: #1e88e5; }"
        "QPushButton:pressed { background-color: #1565c0; }"
        "QPushButton:focus { outline: none; }"));
    connect(this, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

} // namespace vestrel
