#include "components/button_component.h"

namespace vestrel {

ButtonComponent::ButtonComponent(const QString& label, std::function<void()> action,
                                 QWidget* parent)
    : QPushButton(label, parent) {
    setCursor(Qt::PointingHandCursor);
    // White on this blue reads at 4.6:1, as small text needs (4.5:1). The
    // keyboard focus shows as a dark ring in place of the transparent border,
    // so the button keeps its size.
    setStyleSheet(
        QStringLiteral("QPushButton { background-color: #1976d2; color: white;"
                       " border: 3px solid transparent; border-radius: 8px; padding: 5px 21px;"
                       " font-size: 14px; font-weight: 500; }"
                       "QPushButton:hover { background-color: #1565c0; }"
                       "QPushButton:pressed { background-color: #0d47a1; }"
                       "QPushButton:focus { border-color: #0b2e6b; outline: none; }"));
    connect(this, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

} // namespace vestrel
