#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

class QWidget;

namespace flicklet {

// Small helpers over the X11 connection of the xcb platform. Every function
// is a no-op (or answers "none") on another platform.
class X11Window final {
 public:
  X11Window() = delete;

  static bool available();
  // Adds or removes one _NET_WM_STATE atom of a mapped, managed window.
  static void changeNetWmState(QWidget* window, const char* stateAtom, bool add);
  // Adds one atom to the _NET_WM_STATE property of a window not mapped yet
  // (the platform keeps atoms it finds there when it maps the window).
  static void addNetWmStateBeforeMap(QWidget* window, const char* stateAtom);
  // Puts a window on every workspace: _NET_WM_DESKTOP 0xFFFFFFFF, written on
  // an unmapped window and asked of the window manager for a mapped one
  // (window managers without _NET_WM_STATE_STICKY go by this).
  static void setOnAllDesktops(QWidget* window, bool mapped);
  // The window's _NET_WM_DESKTOP, or -1 when it has none.
  static qint64 netWmDesktop(QWidget* window);
  // The atoms of the window's _NET_WM_STATE, by name.
  static QList<QByteArray> netWmState(QWidget* window);
  // Whether the named selection has an owner (e.g. "_NET_WM_CM_S0").
  static bool selectionHasOwner(const char* selection);

  // The system tray of the default screen (_NET_SYSTEM_TRAY_S<n>), 0 when none.
  static quint32 systemTrayWindow();
  // Marks the window as an XEmbed client (_XEMBED_INFO, mapped) and asks the
  // tray to dock it; false when there is no tray.
  static bool requestTrayDock(QWidget* window);
  // Whether the window's X11 parent is another client's window (docked).
  static bool isReparented(QWidget* window);
  // The window's rectangle on the root window as the server has it (also
  // for a window reparented into another client's); empty when unknown.
  static QRect rootGeometry(QWidget* window);
};

}  // namespace flicklet
