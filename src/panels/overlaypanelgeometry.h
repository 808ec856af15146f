#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace flicklet {

// The desktop overlay's size and place, as pure functions in bottom-left-
// origin screen coordinates (ScreenCoordinates turns them into Qt's).
class OverlayPanelGeometry final {
 public:
  OverlayPanelGeometry() = delete;

  static constexpr double kRowHeight = 28;
  static constexpr double kVerticalPadding = 6;
  static constexpr double kNarrowWidth = 180;
  static constexpr double kWideWidth = 220;
  // How far the pinned overlay overlaps the drop zone's side.
  static constexpr double kPinnedOverlap = 12;

  // 180 wide for up to one row, else 220; 28 per row (at least one) and 6.
  static QSizeF sizeForRows(qsizetype rows);
  // The frame at the new size with its top and left edges where they were.
  static QRectF resizedKeepingTop(const QRectF& frame, const QSizeF& size);
  // Beside the drop zone's window frame: preferences 0-2 on its right,
  // others on its left; pref mod 3 (truncated) 0 aligns the bottom edges,
  // 2 the top edges, any other value centres.
  static QPointF pinnedOrigin(const QRectF& anchorFrame, qint64 pinPref, const QSizeF& size);
  // The top-left corner at the point, then kept in the visible frame:
  // right, left, bottom, top edge in that order.
  static QPointF originAtPoint(const QPointF& point, const QSizeF& size,
                               const QRectF& visibleFrame);
};

}  // namespace flicklet
