/*
 * Paints a rounded panel background in a dark or light look and gives the window a matching
 * outline. Both use the view's cornerRadius, so the painted corners and the window's shape agree.
 */
#include "panels/overlaypanel.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace flicklet {

OverlayPanelView::OverlayPanelView(QWidget* parent, Appearance* appearance)
    : PanelBackgroundView(parent, appearance) {}

OverlayPanelView::~OverlayPanelView() = default;

void OverlayPanelView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  // The clip also trims the border: a pen is centred on its path, so half of its 0.5 width remains
  // inside.
  painter.setClipPath(path);
  painter.fillRect(rect(), isDark() ? QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.94f)
                                    : QColor::fromRgbF(0.98f, 0.98f, 0.98f, 0.96f));
  QPen border(isDark() ? QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.25f)
                       : QColor::fromRgbF(0, 0, 0, 0.15f));
  border.setWidthF(0.5);
  painter.setPen(border);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
}

// A placement other than Pinned takes the Popover role, which DropShelf raises above its catchers.
OverlayPanel::OverlayPanel(Placement placement, QWidget* parent)
    : PanelWindow(placement == Placement::Pinned ? PanelRole::PinnedOverlay : PanelRole::Popover,
                  parent),
      m_placement(placement) {}

OverlayPanel::~OverlayPanel() = default;

QRegion OverlayPanel::roundedShape(const QSize& size, double radius) {
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
  return shapeOfPath(path, size);
}

void OverlayPanel::resizeEvent(QResizeEvent* event) {
  PanelWindow::resizeEvent(event);
  // The shape is built for one size, so it is renewed on every resize.
  setShapeWithoutCompositor(roundedShape(event->size(), OverlayPanelView::cornerRadius));
}

}  // namespace flicklet
