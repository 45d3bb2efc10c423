#include "display_list.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace vestrel {

Display DisplayList::fromScreen(const QScreen& screen) {
    const QRect available = screen.availableGeometry();
    Display display;
    display.name = screen.name();
    display.size = QSizeF(screen.geometry().size());
    display.visiblePosition = QPointF(available.topLeft());
    display.visibleSize = QSizeF(available.size());
    display.scaleFactor = 1.0;
    return display;
}

Display DisplayList::primaryDisplay() {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return fromScreen(*screen);
    return Display{};
}

std::vector<Display> DisplayList::allDisplays() {
    std::vector<Display> displays;
    for (const QScreen* screen : QGuiApplication::screens())
        displays.push_back(fromScreen(*screen));
    return displays;
}

QPointF DisplayList::cursorScreenPoint() {
    return QPointF(QCursor::pos());
}

} // namespace vestrel
