#pragma once

namespace vestrel {

// The named routes of the application window (the home page is shown at the
// root). Pages and views that open another page need only these names.
struct RouteNames {
    static constexpr auto kHistory = "/history";
    static constexpr auto kSettings = "/settings";
    static constexpr auto kAbout = "/about";
    static constexpr auto kConfiguration = "/configuration";
    static constexpr auto kNotification = "/notification";
};

} // namespace vestrel
