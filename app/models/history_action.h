#pragma once

namespace vestrel {

// The actions recorded in the alert history.
inline constexpr auto kActionDisplayed = "displayed"; // the alert was shown
inline constexpr auto kActionIgnored = "ignored";     // discarded as too old

} // namespace vestrel
