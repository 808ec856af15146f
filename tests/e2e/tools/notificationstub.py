#!/usr/bin/env python3
"""A notification server and a file manager for a test host's session bus.

Owns org.freedesktop.Notifications and org.freedesktop.FileManager1 and
writes, one JSON object a line, each Notify call to FOLDER/notify.jsonl
({"id", "app", "summary", "body", "actions"}) and each ShowItems call to
FOLDER/shown.jsonl ({"uris"}). A file FOLDER/click holding an id makes it
emit ActionInvoked(id, "default") (the file is removed). FOLDER/ready
appears once both names are owned. Ends after SECONDS (default 280).

    notificationstub.py FOLDER [SECONDS]
"""

import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NOTIFICATIONS = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""

FILE_MANAGER = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""

NOTIFY_PATH = "/org/freedesktop/Notifications"


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    folder = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) == 3 else 280
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    state = {"next": 1, "owned": 0}

    def record(name, entry):
        with open(os.path.join(folder, name), "a") as out:
            out.write(json.dumps(entry) + "\n")

    def on_notifications(_conn, _sender, _path, _iface, method, params, invocation):
        if method == "Notify":
            app, _replaces, _icon, summary, body, actions, _hints, _timeout = params.unpack()
            nid = state["next"]
            state["next"] += 1
            record("notify.jsonl", {"id": nid, "app": app, "summary": summary, "body": body,
                                    "actions": actions})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup", "actions"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stub", "flicklet-tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    def on_file_manager(_conn, _sender, _path, _iface, method, params, invocation):
        if method == "ShowItems":
            uris, _startup = params.unpack()
            record("shown.jsonl", {"uris": uris})
        invocation.return_value(None)

    def register(xml, path, handler):
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        bus.register_object(path, info, handler, None, None)

    register(NOTIFICATIONS, NOTIFY_PATH, on_notifications)
    register(FILE_MANAGER, "/org/freedesktop/FileManager1", on_file_manager)

    def acquired(_conn, _name):
        state["owned"] += 1
        if state["owned"] == 2:
            open(os.path.join(folder, "ready"), "w").close()

    for name in ("org.freedesktop.Notifications", "org.freedesktop.FileManager1"):
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, None)

    def poll_click():
        path = os.path.join(folder, "click")
        if os.path.exists(path):
            with open(path) as f:
                text = f.read().strip()
            if not text:
                return True  # still being written: the next poll reads it
            nid = int(text)
            os.remove(path)
            bus.emit_signal(None, NOTIFY_PATH, "org.freedesktop.Notifications", "ActionInvoked",
                            GLib.Variant("(us)", (nid, "default")))
        return True

    GLib.timeout_add(100, poll_click)
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
