#!/usr/bin/python3
"""Announces a work area on the root window, as a desktop with a panel does.

Usage: work_area.py X Y WIDTH HEIGHT

Sets the EWMH hints that GTK reads for a monitor's work area
(_NET_WORKAREA and _GTK_WORKAREAS_D0 of desktop 0) and the check window that
makes it trust them (the root window stands in for the window manager's).
"""

import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

XA_ATOM, XA_CARDINAL, XA_WINDOW = 4, 6, 33
PROP_MODE_REPLACE = 0

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
root = x11.XDefaultRootWindow(display)


def atom(name):
    return x11.XInternAtom(display, name.encode(), 0)


def put(name, kind, values):
    # Format 32 properties travel as C longs.
    data = (ctypes.c_long * len(values))(*values)
    x11.XChangeProperty(display, root, atom(name), kind, 32, PROP_MODE_REPLACE, data, len(values))


area = [int(v) for v in sys.argv[1:5]]
put("_NET_SUPPORTING_WM_CHECK", XA_WINDOW, [root])
put("_NET_SUPPORTED", XA_ATOM, [atom("_NET_WORKAREA"), atom("_GTK_WORKAREAS"), atom("_NET_CURRENT_DESKTOP")])
put("_NET_CURRENT_DESKTOP", XA_CARDINAL, [0])
put("_NET_WORKAREA", XA_CARDINAL, area)
put("_GTK_WORKAREAS_D0", XA_CARDINAL, area)
x11.XCloseDisplay(display)
