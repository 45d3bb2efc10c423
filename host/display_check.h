#pragma once

#include <optional>
#include <string>

namespace vestrel {

// Whether the window system Qt is about to use can be reached, checked before
// the application object exists: Qt aborts the process when it cannot open
// its platform. Only an X display is probed (connecting and leaving at once);
// other platforms ("offscreen", "wayland", ...) are left to Qt.
//
// Returns nothing when the display looks usable, else a one-line reason.
std::optional<std::string> unusableDisplayReason(int argc, char** argv);

} // namespace vestrel
