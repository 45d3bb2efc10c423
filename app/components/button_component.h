#pragma once

#include <QPushButton>
#include <QString>

#include <functional>

namespace vestrel {

// The filled blue button with a text label that every page uses.
class ButtonComponent : public QPushButton {
    Q_OBJECT
public:
    ButtonComponent(const QString& label, std::function<void()> action, QWidget* parent = nullptr);
};

} // namespace vestrel
