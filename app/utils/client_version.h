#pragma once

namespace vestrel {

// Sent to the backend as "version" and shown on the About page. The build's
// project version is the only place it is written.
inline constexpr const char* kClientVersion = VESTREL_VERSION;

} // namespace vestrel
