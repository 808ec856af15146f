#pragma once

#include <QColor>
#include <QPainterPath>

#include "panels/panelbackgroundview.h"
#include "platform/widgets/panelwindow.h"

namespace flicklet {

class Appearance;

// The popover's background: a rounded body with a small arrow centred on
// one edge, pointing at the status item; the hosted view (the list) fills
// the body. The arrow is on the top edge, or on the bottom edge when
// the popover opens above a status item on a bottom panel.
class ArrowPanelView final : public PanelBackgroundView {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ArrowPanelView)

 public:
  static constexpr double arrowHeight = 10;
  static constexpr double arrowWidth = 20;
  static constexpr double cornerRadius = 8;

  // appearance: dark or light (the palette's when null).
  explicit ArrowPanelView(QWidget* parent = nullptr, Appearance* appearance = nullptr);
  ~ArrowPanelView() override;

  bool arrowAtBottom() const { return m_arrowAtBottom; }
  void setArrowAtBottom(bool bottom);
  // How far the arrow's tip sits right of the centre (a panel kept on its
  // screen still points at the status item); it stays clear of the corners.
  int arrowOffset() const { return m_arrowOffset; }
  void setArrowOffset(int offset);

  // The body's rectangle in a view of that size (the content's geometry).
  static QRect bodyRect(const QSize& size, bool arrowAtBottom);
  // The callout's outline in a view of that size.
  static QPainterPath calloutPath(const QSize& size, bool arrowAtBottom, int arrowOffset = 0);
  static QColor fillColor(bool dark);
  static QColor strokeColor(bool dark);

 protected:
  QRect contentRect() const override { return bodyRect(size(), m_arrowAtBottom); }
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_arrowAtBottom = false;
  int m_arrowOffset = 0;
};

// The popover's window: an arrow panel view as its whole content, masked to
// the callout where no compositor draws the clear pixels.
class ArrowPanel final : public PanelWindow {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ArrowPanel)

 public:
  explicit ArrowPanel(Appearance* appearance = nullptr, QWidget* parent = nullptr);
  ~ArrowPanel() override;

  ArrowPanelView& view() { return *m_view; }
  void setArrow(bool atBottom, int offset);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyShape();

  ArrowPanelView* m_view;  // a child
};

}  // namespace flicklet
