#!/usr/bin/python3
"""A stand-in tray host on the session bus.

  tray_host.py watch OUT [--hosts]
      Owns org.kde.StatusNotifierWatcher, as a desktop's tray does, and writes
      "item BUS_NAME OBJECT_PATH" to OUT for every item that registers;
      "watching" once the name is owned. It says a host is registered; with
      --hosts only while a host that registered with it is on the bus, and it
      signals each host that comes or goes, as a watcher without a panel of
      its own does.
  tray_host.py host OUT
      Registers as a host with the watcher and stays until ended; writes
      "hosting" to OUT once registered.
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
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""


WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"


def watch(out_path, only_registered_hosts):
    out = open(out_path, "a", buffering=1)
    items = []
    hosts = {}  # bus name -> its watch
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

    def host_gone(conn, name):
        Gio.bus_unwatch_name(hosts.pop(name))
        conn.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierHostUnregistered", None)

    def call(conn, sender, _path, _iface, method, params, invocation):
        if method == "RegisterStatusNotifierHost" and sender not in hosts:
            hosts[sender] = Gio.bus_watch_name_on_connection(conn, sender, Gio.BusNameWatcherFlags.NONE,
                                                             None, host_gone)
            conn.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierHostRegistered", None)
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
            return GLib.Variant("b", bool(hosts) or not only_registered_hosts)
        return GLib.Variant("i", 0)

    def acquired(conn, _name):
        conn.register_object(WATCHER_PATH, info, call, get, None)

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE,
                     acquired, lambda *_: out.write("watching\n"), lambda *_: sys.exit("name lost"))
    GLib.MainLoop().run()


def host(out_path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync(WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierHost",
                  GLib.Variant("(s)", (bus.get_unique_name(),)), None, Gio.DBusCallFlags.NONE, CALL_MS, None)
    with open(out_path, "a") as out:
        out.write("hosting\n")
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
        watch(sys.argv[2], "--hosts" in sys.argv[3:])
    elif sys.argv[1] == "host":
        host(sys.argv[2])
    else:
        click(*sys.argv[2:5])
