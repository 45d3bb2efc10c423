#include "display_check.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#ifdef VESTREL_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace vestrel {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The value of a Qt option such as "-platform NAME" (also "--platform NAME"),
// or nothing when it is not given.
std::optional<std::string> qtOption(int argc, char** argv, std::string_view option) {
    for (int i = 1; argv && i + 1 < argc; ++i) {
        if (!argv[i])
            continue;
        std::string_view arg(argv[i]);
        if (arg.starts_with("--"))
            arg.remove_prefix(1);
        if (arg == option && argv[i + 1])
            return std::string(argv[i + 1]);
    }
    return std::nullopt;
}

#ifdef VESTREL_HAVE_XCB
const char* connectionError(int code) {
    switch (code) {
    case XCB_CONN_ERROR:
        return "no X server answered";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
        return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
        return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
        return "the display name is not valid";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return "no such screen";
    default:
        return "the connection failed (not authorised?)";
    }
}
#endif

} // namespace

std::optional<std::string> unusableDisplayReason(int argc, char** argv) {
    std::string platform =
        qtOption(argc, argv, "-platform").value_or(environment("QT_QPA_PLATFORM"));
    if (platform.empty()) {
        // Qt may choose a Wayland compositor when one is announced.
        if (!environment("WAYLAND_DISPLAY").empty())
            return std::nullopt;
    } else {
        // Only "xcb" (with or without ":options") depends on the X display
        // alone; a list ("xcb;offscreen") lets Qt fall back to the next one.
        const std::string first = platform.substr(0, platform.find_first_of(";:"));
        if (first != "xcb" || platform.find(';') != std::string::npos)
            return std::nullopt;
    }

    const std::string display = qtOption(argc, argv, "-display").value_or(environment("DISPLAY"));
    if (display.empty())
        return std::string("no display: DISPLAY is not set");
#ifdef VESTREL_HAVE_XCB
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error != 0)
        return "cannot open the X display \"" + display + "\": " + connectionError(error);
#endif
    return std::nullopt;
}

} // namespace vestrel
