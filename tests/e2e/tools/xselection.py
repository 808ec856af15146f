#!/usr/bin/env python3
"""Exits 0 when the X selection NAME (e.g. _NET_SYSTEM_TRAY_S0, _NET_WM_CM_S0)
has an owner on $DISPLAY, 1 when it has none, 2 without a display.

A tray or a compositor is ready once it owns its selection; no X tool here
shows selection owners, so this asks libX11 directly.

    xselection.py NAME
"""

import ctypes
import ctypes.util
import sys


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return 2
    atom = x11.XInternAtom(display, sys.argv[1].encode(), 0)
    owner = x11.XGetSelectionOwner(display, atom)
    x11.XCloseDisplay(display)
    return 0 if owner else 1


if __name__ == "__main__":
    sys.exit(main())
