/*
 * Puts top-level panels on screen from a fixed role and a changeable level, and keeps level,
 * stickiness, alpha and shape in members so that they outlast a hidden or re-created native
 * window. While a panel is visible on X11, level and sticky changes go out as requests to the
 * window manager; otherwise they wait in the members until setVisible and showEvent apply them.
 * Alpha and shape meet in applyAlphaMask, which masks the window when no compositor can blend it.
 * Linked panels point at each other, and moveEvent passes a parent's shift on to its children.
 */
#include "platform/widgets/panelwindow.h"

#include <QBitmap>
#include <QMoveEvent>
#include <QPainter>
#include <QRegion>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>

#include "platform/widgets/screencoordinates.h"
#include "platform/widgets/x11window.h"

namespace flicklet {

PanelWindow::PanelWindow(PanelRole role, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_role(role),
      m_level(role == PanelRole::Notice || role == PanelRole::Popover ||
                      role == PanelRole::PinnedOverlay || role == PanelRole::DropCatcher
                  ? PanelLevel::Floating
                  : PanelLevel::Desktop) {
  setWindowFlags(flagsFor(m_level));
  // Qt reads this attribute when it creates the native window, so it is set here, before the first
  // show.
  if (m_role != PanelRole::Notice) {
    setAttribute(Qt::WA_TranslucentBackground);
  }
  if (m_role == PanelRole::DropZone || m_role == PanelRole::DataWindow ||
      m_role == PanelRole::PinnedOverlay || m_role == PanelRole::DropCatcher) {
    setAttribute(Qt::WA_ShowWithoutActivating);
  }
}

// The links do not own anything: children outlive this panel unless they are also its QWidget
// children. Those are deleted later, in the base destructor, when m_children is already gone, so
// their m_parentPanel must be null by then.
PanelWindow::~PanelWindow() {
  if (m_parentPanel != nullptr) {
    m_parentPanel->removeChildWindow(this);
  }
  for (PanelWindow* child : std::as_const(m_children)) {
    if (child != nullptr) {
      child->m_parentPanel = nullptr;
    }
  }
}

// Roles that assign replace the Qt::Window start value, since Qt::Tool is a window type of its
// own; the others add to it. The level hint is added last so that no role can drop it.
Qt::WindowFlags PanelWindow::flagsFor(PanelLevel level) const {
  Qt::WindowFlags flags = Qt::Window;
  switch (m_role) {
    case PanelRole::Notice:
      flags = Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
      break;
    case PanelRole::Popover:
      flags |= Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint;
      break;
    case PanelRole::PinnedOverlay:
    case PanelRole::DropCatcher:
      flags |=
          Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus;
      break;
    case PanelRole::DropZone:
    case PanelRole::DataWindow:
      flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
      break;
    case PanelRole::DestinationList:
      flags = Qt::Tool | Qt::FramelessWindowHint;
      break;
  }
  flags |= level == PanelLevel::Floating ? Qt::WindowStaysOnTopHint : Qt::WindowStaysOnBottomHint;
  return flags;
}

void PanelWindow::setLevel(PanelLevel level) {
  if (level == m_level) {
    return;
  }
  // Stored before any branch, because setVisible later compares the window's flags with m_level to
  // find a change that was only asked of the window manager.
  m_level = level;
  if (isVisible() && X11Window::available()) {
    // A mapped window changes its stacking through the window manager;
    // re-creating it (new flags) would unmap it. The flags follow at the
    // next show.
    const bool floating = level == PanelLevel::Floating;
    X11Window::changeNetWmState(this, "_NET_WM_STATE_BELOW", !floating);
    X11Window::changeNetWmState(this, "_NET_WM_STATE_ABOVE", floating);
  } else if (isVisible()) {
    // setWindowFlags hides a visible window and may re-create it, so the position is kept and the
    // window shown again.
    const QPoint position = pos();
    setWindowFlags(flagsFor(level));
    move(position);
    show();
  } else {
    setWindowFlags(flagsFor(level));
  }
  // The list stays above the drop zone, children above their parent.
  for (PanelWindow* child : std::as_const(m_children)) {
    if (child->isVisible()) {
      child->raise();
    }
  }
}

void PanelWindow::setSticky(bool sticky) {
  m_sticky = sticky;
  applySticky();
}

void PanelWindow::setVisible(bool visible) {
  if (visible && !isVisible() && windowFlags() != flagsFor(m_level)) {
    setWindowFlags(flagsFor(m_level));
  }
  // This must follow the flags above: they may re-create the native window, and a property written
  // on the old one would be lost with it.
  if (visible && m_sticky && !isVisible() && X11Window::available()) {
    X11Window::addNetWmStateBeforeMap(this, "_NET_WM_STATE_STICKY");
    X11Window::setOnAllDesktops(this, false);
  }
  QWidget::setVisible(visible);
}

// Does nothing while hidden; m_sticky is then picked up by setVisible and showEvent.
void PanelWindow::applySticky() {
  if (isVisible()) {
    X11Window::changeNetWmState(this, "_NET_WM_STATE_STICKY", m_sticky);
    if (m_sticky) {
      X11Window::setOnAllDesktops(this, true);
    }
  }
}

void PanelWindow::setAlpha(double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  // Steps below kAlphaTolerance still count: going from 0.5 to 0.5004 emits alphaChanged, setting
  // 0.5 twice does not.
  const bool changed = !alphaEquals(alpha, m_alpha) || alpha != m_alpha;
  m_alpha = alpha;
  setWindowOpacity(alpha);
  applyAlphaMask();
  // Emitted last, so a slot finds the alpha, opacity and mask already updated.
  if (changed) {
    emit alphaChanged(alpha);
  }
}

void PanelWindow::applyAlphaMask() {
  if (compositorRunning()) {
    if (!mask().isEmpty()) {
      clearMask();
    }
    return;
  }
  // One pixel stands in for nothing, because an empty region would remove the mask and show the
  // whole window.
  if (m_alpha < kAlphaTolerance) {
    setMask(QRegion(0, 0, 1, 1));
  } else if (!m_shape.isEmpty()) {
    setMask(m_shape);
  } else {
    clearMask();
  }
}

// Draws the path into a one-bit bitmap without antialiasing and turns the set pixels into a
// region. An empty size gives an empty region, which applyAlphaMask takes as no shape.
QRegion PanelWindow::shapeOfPath(const QPainterPath& path, const QSize& size) {
  if (size.isEmpty()) {
    return {};
  }
  QBitmap bitmap(size);
  bitmap.fill(Qt::color0);
  QPainter painter(&bitmap);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::color1);
  painter.drawPath(path);
  painter.end();
  return QRegion(bitmap);
}

void PanelWindow::setShapeWithoutCompositor(const QRegion& shape) {
  m_shape = shape;
  applyAlphaMask();
}

namespace {
std::optional<bool>& compositorOverride() {
  static std::optional<bool> running;
  return running;
}
}  // namespace

void PanelWindow::setCompositorRunningForTesting(std::optional<bool> running) {
  compositorOverride() = running;
}

// Asks the X server on every call unless a test value is set. Nothing here watches for a
// compositor starting or stopping, so the mask follows at the next show, setAlpha or
// setShapeWithoutCompositor.
bool PanelWindow::compositorRunning() {
  if (compositorOverride().has_value()) {
    return *compositorOverride();
  }
  if (!X11Window::available()) {
    return true;
  }
  return X11Window::selectionHasOwner("_NET_WM_CM_S0");
}

void PanelWindow::addChildWindow(PanelWindow* child) {
  if (child == nullptr || child == this) {
    return;
  }
  // The old parent lets go first, since removeChildWindow clears m_parentPanel, which is set just
  // below. Adding the same child again leaves a single entry.
  if (child->m_parentPanel != nullptr && child->m_parentPanel != this) {
    child->m_parentPanel->removeChildWindow(child);
  }
  child->m_parentPanel = this;
  if (!m_children.contains(child)) {
    m_children.append(child);
  }
  if (child->isVisible()) {
    child->raise();
  }
}

void PanelWindow::removeChildWindow(PanelWindow* child) {
  m_children.removeAll(child);
  if (child != nullptr && child->m_parentPanel == this) {
    child->m_parentPanel = nullptr;
  }
}

QList<PanelWindow*> PanelWindow::childWindows() const {
  return m_children;
}

QRectF PanelWindow::frameBottomLeft() const {
  return ScreenCoordinates::fromQt(QRectF(geometry()));
}

void PanelWindow::setFrameBottomLeft(const QRectF& frame) {
  setGeometry(ScreenCoordinates::toQt(frame).toRect());
}

void PanelWindow::setOriginBottomLeft(const QPointF& origin) {
  setFrameBottomLeft(QRectF(origin, QSizeF(size())));
}

// Shifts children by the distance moved since the last event: from (100, 100) to (130, 90) a child
// at (220, 100) goes to (250, 90). The first position seen is only recorded, as there is nothing
// to measure from.
void PanelWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  const QPoint now = pos();
  if (m_hasLastPos) {
    const QPoint delta = now - m_lastPos;
    if (!delta.isNull()) {
      for (PanelWindow* child : std::as_const(m_children)) {
        if (child != nullptr) {
          child->move(child->pos() + delta);
        }
      }
    }
  }
  m_lastPos = now;
  m_hasLastPos = true;
}

void PanelWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Gives the first real move a starting point when no move event came before the show.
  if (!m_hasLastPos) {
    m_lastPos = pos();
    m_hasLastPos = true;
  }
  applyAlphaMask();
  // With this as the timer's context the call is dropped if the panel is destroyed first, and
  // applySticky checks again whether it is still visible.
  if (m_sticky) {
    // The platform writes the window state as it maps the window; ask the
    // window manager once it is mapped.
    QTimer::singleShot(0, this, [this] { applySticky(); });
  }
}

}  // namespace flicklet
