/*
 * Converts between bottom-left-origin and Qt's top-left-origin coordinates by flipping y against
 * the primary screen's height, also for points on other screens. The overloads without a height
 * look it up and call the pure ones, and the screen and pointer queries return flipped results.
 * keptOnPointerScreen chains them: pointer, its screen's visible frame, then the clamp.
 */
#include "platform/widgets/screencoordinates.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace flicklet {

// The height is subtracted as well because the origin moves from the lower to the upper edge. With
// a primary height of 1080, y 100 and height 50 give 930, and flipping 930 again gives 100.
QRectF ScreenCoordinates::toQt(const QRectF& rect, double primaryHeight) {
  return {rect.x(), primaryHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

QRectF ScreenCoordinates::fromQt(const QRectF& rect, double primaryHeight) {
  // The flip is its own inverse.
  return toQt(rect, primaryHeight);
}

QPointF ScreenCoordinates::pointToQt(const QPointF& point, double primaryHeight) {
  return {point.x(), primaryHeight - point.y()};
}

QPointF ScreenCoordinates::pointFromQt(const QPointF& point, double primaryHeight) {
  return pointToQt(point, primaryHeight);
}

// Without a screen the height is 0 and a flip merely changes signs.
double ScreenCoordinates::primaryScreenHeight() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().height() : 0.0;
}

QRectF ScreenCoordinates::toQt(const QRectF& rect) {
  return toQt(rect, primaryScreenHeight());
}

QRectF ScreenCoordinates::fromQt(const QRectF& rect) {
  return fromQt(rect, primaryScreenHeight());
}

QPointF ScreenCoordinates::pointToQt(const QPointF& point) {
  return pointToQt(point, primaryScreenHeight());
}

QPointF ScreenCoordinates::pointFromQt(const QPointF& point) {
  return pointFromQt(point, primaryScreenHeight());
}

QRectF ScreenCoordinates::mainScreenFrame() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? fromQt(QRectF(screen->geometry())) : QRectF();
}

QRectF ScreenCoordinates::mainScreenVisibleFrame() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? fromQt(QRectF(screen->availableGeometry())) : QRectF();
}

QRectF ScreenCoordinates::visibleFrameForPoint(const QPointF& point) {
  const QPoint qtPoint = pointToQt(point).toPoint();
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (const QScreen* screen : screens) {
    if (screen->geometry().contains(qtPoint)) {
      return fromQt(QRectF(screen->availableGeometry()));
    }
  }
  return mainScreenVisibleFrame();
}

QPointF ScreenCoordinates::mouseLocation() {
  return pointFromQt(QPointF(QCursor::pos()));
}

QRectF ScreenCoordinates::keptInside(const QRectF& rect, const QRectF& area) {
  // An empty area, as when there is no screen, leaves the rectangle where it is.
  if (area.isEmpty()) {
    return rect;
  }
  // y grows upwards: QRectF's top() is the lower edge here, bottom() the
  // upper one. Where the rectangle is too large, the left and upper edges win.
  QRectF kept = rect;
  // In an area from 0 to 1920, a width of 300 at x 1800 moves to 1620; a width of 2000 gives -80,
  // which the outer max lifts to 0.
  kept.moveLeft(std::max(area.left(), std::min(rect.left(), area.right() - rect.width())));
  // The nesting is reversed so that the upper edge wins: in an area from 40 to 1080, a height of
  // 1200 starts at -120 and ends at 1080.
  kept.moveTop(std::min(area.bottom() - rect.height(), std::max(rect.top(), area.top())));
  return kept;
}

QRectF ScreenCoordinates::keptOnPointerScreen(const QRectF& rect) {
  return keptInside(rect, visibleFrameForPoint(mouseLocation()));
}

}  // namespace flicklet
