#include "panels/overlaypanel.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "platform/widgets/appearance.h"

namespace flicklet {

OverlayPanelView::OverlayPanelView(QWidget* parent, Appearance* appearance) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  m_dark = Appearance::follow(appearance, this, [this](bool dark) { setDark(dark); });
}

OverlayPanelView::~OverlayPanelView() = default;

void OverlayPanelView::setContentView(QWidget* view) {
  QWidget* previous = m_contentView;
  m_contentView = view;
  if (previous != nullptr && previous != view) {
    previous->hide();
    previous->setParent(nullptr);
    previous->deleteLater();
  }
  if (view != nullptr) {
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
  }
}

void OverlayPanelView::setDark(bool dark) {
  if (dark != m_dark) {
    m_dark = dark;
    update();
  }
}

void OverlayPanelView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_contentView != nullptr) {
    m_contentView->setGeometry(rect());
  }
}

void OverlayPanelView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  painter.setClipPath(path);
  painter.fillRect(rect(), m_dark ? QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.94f)
                                  : QColor::fromRgbF(0.98f, 0.98f, 0.98f, 0.96f));
  QPen border(m_dark ? QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.25f)
                     : QColor::fromRgbF(0, 0, 0, 0.15f));
  border.setWidthF(0.5);
  painter.setPen(border);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
}

OverlayPanel::OverlayPanel(Placement placement, QWidget* parent)
    : PanelWindow(placement == Placement::Pinned ? PanelRole::PinnedOverlay : PanelRole::Popover,
                  parent),
      m_placement(placement) {}

OverlayPanel::~OverlayPanel() = default;

QRegion OverlayPanel::roundedShape(const QSize& size, double radius) {
  if (size.isEmpty()) {
    return {};
  }
  QBitmap bitmap(size);
  bitmap.fill(Qt::color0);
  QPainter painter(&bitmap);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::color1);
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
  painter.drawPath(path);
  painter.end();
  return QRegion(bitmap);
}

void OverlayPanel::resizeEvent(QResizeEvent* event) {
  PanelWindow::resizeEvent(event);
  setShapeWithoutCompositor(roundedShape(event->size(), OverlayPanelView::cornerRadius));
}

}  // namespace flicklet
