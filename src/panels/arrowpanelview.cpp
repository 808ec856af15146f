/*
 * Draws a callout, a rounded body with an arrow on its top or bottom edge, and gives the window
 * the same outline as its shape. Both painting and shape come from calloutPath, fed with the size,
 * edge and offset held by the view, so they agree as long as applyShape runs after each change of
 * these.
 */
#include "panels/arrowpanelview.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTransform>

namespace flicklet {

ArrowPanelView::ArrowPanelView(QWidget* parent, Appearance* appearance)
    : PanelBackgroundView(parent, appearance) {}

ArrowPanelView::~ArrowPanelView() = default;

void ArrowPanelView::setArrowAtBottom(bool bottom) {
  // Changing the edge moves the body by the arrow's height, so the content is fitted again; a new
  // offset needs only a repaint.
  if (bottom != m_arrowAtBottom) {
    m_arrowAtBottom = bottom;
    fitContent();
    update();
  }
}

void ArrowPanelView::setArrowOffset(int offset) {
  if (offset != m_arrowOffset) {
    m_arrowOffset = offset;
    update();
  }
}

QRect ArrowPanelView::bodyRect(const QSize& size, bool arrowAtBottom) {
  const int arrow = static_cast<int>(arrowHeight);
  // At 220 by 60 the body is 50 high and starts at y 10 with the arrow on top, or at y 0 with it
  // at the bottom. A height below 10 gives an empty body.
  return {0, arrowAtBottom ? 0 : arrow, size.width(), qMax(0, size.height() - arrow)};
}

QPainterPath ArrowPanelView::calloutPath(const QSize& size, bool arrowAtBottom, int arrowOffset) {
  // Drawn with the arrow on top (tip at y 0, body from y 10 down), then
  // mirrored for the bottom edge. Corners are quarter circles.
  const double w = size.width();
  const double h = size.height();
  const double r = cornerRadius;
  const double d = 2 * r;
  const double top = arrowHeight;
  // Keeps the arrow's base on the straight part of the edge. At width 220 the reach is 110 - 8 -
  // 10 = 92, so an offset of 150 puts the tip at 202 and the base ends at 212, where the corner
  // starts. Below width 36 the arrow stays centred.
  const double reach = qMax(0.0, w / 2 - r - arrowWidth / 2);
  const double m = w / 2 + qBound(-reach, double(arrowOffset), reach);
  QPainterPath path;
  path.moveTo(r, h);
  path.lineTo(w - r, h);
  // Angles count counterclockwise from three o'clock, so 270 plus 90 runs from the bottom edge to
  // the right one.
  path.arcTo(QRectF(w - d, h - d, d, d), 270, 90);
  path.lineTo(w, top + r);
  path.arcTo(QRectF(w - d, top, d, d), 0, 90);
  path.lineTo(m + arrowWidth / 2, top);
  path.lineTo(m, 0);
  path.lineTo(m - arrowWidth / 2, top);
  path.lineTo(r, top);
  path.arcTo(QRectF(0, top, d, d), 90, 90);
  path.lineTo(0, h - r);
  path.arcTo(QRectF(0, h - d, d, d), 180, 90);
  path.closeSubpath();
  if (arrowAtBottom) {
    // Maps y to h - y, which moves the tip from 0 to h.
    return QTransform(1, 0, 0, -1, 0, h).map(path);
  }
  return path;
}

QColor ArrowPanelView::fillColor(bool dark) {
  return dark ? QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.92f)
              : QColor::fromRgbF(0.98f, 0.98f, 0.98f, 0.95f);
}

QColor ArrowPanelView::strokeColor(bool dark) {
  return dark ? QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.2f) : QColor::fromRgbF(0, 0, 0, 0.12f);
}

void ArrowPanelView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath path = calloutPath(size(), m_arrowAtBottom, m_arrowOffset);
  // The clip also cuts off the outer half of the outline's pen.
  painter.setClipPath(path);
  painter.fillRect(rect(), fillColor(isDark()));
  QPen pen(strokeColor(isDark()));
  pen.setWidthF(0.5);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
}

ArrowPanel::ArrowPanel(Appearance* appearance, QWidget* parent)
    : PanelWindow(PanelRole::Popover, parent), m_view(new ArrowPanelView(this, appearance)) {
  resize(220, 60);
}

ArrowPanel::~ArrowPanel() = default;

void ArrowPanel::setArrow(bool atBottom, int offset) {
  m_view->setArrowAtBottom(atBottom);
  m_view->setArrowOffset(offset);
  // Comes last because it reads both values back from the view.
  applyShape();
}

void ArrowPanel::resizeEvent(QResizeEvent* event) {
  PanelWindow::resizeEvent(event);
  m_view->setGeometry(rect());
  applyShape();
}

void ArrowPanel::applyShape() {
  setShapeWithoutCompositor(shapeOfPath(
      ArrowPanelView::calloutPath(size(), m_view->arrowAtBottom(), m_view->arrowOffset()), size()));
}

}  // namespace flicklet
