#pragma once

class QWidget;

namespace vestrel::x11 {

// Helpers for the extended window manager hints of a top-level window on an
// X11 display. Every function does nothing on another platform or when the
// program was built without X11 support.

// True when the application talks to an X11 server.
bool available();

// Adds or removes `state` (an atom name such as "_NET_WM_STATE_SKIP_TASKBAR")
// in the window's own _NET_WM_STATE property. Meant for a window that is not
// mapped yet: the window manager reads the property when it maps the window.
void setNetWmStateProperty(QWidget* window, const char* state, bool on);

// Whether `state` is in the window's _NET_WM_STATE property (kept by the
// window manager while the window is mapped).
bool hasNetWmState(QWidget* window, const char* state);

// Whether `event` (an xcb event, as a native event filter receives it) tells
// that the window manager changed the window's _NET_WM_STATE.
bool isNetWmStateChange(const void* event, QWidget* window);

// Asks the window manager to add or remove `state` on a mapped window, with a
// _NET_WM_STATE client message to the root window.
void requestNetWmState(QWidget* window, const char* state, bool on);

// Tells the window manager, through the window's _MOTIF_WM_HINTS, which
// functions it may offer: moving always, resizing and closing as given, never
// minimising or maximising. The decorations Qt asked for are kept.
void restrictWindowFunctions(QWidget* window, bool resize, bool close);

} // namespace vestrel::x11
