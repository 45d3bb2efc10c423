/*
 * Reads and changes a top-level window's extended window manager hints through the xcb connection
 * that Qt already holds. Each helper first fetches that connection and returns early (doing
 * nothing, or answering false) when there is none. Properties are read from and written to the X
 * window the widget is currently shown in, and atoms are interned anew on each call. State on a
 * mapped window is changed by a client message to the root window; on an unmapped one, by
 * rewriting its own property.
 */
#include "x11_window_state.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#if defined(VESTREL_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
// Defined only when both the build option and Qt's xcb feature are on; otherwise the do-nothing
// versions further down are compiled.
#define VESTREL_X11 1
#endif

namespace vestrel::x11 {

#ifdef VESTREL_X11

namespace {

xcb_connection_t* connection() {
    // Yields null before the application object exists or when the platform is not X11, which
    // available() then reports as false.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The X window the widget is shown in now. Qt makes a new one when a shown
// window is shown again after its stay-on-top flag changed, while the
// widget's own winId() keeps naming the old one.
xcb_window_t nativeWindow(QWidget* window) {
    // A null platform handle means no native window exists yet; winId() then has Qt create one, so
    // an id is always returned.
    if (QWindow* handle = window->windowHandle(); handle && handle->handle())
        return static_cast<xcb_window_t>(handle->winId());
    return static_cast<xcb_window_t>(window->winId());
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    // The intern request is sent with only_if_exists 0, so a missing atom is created. A failed
    // request gives no reply and XCB_ATOM_NONE, and callers check for that. xcb allocates the
    // reply, which is released with free().
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

} // namespace

bool available() {
    return connection() != nullptr;
}

void setNetWmStateProperty(QWidget* window, const char* state, bool on) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const xcb_window_t id = nativeWindow(window);
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t wanted = atom(c, state);
    if (netWmState == XCB_ATOM_NONE || wanted == XCB_ATOM_NONE)
        return;

    std::vector<xcb_atom_t> atoms;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, id, netWmState, XCB_ATOM_ATOM, 0, 1024);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            // The value length is in bytes and each atom is 32 bits, so 8 bytes gives 2 atoms. At
            // most 1024 atoms are read.
            atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    // Erasing before appending keeps the atom in the list at most once, even when it is added
    // twice. If the read fails or has an unexpected type, the property is replaced with the wanted
    // atom alone, or with an empty list.
    std::erase(atoms, wanted);
    if (on)
        atoms.push_back(wanted);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
    xcb_flush(c);
}

bool hasNetWmState(QWidget* window, const char* state) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    const xcb_window_t id = nativeWindow(window);
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t wanted = atom(c, state);
    bool found = false;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, id, netWmState, XCB_ATOM_ATOM, 0, 1024);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            found = std::find(data, data + count, wanted) != data + count;
        }
        std::free(reply);
    }
    return found;
}

bool isNetWmStateChange(const void* event, QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window || !event || !window->windowHandle() || !window->windowHandle()->handle())
        return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    // The high bit marks events delivered through SendEvent; masking it lets those count as
    // property notifications too.
    if ((generic->response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(event);
    // The atom is looked up once; it does not change for the connection.
    static const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    return notify->window == nativeWindow(window) && notify->atom == netWmState;
}

void requestNetWmState(QWidget* window, const char* state, bool on) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    // The message goes to the root of the first screen the server lists.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return;
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = nativeWindow(window);
    event.type = atom(c, "_NET_WM_STATE");
    event.data.data32[0] = on ? 1 : 0; // _NET_WM_STATE_ADD / _NET_WM_STATE_REMOVE
    event.data.data32[1] = atom(c, state);
    event.data.data32[2] = 0;
    event.data.data32[3] = 1; // source: a normal application
    // The window manager receives the request through this substructure redirect/notify mask on
    // the root, not through the client window.
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

void restrictWindowFunctions(QWidget* window, bool resize, bool close) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const xcb_window_t id = nativeWindow(window);
    const xcb_atom_t hintsAtom = atom(c, "_MOTIF_WM_HINTS");
    if (hintsAtom == XCB_ATOM_NONE)
        return;
    // flags, functions, decorations, input mode, status.
    constexpr uint32_t kHintsFunctions = 1u << 0;
    constexpr uint32_t kHintsDecorations = 1u << 1;
    constexpr uint32_t kFuncResize = 1u << 1;
    constexpr uint32_t kFuncMove = 1u << 2;
    constexpr uint32_t kFuncClose = 1u << 5;
    constexpr uint32_t kDecorAll = 1u << 0;
    // These are the defaults when the window has no hints: only the decorations field is flagged,
    // with every decoration.
    uint32_t hints[5] = {kHintsDecorations, 0, kDecorAll, 0, 0};
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, id, hintsAtom, hintsAtom, 0, 5);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        // At least 12 bytes means flags, functions and decorations are present, so Qt's
        // decorations survive. With 20 bytes, all five fields are copied.
        if (reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            const int count = std::min(5, xcb_get_property_value_length(reply) / 4);
            for (int i = 0; i < count; ++i)
                hints[i] = data[i];
        }
        std::free(reply);
    }
    hints[0] |= kHintsFunctions;
    // The functions field is replaced, not merged, so the minimise and maximise bits are never
    // set. With resize true and close false, it holds 4|2 = 6.
    hints[1] = kFuncMove | (resize ? kFuncResize : 0u) | (close ? kFuncClose : 0u);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, hintsAtom, hintsAtom, 32, 5, hints);
    xcb_flush(c);
}

#else

// Used when X11 support is not compiled in: nothing is ever changed, and every query answers
// false.
bool available() {
    return false;
}

void setNetWmStateProperty(QWidget*, const char*, bool) {}

bool hasNetWmState(QWidget*, const char*) {
    return false;
}

bool isNetWmStateChange(const void*, QWidget*) {
    return false;
}

void requestNetWmState(QWidget*, const char*, bool) {}

void restrictWindowFunctions(QWidget*, bool, bool) {}

#endif

} // namespace vestrel::x11
