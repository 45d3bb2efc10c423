#pragma once

// Sizes and places of the alert and page windows, and the choice of display:
// pure functions of the window settings and the displays.

#include "models/notification_window_config_model.h"
#include "platform/display_list.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vestrel {

enum class WindowAlignment { TopLeft, TopRight, BottomLeft, BottomRight, Center };

// The alignment a window_position value names: absent gives none (the window
// is centred), an unknown value the centre.
std::optional<WindowAlignment> windowAlignmentFrom(const std::optional<QString>& position);

// A display's visible area in the view's coordinates: its size, and its
// top-left corner when the display reports one.
struct ScreenArea {
    QSizeF size;
    std::optional<QPointF> origin;
};
ScreenArea screenAreaOf(const Display& display, double devicePixelRatio);

// The display whose visible area holds the point; none when no display that
// reports a position does.
std::optional<std::size_t> displayHolding(QPointF point, const std::vector<Display>& displays,
                                          double devicePixelRatio);

// Where an alert goes after the displays changed under it: the display that
// still holds the window's centre, else the active display by the cursor.
std::optional<std::size_t> displayForPlacementAgain(QPointF windowCentre, QPointF cursor,
                                                    const std::vector<Display>& displays,
                                                    double devicePixelRatio);

// The display that holds the cursor, else the one whose centre is nearest to
// it (the earlier one on a tie); none when no display reports a position.
std::optional<std::size_t> findActiveDisplay(QPointF cursor, const std::vector<Display>& displays,
                                             double devicePixelRatio);

// The alert window's size: the screen when full screen; otherwise the given
// size with 800 x 540 standing in for an unusable dimension, and a dimension
// larger than the screen reduced to the screen's ÷ 1.1.
QSizeF calculateWindowSize(bool isFullScreen, QSizeF screen, std::optional<std::int64_t> height,
                           std::optional<std::int64_t> width);

// Top-left corner of a window of `window` size aligned in the screen area,
// clamped so that it starts inside the area.
QPointF calculatePositionOnDisplay(std::optional<WindowAlignment> alignment, QSizeF screen,
                                   QSizeF window, QPointF origin);

// Where and how large an alert window is, from its channel's settings.
struct NotificationWindowGeometry {
    bool fullScreenByPercentage = false; // 100 % x 100 %
    bool fullScreen = false;             // by the flag or by percentage
    QSizeF size;
    QPointF position;
};
NotificationWindowGeometry notificationWindowGeometry(const NotificationWindowConfigModel& config,
                                                      QSizeF screen, std::optional<QPointF> origin);

// A page window's size: the requested one, or the display's ÷ 1.2 when the
// display is not tall enough for it.
QSizeF pageWindowSize(QSizeF requested, QSizeF display);
// pageWindowSize() on the primary display's visible area.
QSize pageWindowSizeOnPrimaryDisplay(QSize requested);

// Values as the presentation's log lines print them: a real number with one
// decimal when it is whole, "Size(w, h)", "Offset(x, y)" or "null".
QString realText(double value);
QString sizeText(QSizeF size);
QString offsetText(const std::optional<QPointF>& origin);

} // namespace vestrel
