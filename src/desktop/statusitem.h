#pragma once

#include <QObject>
#include <QRect>

#include <memory>

#include "platform/clock.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace flicklet {

class XEmbedTrayWindow;
class DesktopActions;
class DragView;
class StatusMenu;

// The status item. On X11 with a system tray it is our own XEmbed tray
// window hosting DragView itself, which takes clicks and drops. Elsewhere a
// QSystemTrayIcon shows DragView's drawing, re-rendered at most every
// kIconInterval (each icon change is a D-Bus message on StatusNotifier
// trays); it takes no drops, so the screen-edge drop catchers forward theirs
// to DragView. Either way a left click opens the status menu and a right
// click toggles the destinations popover.
class StatusItem final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(StatusItem)

 public:
  static constexpr std::chrono::milliseconds kIconInterval{100};

  StatusItem(DragView& dragView, DesktopActions& actions, Clock& clock, QObject* parent = nullptr);
  ~StatusItem() override;

  void show();
  bool isVisible() const;
  // Whether the icon is our own XEmbed window (else a QSystemTrayIcon).
  bool isEmbedded() const { return m_embedded != nullptr; }
  XEmbedTrayWindow* embeddedWindow() const { return m_embedded.get(); }
  // The status menu; others may add their items.
  StatusMenu& statusMenu() { return *m_statusMenu; }
  QMenu& theMenu();
  QAction& cancelCurrentTransferAction();
  void setCancelMenuItemEnabled(bool enabled);
  // rescanRendezvous, then the menu at the pointer.
  void statusItemShowMenu();
  // The tray icon's place on screen, global coordinates (empty when the
  // tray does not say; see StatusAnchor).
  QRect statusItemRect() const;
  // Renders the icon now (the throttle calls it).
  void refreshIcon();
  // Collapsed, the icon is drawn faint; it stays in the tray with its menu,
  // which is the only way to reach Flicklet's settings.
  void setCollapsed(bool collapsed);
  bool isCollapsed() const;

 private:
  void scheduleIconRefresh();
  void startIconTimer();

  DragView& m_dragView;
  DesktopActions& m_actions;
  Clock& m_clock;
  std::unique_ptr<StatusMenu> m_statusMenu;
  QSystemTrayIcon* m_tray;
  std::unique_ptr<XEmbedTrayWindow> m_embedded;
  std::unique_ptr<ClockTimer> m_iconTimer;
  bool m_iconDirty = false;
  bool m_shown = false;
};

}  // namespace flicklet
