#pragma once

#include <QPalette>

namespace vestrel {

// The application's one theme: light, whatever the desktop's. The pages paint
// light backgrounds, so their text must never take a dark desktop theme's
// light colours.
class AppTheme {
public:
    // The light palette (Fusion's standard one), made once.
    static const QPalette& light();
    // Makes light() the palette of the whole application.
    static void install();
};

} // namespace vestrel
