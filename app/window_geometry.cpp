/*
 * Converts window settings and display data into window sizes and positions, and formats sizes and
 * numbers for logs. Displays report positions and sizes that are multiplied by their scale factor
 * and divided by the device pixel ratio to get logical coordinates. The finder functions return an
 * index into the given display list. notificationWindowGeometry turns percentages into pixel
 * sizes, passes them to calculateWindowSize, and places the result with
 * calculatePositionOnDisplay. pageWindowSize shrinks a page window that is too tall for its
 * display.
 */
#include "window_geometry.h"

#include "platform/display_list.h"
#include "utils/logging/log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vestrel {

namespace {

// The size used for any dimension the configuration leaves missing, zero or negative.
constexpr double kFallbackWidth = 800;
constexpr double kFallbackHeight = 540;

QString number(double value) {
    return QString::number(value, 'f', 1);
}

QString optionalIntText(std::optional<std::int64_t> value) {
    return value ? QString::number(*value) : QStringLiteral("null");
}

} // namespace

// Whole numbers below 1e15 in magnitude print with one decimal, so 3 gives "3.0". Any other value
// prints with 17 significant digits, so 0.1 gives "0.10000000000000001".
QString realText(double value) {
    if (std::floor(value) == value && std::abs(value) < 1e15)
        return number(value);
    return QString::number(value, 'g', 17);
}

QString sizeText(QSizeF size) {
    return QStringLiteral("Size(") + number(size.width()) + QStringLiteral(", ") +
           number(size.height()) + QLatin1Char(')');
}

QString offsetText(const std::optional<QPointF>& origin) {
    if (!origin)
        return QStringLiteral("null");
    return QStringLiteral("Offset(") + number(origin->x()) + QStringLiteral(", ") +
           number(origin->y()) + QLatin1Char(')');
}

// A missing position gives no alignment, and the caller then centres the window. Any string other
// than the four corner names gives Center.
std::optional<WindowAlignment> windowAlignmentFrom(const std::optional<QString>& position) {
    if (!position)
        return std::nullopt;
    if (*position == QLatin1String("top_left"))
        return WindowAlignment::TopLeft;
    if (*position == QLatin1String("top_right"))
        return WindowAlignment::TopRight;
    if (*position == QLatin1String("bottom_left"))
        return WindowAlignment::BottomLeft;
    if (*position == QLatin1String("bottom_right"))
        return WindowAlignment::BottomRight;
    return WindowAlignment::Center;
}

// The scale factor defaults to 1, and the visible size falls back to the full size. For example,
// visible 1920x1080 at scale 1 with a device pixel ratio of 2 gives 960x540. The origin stays
// unset when the display has no visible position.
ScreenArea screenAreaOf(const Display& display, double devicePixelRatio) {
    const double sf = display.scaleFactor.value_or(1.0);
    const QSizeF visible = display.visibleSize.value_or(display.size);
    ScreenArea area;
    area.size =
        QSizeF(visible.width() * sf / devicePixelRatio, visible.height() * sf / devicePixelRatio);
    if (display.visiblePosition)
        area.origin = QPointF(display.visiblePosition->x() * sf / devicePixelRatio,
                              display.visiblePosition->y() * sf / devicePixelRatio);
    return area;
}

std::optional<std::size_t> displayHolding(QPointF point, const std::vector<Display>& displays,
                                          double devicePixelRatio) {
    // The point is brought into the displays' coordinates. Each rectangle includes its left and
    // top edges but not its right and bottom edges, so a point on a shared edge belongs to one
    // display only.
    const QPointF c = point * devicePixelRatio;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const Display& d = displays[i];
        if (!d.visiblePosition)
            continue;
        const double sf = d.scaleFactor.value_or(1.0);
        const QSizeF s = d.visibleSize.value_or(d.size);
        const double left = d.visiblePosition->x() * sf;
        const double top = d.visiblePosition->y() * sf;
        if (c.x() >= left && c.x() < left + s.width() * sf && c.y() >= top &&
            c.y() < top + s.height() * sf)
            return i;
    }
    return std::nullopt;
}

// Keeps a window on the display its centre is already on; only when no display holds the centre
// does the cursor decide.
std::optional<std::size_t> displayForPlacementAgain(QPointF windowCentre, QPointF cursor,
                                                    const std::vector<Display>& displays,
                                                    double devicePixelRatio) {
    if (const auto holding = displayHolding(windowCentre, displays, devicePixelRatio))
        return holding;
    return findActiveDisplay(cursor, displays, devicePixelRatio);
}

std::optional<std::size_t> findActiveDisplay(QPointF cursor, const std::vector<Display>& displays,
                                             double devicePixelRatio) {
    if (const auto holding = displayHolding(cursor, displays, devicePixelRatio))
        return holding;
    // When no display holds the cursor, the display with the nearest centre wins. That centre
    // comes from the full size, not the visible size. On a tie, the earlier display in the list
    // wins. The result is nullopt if no display has a visible position.
    const QPointF c = cursor * devicePixelRatio;
    std::optional<std::size_t> nearest;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const Display& d = displays[i];
        if (!d.visiblePosition)
            continue;
        const double sf = d.scaleFactor.value_or(1.0);
        const QPointF centre(d.visiblePosition->x() * sf + d.size.width() * sf / 2,
                             d.visiblePosition->y() * sf + d.size.height() * sf / 2);
        const double distance = std::hypot(c.x() - centre.x(), c.y() - centre.y());
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

// Full screen returns the screen size unchanged. Otherwise each dimension is checked on its own:
// it falls back when unusable, and is set to the screen divided by 1.1 when it exceeds the screen.
// For example, a height of 1200 on a 1080 screen becomes about 981.8.
QSizeF calculateWindowSize(bool isFullScreen, QSizeF screen, std::optional<std::int64_t> height,
                           std::optional<std::int64_t> width) {
    if (isFullScreen)
        return screen;
    const bool widthUsable = width && *width > 0;
    const bool heightUsable = height && *height > 0;
    if (!widthUsable || !heightUsable)
        Log::w(QStringLiteral("Window config has no usable size (w: ") + optionalIntText(width) +
               QStringLiteral(", h: ") + optionalIntText(height) +
               QStringLiteral(") — falling back to ") +
               sizeText(QSizeF(kFallbackWidth, kFallbackHeight)));
    double w = widthUsable ? static_cast<double>(*width) : kFallbackWidth;
    double h = heightUsable ? static_cast<double>(*height) : kFallbackHeight;
    if (h > screen.height())
        h = screen.height() / 1.1;
    if (w > screen.width())
        w = screen.width() / 1.1;
    return QSizeF(w, h);
}

QPointF calculatePositionOnDisplay(std::optional<WindowAlignment> alignment, QSizeF screen,
                                   QSizeF window, QPointF origin) {
    const double ox = origin.x(), oy = origin.y();
    const double sw = screen.width(), sh = screen.height();
    const double ww = window.width(), wh = window.height();
    double x = 0, y = 0;
    switch (alignment.value_or(WindowAlignment::Center)) {
    case WindowAlignment::TopLeft:
        x = ox, y = oy;
        break;
    case WindowAlignment::TopRight:
        x = ox + sw - ww, y = oy;
        break;
    case WindowAlignment::BottomLeft:
        x = ox, y = oy + sh - wh;
        break;
    case WindowAlignment::BottomRight:
        x = ox + sw - ww, y = oy + sh - wh;
        break;
    case WindowAlignment::Center:
        x = ox + (sw - ww) / 2, y = oy + (sh - wh) / 2;
        break;
    }
    // The clamp keeps the window inside the screen. When the window is larger than the screen, the
    // range collapses to the origin, so its top or left edge is pinned there. For example, a
    // window 1200 wide on a screen 1000 wide is placed at ox, not ox - 100.
    x = std::clamp(x, ox, std::max(ox, ox + sw - ww));
    y = std::clamp(y, oy, std::max(oy, oy + sh - wh));
    return QPointF(x, y);
}

NotificationWindowGeometry notificationWindowGeometry(const NotificationWindowConfigModel& config,
                                                      QSizeF screen,
                                                      std::optional<QPointF> origin) {
    // Percentages of the screen, clamped to 0..100.
    std::optional<double> hf, wf;
    // A value above 100 counts as 100. A value of 0% makes dh or dw zero, so that dimension uses
    // the fixed size instead.
    if (config.dynamicWindowHeight)
        hf = std::clamp<double>(static_cast<double>(*config.dynamicWindowHeight), 0, 100) / 100;
    if (config.dynamicWindowWidth)
        wf = std::clamp<double>(static_cast<double>(*config.dynamicWindowWidth), 0, 100) / 100;
    const double dh = hf ? screen.height() * *hf : 0;
    const double dw = wf ? screen.width() * *wf : 0;

    NotificationWindowGeometry geometry;
    // Set only when both percentages are present and reach 100 after clamping; a missing
    // percentage compares unequal to 1.0.
    geometry.fullScreenByPercentage = hf == 1.0 && wf == 1.0;
    geometry.fullScreen = geometry.fullScreenByPercentage || config.fullScreen;

    // A percentage overrides the fixed size of the same dimension.
    const std::optional<std::int64_t> width =
        dw != 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(dw)) : config.windowWidth;
    // The cast truncates the size: 33.3% of a 1000 pixel screen gives 333.
    const std::optional<std::int64_t> height =
        dh != 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(dh)) : config.windowHeight;
    geometry.size = calculateWindowSize(geometry.fullScreen, screen, height, width);

    // With no display origin, the window is placed relative to (0, 0).
    const QPointF topLeft = origin.value_or(QPointF(0, 0));
    geometry.position = geometry.fullScreen
                            ? topLeft
                            : calculatePositionOnDisplay(windowAlignmentFrom(config.windowPosition),
                                                         screen, geometry.size, topLeft);
    return geometry;
}

// Only the height is compared. When the display is too short, both dimensions become the display
// size divided by 1.2, and the requested width is ignored. For example, 800x680 requested on a
// 1280x600 display gives about 1066.7x500.
QSizeF pageWindowSize(QSizeF requested, QSizeF display) {
    if (display.height() < requested.height())
        return QSizeF(display.width() / 1.2, display.height() / 1.2);
    return requested;
}

QSize pageWindowSizeOnPrimaryDisplay(QSize requested) {
    const Display primary = DisplayList::primaryDisplay();
    // The primary display's visible size is used when known, else its full size. toSize rounds
    // each dimension to the nearest integer.
    return pageWindowSize(QSizeF(requested), primary.visibleSize.value_or(primary.size)).toSize();
}

} // namespace vestrel
