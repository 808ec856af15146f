#!/usr/bin/python3
"""A drag source for the desktop e2e test.

A small GTK window titled "flicklet-dragsource" that offers the files named
on its command line as text/uri-list, for copy or move as a file manager
does, when a drag starts on it. The test moves the pointer with XTest; this
program only takes part in XDND as a real source would. Prints "drag source
ready" once shown and "drag finished: copy|move|none" after each drag.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

ACTIONS = {Gdk.DragAction.COPY: "copy", Gdk.DragAction.MOVE: "move"}


def main():
    if len(sys.argv) < 2:
        print("usage: dragsource.py FILE...", file=sys.stderr)
        return 2
    uris = [GLib.filename_to_uri(GLib.canonicalize_filename(p, None), None) for p in sys.argv[1:]]
    window = Gtk.Window(title="flicklet-dragsource")
    window.set_default_size(160, 100)
    window.move(560, 420)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    box.drag_source_set(
        Gdk.ModifierType.BUTTON1_MASK,
        [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
        Gdk.DragAction.COPY | Gdk.DragAction.MOVE,
    )
    box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    box.connect(
        "drag-end",
        lambda _w, ctx: print(
            "drag finished: " + ACTIONS.get(ctx.get_selected_action(), "none"), flush=True
        ),
    )
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    print("drag source ready", flush=True)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
