#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>

class QSystemTrayIcon;

namespace flicklet {

// Where the status item sits on screen, in Qt's global coordinates: the
// XEmbed tray window while it is docked (asked of the X server, since a
// reparented window's own geometry is relative to the tray), else what
// QSystemTrayIcon says (only XEmbed trays say anything). Empty when unknown,
// so nothing is placed at a guessed spot.
class StatusAnchor final {
 public:
  // "x,y,w,h" in global coordinates: a fixed rectangle in place of the tray's
  // (for runs on a desktop whose tray does not report where its icons are).
  static constexpr char kEnvironmentVariable[] = "FLICKLET_STATUS_ANCHOR";

  StatusAnchor() = default;

  // Either may be null; the embedded window wins while it is docked.
  void setEmbeddedWindow(QWidget* window) { m_embedded = window; }
  void setTrayIcon(QSystemTrayIcon* icon) { m_tray = icon; }

  QRect rect() const;

  // Tests: a fixed rectangle (nullopt: none; the environment is read each time).
  static void setRectForTesting(std::optional<QRect> rect);
  // "x,y,w,h" with four integers, w and h positive; nullopt otherwise.
  static std::optional<QRect> parseRect(const QString& text);

 private:
  QPointer<QWidget> m_embedded;
  QSystemTrayIcon* m_tray = nullptr;
};

}  // namespace flicklet
