#pragma once

#include "panels/panelbackgroundview.h"
#include "platform/widgets/panelwindow.h"

namespace flicklet {

class Appearance;

// The desktop overlay's background: a rounded, translucent shape in the
// desktop's dark or light look, with the hosted view (the list) filling it.
class OverlayPanelView final : public PanelBackgroundView {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(OverlayPanelView)

 public:
  static constexpr double cornerRadius = 8;

  // appearance: dark or light (the palette's when null).
  explicit OverlayPanelView(QWidget* parent = nullptr, Appearance* appearance = nullptr);
  ~OverlayPanelView() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The floating window of a destination panel: pinned beside the drop zone
// (never takes focus) or at a point (takes focus, for Escape). Without a
// compositor it is masked to the rounded shape, so the corners do not show
// black.
class OverlayPanel final : public PanelWindow {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(OverlayPanel)

 public:
  enum class Placement { Pinned, AtPoint };

  explicit OverlayPanel(Placement placement, QWidget* parent = nullptr);
  ~OverlayPanel() override;

  Placement placement() const { return m_placement; }
  // The rounded shape of a panel of that size (its mask without a compositor).
  static QRegion roundedShape(const QSize& size, double radius);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  const Placement m_placement;
};

}  // namespace flicklet
