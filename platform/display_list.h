#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

class QScreen;

namespace vestrel {

// One display as the display list reports it. Values are Qt's logical pixels
// in the virtual desktop's coordinates, so the scale factor is 1.0 and the
// cursor point compares directly with every display's rectangle.
struct Display {
    QString name;
    QSizeF size; // the full size
    std::optional<QPointF> visiblePosition;
    std::optional<QSizeF> visibleSize; // the area not taken by panels and docks
    std::optional<double> scaleFactor;
};

// The displays of the desktop and the mouse pointer.
class DisplayList {
public:
    static Display primaryDisplay();
    // In the order the system lists them.
    static std::vector<Display> allDisplays();
    static QPointF cursorScreenPoint();

    static Display fromScreen(const QScreen& screen);
};

} // namespace vestrel
