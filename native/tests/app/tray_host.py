#!/usr/bin/python3
"""A stand-in tray host on the session bus.

  tray_host.py watch OUT
      Owns org.kde.StatusNotifierWatcher, as a desktop's tray does, and writes
      "item BUS_NAME OBJECT_PATH" to OUT for every item that registers;
      "watching" once the name is owned.
  tray_host.py click BUS_NAME OBJECT_PATH LABEL
      Reads the item's menu and clicks the entry labelled LABEL, as a user
      does; exits 1 when the item has no menu or no such entry.
"""

import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""


def watch(out_path):
    out = open(out_path, "a", buffering=1)
    items = []
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

    def call(_conn, sender, _path, _iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An item may name itself by path (then the caller is the bus name)
            # or by bus name (then the path is the usual one).
            name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            items.append(f"{name}{path}")
            out.write(f"item {name} {path}\n")
        invocation.return_value(None)

    def get(_conn, _sender, _path, _iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def acquired(conn, _name):
        conn.register_object("/StatusNotifierWatcher", info, call, get, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                     acquired, lambda *_: out.write("watching\n"), lambda *_: sys.exit("name lost"))
    GLib.MainLoop().run()


# A program drawing in software on a busy machine can take many seconds to
# answer the menu's calls; each returns as soon as it is answered.
CALL_MS = 120000


def click(name, path, label):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    menu = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                         GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, CALL_MS, None).unpack()[0]
    layout = bus.call_sync(name, menu, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE,
                           CALL_MS, None).unpack()[1]

    def find(node):
        item_id, props, children = node
        if props.get("label") == label:
            return item_id
        for child in children:
            found = find(child)
            if found is not None:
                return found
        return None

    item = find(layout)
    if item is None:
        sys.exit(f"no menu entry {label!r}")
    bus.call_sync(name, menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (item, "clicked", GLib.Variant("i", 0), 0)), None,
                  Gio.DBusCallFlags.NONE, CALL_MS, None)
    print(f"clicked {label}")


if __name__ == "__main__":
    if sys.argv[1] == "watch":
        watch(sys.argv[2])
    else:
        click(*sys.argv[2:5])
