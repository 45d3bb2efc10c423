"""Asks the window manager to add a state to a window, as an application or a
pager does (a _NET_WM_STATE client message to the root window).

Usage: x_wm_state.py WINDOW_ID STATE      (STATE: FULLSCREEN, SHADED, ...)
"""
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def main():
    display = x11.XOpenDisplay(None)
    if not display:
        return 1
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(sys.argv[1], 0)
    event.xclient.message_type = x11.XInternAtom(display, b"_NET_WM_STATE", 0)
    event.xclient.format = 32
    event.xclient.data[0] = 1  # add
    state = ("_NET_WM_STATE_" + sys.argv[2]).encode()
    event.xclient.data[1] = x11.XInternAtom(display, state, 0)
    event.xclient.data[3] = 1  # from an application
    substructure = (1 << 19) | (1 << 20)
    x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, substructure,
                   ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return 0


sys.exit(main())
