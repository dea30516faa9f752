#!/usr/bin/python3
"""A plain window to put under the overlay: filled with one colour so the
overlay's see-through parts can be told apart, and it writes "press X Y" to
OUT for every mouse press it gets, so a click that passes through the
overlay can be seen.

Usage: below_window.py X Y WIDTH HEIGHT OUT
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

x, y, width, height = (int(v) for v in sys.argv[1:5])
out = open(sys.argv[5], "a", buffering=1)

window = Gtk.Window(title="auro-test-below")
window.set_decorated(False)
window.set_default_size(width, height)
window.move(x, y)
css = Gtk.CssProvider()
css.load_from_data(b"* { background: #ff00ff; }")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
area = Gtk.EventBox()
area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)


def press(_widget, event):
    out.write(f"press {int(event.x_root)} {int(event.y_root)}\n")


area.connect("button-press-event", press)
window.add(area)
window.connect("map-event", lambda *_: out.write("mapped\n"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
