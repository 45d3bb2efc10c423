#pragma once

#include <QLabel>
#include <QString>

class QScrollArea;
class QWidget;

namespace vestrel {

// The title at the top of a page opened from the tray menu.
QLabel* pageHeader(const QString& title, QWidget* parent = nullptr);

// Gives a page the light background the tray pages share.
void usePageBackground(QWidget* page);

// A frameless area that scrolls `content` vertically only.
QScrollArea* verticalScrollArea(QWidget* content, QWidget* parent = nullptr);

} // namespace vestrel
