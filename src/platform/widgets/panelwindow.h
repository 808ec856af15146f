#pragma once

#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <optional>

namespace flicklet {

// What a borderless panel of the program is for; the role fixes its window
// flags (see panelwindow.cpp).
enum class PanelRole {
  DropZone,         // floats near the desktop, never takes focus
  DestinationList,  // beside the drop zone, takes keys
  DataWindow,       // beside the drop zone, never takes focus
  Notice,           // a small titled utility window above other windows
  Popover,          // placed exactly (override-redirect), takes keys
  PinnedOverlay,    // placed exactly, never takes focus
  DropCatcher,      // placed exactly, never takes focus
};

// Stacking of a panel: just above the desktop, or above normal windows.
enum class PanelLevel { Desktop, Floating };

// A borderless top-level window with a role, a level, an alpha the program
// sets and reads back exactly, child windows that move with it, and the
// "all workspaces" state. Frames may be given in bottom-left-origin screen
// coordinates (ScreenCoordinates).
class PanelWindow : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(PanelWindow)

 public:
  // Alphas closer than this are the same alpha.
  static constexpr double kAlphaTolerance = 0.001;

  explicit PanelWindow(PanelRole role, QWidget* parent = nullptr);
  ~PanelWindow() override;

  PanelRole role() const { return m_role; }

  // Changes the stacking only when it differs (a change re-creates the
  // native window, which is shown again when it was visible).
  void setLevel(PanelLevel level);
  PanelLevel level() const { return m_level; }

  // _NET_WM_STATE_STICKY on X11: written before the window is mapped and
  // asked of the window manager while it is; kept across re-creation. A
  // no-op elsewhere.
  void setSticky(bool sticky);
  bool isSticky() const { return m_sticky; }

  // The alpha as set, exactly; the window's opacity follows it. Without a
  // compositor a window at alpha 0 is masked down to nothing so it does not
  // show, while it stays mapped (drops still reach it).
  void setAlpha(double alpha);
  double alpha() const { return m_alpha; }
  static bool alphaEquals(double a, double b) { return qAbs(a - b) < kAlphaTolerance; }

  // Child windows keep their offset to this window when it moves; they are
  // raised above it when added. A child has one parent at a time.
  void addChildWindow(PanelWindow* child);
  void removeChildWindow(PanelWindow* child);
  QList<PanelWindow*> childWindows() const;
  PanelWindow* parentPanel() const { return m_parentPanel; }

  // Frame and origin in bottom-left-origin screen coordinates.
  QRectF frameBottomLeft() const;
  void setFrameBottomLeft(const QRectF& frame);
  void setOriginBottomLeft(const QPointF& origin);

  // Whether a compositing manager runs (_NET_WM_CM_S0 has an owner). On a
  // platform without X11 (offscreen) the answer is yes: opacity is honoured.
  static bool compositorRunning();
  // Tests stand in for a desktop with or without one (nullopt: ask X).
  static void setCompositorRunningForTesting(std::optional<bool> running);

  // Without a compositor translucent pixels show black, so a window that is
  // not a rectangle gives its shape here: while it is visible (alpha above
  // 0) the window is masked to it. An empty region means the whole window.
  void setShapeWithoutCompositor(const QRegion& shape);
  QRegion shapeWithoutCompositor() const { return m_shape; }
  // The pixels a filled path covers in a window of that size (for the shape).
  static QRegion shapeOfPath(const QPainterPath& path, const QSize& size);

 signals:
  void alphaChanged(double alpha);

 protected:
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;

 public:
  void setVisible(bool visible) override;

 private:
  Qt::WindowFlags flagsFor(PanelLevel level) const;
  void applySticky();
  void applyAlphaMask();

  const PanelRole m_role;
  PanelLevel m_level;
  bool m_sticky = false;
  double m_alpha = 1.0;
  QRegion m_shape;
  QPoint m_lastPos;
  bool m_hasLastPos = false;
  // Plain pointers: each window unlinks itself from both sides when destroyed.
  PanelWindow* m_parentPanel = nullptr;
  QList<PanelWindow*> m_children;
};

}  // namespace flicklet
