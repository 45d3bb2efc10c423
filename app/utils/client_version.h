#pragma once

namespace vestrel {

// Sent to the backend as "version" and shown on the About page.
inline constexpr const char* kClientVersion = "2.3.1";

} // namespace vestrel
