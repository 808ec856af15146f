/*
 * Finds the status item's rectangle by trying sources in a fixed order: the test value, the
 * environment, the docked window, then the tray icon. The first usable one wins, and one that
 * yields nothing falls through to the next.
 */
#include "platform/widgets/statusanchor.h"

#include <QStringList>
#include <QSystemTrayIcon>

#include "platform/widgets/x11window.h"

namespace flicklet {
namespace {

std::optional<QRect>& testRect() {
  static std::optional<QRect> rect;
  return rect;
}

}  // namespace

void StatusAnchor::setRectForTesting(std::optional<QRect> rect) {
  testRect() = rect;
}

// Spaces around the numbers are allowed: "10, 20, 24, 24" parses, while "10,20,0,24" is refused
// for its width. x and y may be negative.
std::optional<QRect> StatusAnchor::parseRect(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 4) {
    return std::nullopt;
  }
  int values[4] = {};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts.at(i).trimmed().toInt(&ok);
    if (!ok) {
      return std::nullopt;
    }
  }
  if (values[2] <= 0 || values[3] <= 0) {
    return std::nullopt;
  }
  return QRect(values[0], values[1], values[2], values[3]);
}

QRect StatusAnchor::rect() const {
  if (testRect().has_value()) {
    return *testRect();
  }
  if (const std::optional<QRect> fixed = parseRect(qEnvironmentVariable(kEnvironmentVariable))) {
    return *fixed;
  }
  QWidget* embedded = m_embedded.data();
  // Before it is docked the window still hangs off the root, and its position says nothing about
  // the tray.
  if (embedded != nullptr && !embedded->isHidden() && X11Window::isReparented(embedded)) {
    const QRect onRoot = X11Window::rootGeometry(embedded);
    if (!onRoot.isEmpty()) {
      return onRoot;
    }
  }
  if (m_tray != nullptr && m_tray->isVisible()) {
    const QRect tray = m_tray->geometry();
    if (!tray.isEmpty()) {
      return tray;
    }
  }
  return {};
}

}  // namespace flicklet
