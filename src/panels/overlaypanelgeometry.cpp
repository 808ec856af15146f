/*
 * Works out the overlay's size from its row count and its origin beside an anchor or at a point,
 * as plain arithmetic without any window. Here y grows upwards and an origin is a rectangle's
 * lower-left corner, so a panel hangs below a point by subtracting its height.
 */
#include "panels/overlaypanelgeometry.h"

#include <algorithm>

namespace flicklet {

QSizeF OverlayPanelGeometry::sizeForRows(qsizetype rows) {
  // Zero rows still get one row's height: 0 or 1 gives 180 x 34, 3 gives 220 x 90.
  const double height =
      static_cast<double>(std::max<qsizetype>(rows, 1)) * kRowHeight + kVerticalPadding;
  return {rows < 2 ? kNarrowWidth : kWideWidth, height};
}

QRectF OverlayPanelGeometry::resizedKeepingTop(const QRectF& frame, const QSizeF& size) {
  // The upper edge is y + height, so growth moves y down: y 100 and height 34 resized to 90 gives
  // y 44.
  return {frame.x(), frame.y() + frame.height() - size.height(), size.width(), size.height()};
}

QPointF OverlayPanelGeometry::pinnedOrigin(const QRectF& anchorFrame, qint64 pinPref,
                                           const QSizeF& size) {
  const double x = pinPref < 3 ? anchorFrame.right() - kPinnedOverlap
                               : anchorFrame.left() - size.width() + kPinnedOverlap;
  // QRectF's top() is the smaller y: in these coordinates the bottom edge.
  const double minY = anchorFrame.top();
  const double maxY = anchorFrame.bottom();
  const qint64 r = pinPref % 3;  // truncated: negative for a negative preference
  double y = 0;
  if (r == 2) {
    y = maxY - size.height();
  } else if (r == 0) {
    y = minY;
  } else {
    y = (minY + maxY) / 2 - size.height() / 2;
  }
  return {x, y};
}

QPointF OverlayPanelGeometry::originAtPoint(const QPointF& point, const QSizeF& size,
                                            const QRectF& visibleFrame) {
  double x = point.x();
  double y = point.y() - size.height();
  const double minX = visibleFrame.left();
  const double maxX = visibleFrame.right();
  const double minY = visibleFrame.top();
  const double maxY = visibleFrame.bottom();
  if (x + size.width() > maxX) {
    x = maxX - size.width();
  }
  if (x < minX) {
    x = minX;
  }
  if (y < minY) {
    y = minY;
  }
  // Checked last, so a panel taller than the frame keeps its upper edge inside and overflows
  // below.
  if (y + size.height() > maxY) {
    y = maxY - size.height();
  }
  return {x, y};
}

}  // namespace flicklet
