#pragma once

#include <QPointF>
#include <QRectF>

class QScreen;

namespace flicklet {

// The window formulas of the desktop interface are written in screen
// coordinates with the origin at the bottom left of the primary screen and y
// growing upwards. They are ported literally in those coordinates and turned
// into Qt's top-left coordinates only here.
class ScreenCoordinates final {
 public:
  ScreenCoordinates() = delete;

  // With an explicit primary-screen height (the pure form, for tests).
  static QRectF toQt(const QRectF& rect, double primaryHeight);
  static QRectF fromQt(const QRectF& rect, double primaryHeight);
  static QPointF pointToQt(const QPointF& point, double primaryHeight);
  static QPointF pointFromQt(const QPointF& point, double primaryHeight);

  // Against the current primary screen.
  static QRectF toQt(const QRectF& rect);
  static QRectF fromQt(const QRectF& rect);
  static QPointF pointToQt(const QPointF& point);
  static QPointF pointFromQt(const QPointF& point);

  static double primaryScreenHeight();
  // The main screen's frame and visible frame, bottom-left origin.
  static QRectF mainScreenFrame();
  static QRectF mainScreenVisibleFrame();
  // The visible frame of the screen that holds the point (bottom-left
  // origin), the main screen's when none does.
  static QRectF visibleFrameForPoint(const QPointF& point);
  // The pointer position, bottom-left origin.
  static QPointF mouseLocation();

  // The rectangle moved (not resized) the least distance that puts it inside
  // the area; one larger than the area keeps its left and top edges in view.
  static QRectF keptInside(const QRectF& rect, const QRectF& area);
  // For a window placed at the pointer: kept inside the visible frame of the
  // pointer's screen (bottom-left origin throughout).
  static QRectF keptOnPointerScreen(const QRectF& rect);
};

}  // namespace flicklet
