/*
 * Takes file drags on small panels near the status item and passes them to a StatusDropTarget.
 * DropShelf keeps a DropCatcher for each screen name: rebuildCatchers matches that set to the
 * current screens, layoutCatchers gives the catchers their frames, and updateMapping shows or
 * hides them. The drag watcher, screen changes and a catcher's own active state all lead back to
 * updateMapping, so a step that changes its inputs must run before it. Geometry is worked out with
 * a bottom-left origin and converted to Qt's at the edges.
 */
#include "panels/dropshelf.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include <cstdio>

#include "desktop/dragview.h"
#include "platform/settings.h"
#include "platform/widgets/screencoordinates.h"
#include "platform/widgets/xdnddragwatcher.h"

namespace flicklet {
namespace {

// URLs that are not local files are left out, so a mixed drag yields just its files and a drag of
// web links yields an empty list, which dragEnterEvent refuses.
QStringList localFilePaths(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr || !mime->hasUrls()) {
    return paths;
  }
  const QList<QUrl> urls = mime->urls();
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) {
      paths.append(url.toLocalFile());
    }
  }
  return paths;
}

// A point inside a rectangle, the far edges excluded (as screens tile).
bool holds(const QRectF& rect, const QPointF& point) {
  return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() &&
         point.y() < rect.bottom();
}

}  // namespace

// --- DragViewDropTarget ---

void DragViewDropTarget::draggingEntered(Qt::DropActions sourceActions) {
  m_view.draggingEntered(sourceActions);
}

void DragViewDropTarget::draggingExited() {
  m_view.draggingExited();
}

bool DragViewDropTarget::performDragOperation(const QStringList& paths) {
  return m_view.performDragOperation(paths);
}

// --- DropCatcher ---

DropCatcher::DropCatcher(StatusDropTarget& target, Settings& settings)
    : PanelWindow(PanelRole::DropCatcher), m_target(target), m_settings(settings) {
  setAcceptDrops(true);
  setWindowTitle(QStringLiteral("Flicklet drop catcher"));
  // Keeps catchers out of Qt's count of windows whose closing ends the application.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(kInitialSide, kInitialSide);
}

DropCatcher::~DropCatcher() = default;

// m_active changes before the signal because DropShelf answers it with updateMapping, which reads
// isActive() back.
void DropCatcher::setActive(bool active) {
  if (active != m_active) {
    m_active = active;
    update();
    emit activeChanged(active);
  }
}

void DropCatcher::debugLine(const char* what) const {
  if (m_settings.value(settingkeys::dropCatcherDebug)) {
    std::fprintf(stdout, "[DropCatcher] %s\n", what);
    std::fflush(stdout);
  }
}

// Qt sends no move, leave or drop to a widget that ignored the enter, so the target hears nothing
// of a drag without local files.
void DropCatcher::dragEnterEvent(QDragEnterEvent* event) {
  if (localFilePaths(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  setActive(true);
  debugLine("draggingEntered");
  // The target gets the actions the source offers, not the copy forced on the event.
  m_target.draggingEntered(event->possibleActions());
  // Always a copy: a file manager deletes the source of an accepted move.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DropCatcher::dragMoveEvent(QDragMoveEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DropCatcher::dragLeaveEvent(QDragLeaveEvent* event) {
  setActive(false);
  debugLine("draggingExited");
  m_target.draggingExited();
  event->accept();
}

// A drop is not followed by a leave event, so the active state has to be cleared here too. The
// target gets performDragOperation without a draggingExited.
void DropCatcher::dropEvent(QDropEvent* event) {
  setActive(false);
  debugLine("performDragOperation");
  // Taken whatever the status item answers: it shows the destinations,
  // sends, or says there are none, and the source keeps its file.
  m_target.performDragOperation(localFilePaths(event->mimeData()));
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DropCatcher::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  if (m_settings.value(settingkeys::dropCatcherDebug)) {
    QColor fill = QColor::fromRgbF(0.784f, 0.631f, 0.227f);
    QColor border = fill;
    fill.setAlphaF(m_active ? 0.45f : 0.16f);
    border.setAlphaF(m_active ? 0.95f : 0.5f);
    painter.fillRect(rect(), fill);
    QPen pen(border);
    pen.setWidthF(m_active ? 2.0 : 1.0);
    painter.setPen(pen);
    // The half-pixel inset centres the pen on the outermost pixels: at a width of 44 the line runs
    // from 0.5 to 43.5, so a pen 1 wide is not cut off at the edge.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  } else if (!compositorRunning()) {
    // Clear pixels show black without a compositor: the panel's colour.
    painter.fillRect(rect(), palette().color(QPalette::Window));
  }
}

// --- DropShelf ---

DropShelf::DropShelf(StatusDropTarget& target, Settings& settings, QObject* parent)
    : QObject(parent), m_target(target), m_settings(settings), m_screens(&desktopScreens) {
  m_linger.setSingleShot(true);
  m_linger.setInterval(kLinger);
  // A single-shot timer is already inactive when it times out, so updateMapping no longer sees the
  // linger and can hide the catchers.
  connect(&m_linger, &QTimer::timeout, this, [this] { updateMapping(); });
}

DropShelf::~DropShelf() {
  for (const QPointer<DropCatcher>& catcher : std::as_const(m_catchers)) {
    delete catcher.data();
  }
}

QList<DropShelf::Screen> DropShelf::desktopScreens() {
  QList<Screen> screens;
  QList<QScreen*> all = QGuiApplication::screens();
  QScreen* primary = QGuiApplication::primaryScreen();
  // The primary screen goes first because layout falls back to the first entry.
  if (primary != nullptr && all.removeOne(primary)) {
    all.prepend(primary);
  }
  for (const QScreen* screen : std::as_const(all)) {
    screens.append({screen->name(), ScreenCoordinates::fromQt(QRectF(screen->geometry())),
                    ScreenCoordinates::fromQt(QRectF(screen->availableGeometry()))});
  }
  return screens;
}

// In these coordinates QRectF's bottom() is the upper edge and top() the lower one. Example: an
// anchor 24 by 24 at (1800, 1056) on a 1920 by 1080 screen gives w = 40, h = 48, x = 1812 - 20 =
// 1792 and y = 1056 - 48 = 1008, so the frame ends where the item begins.
QList<DropShelf::Placement> DropShelf::layout(const QRectF& anchor, const QList<Screen>& screens) {
  const Screen* anchorScreen = nullptr;
  for (const Screen& screen : screens) {
    if (holds(screen.frame, anchor.center())) {
      anchorScreen = &screen;
      break;
    }
  }
  // An anchor whose centre is on no screen counts as being on the main one.
  if (anchorScreen == nullptr && !screens.isEmpty()) {
    anchorScreen = &screens.first();
  }
  const double w = anchor.width() + 16;
  const double h = 2 * anchor.height();
  // Distance of the status item from its screen's right edge.
  const double gap = anchorScreen != nullptr ? anchorScreen->frame.right() - anchor.right() : 0;
  QList<Placement> placements;
  for (const Screen& screen : screens) {
    double x = 0;
    double y = 0;
    const double topPanel = screen.frame.bottom() - screen.visibleFrame.bottom();
    if (anchorScreen != nullptr && screen.name == anchorScreen->name) {
      x = anchor.center().x() - w / 2;
      // Below the status item; above it when it sits on a bottom panel.
      const bool bottomPanel = anchor.center().y() < screen.frame.center().y();
      y = bottomPanel ? anchor.bottom() : anchor.top() - h;
    } else if (topPanel >= 1) {
      // Puts the frame's centre as far from the right edge as the item's centre is on its own
      // screen: with a gap of 96 and an anchor 24 wide, that is 108.
      x = screen.frame.right() - gap - anchor.width() / 2 - w / 2;
      y = screen.visibleFrame.bottom() - h;
    } else {
      // The screen is still listed, without a frame, so that layoutCatchers clears its placed flag
      // and a catcher shown there earlier gets hidden.
      placements.append({screen.name, std::nullopt});
      continue;
    }
    // The right edge is checked first, so a frame wider than its screen ends up aligned left. With
    // the item flush right at 1920, x = 1888 would reach 1928 and becomes 1880.
    if (x + w > screen.frame.right()) {
      x = screen.frame.right() - w;
    }
    if (x < screen.frame.left()) {
      x = screen.frame.left();
    }
    placements.append({screen.name, QRectF(x, y, w, h)});
  }
  return placements;
}

// May be called again: the watcher is created once. If it cannot start, m_dragging keeps its
// initial true and placed catchers stay mapped, since no drag signal would come to show them.
void DropShelf::install() {
  observeScreens();
  if (m_watcher == nullptr) {
    m_watcher = new XdndDragWatcher(this);
    if (m_watcher->start()) {
      // Mapped only while a drag is under way: clicks go through.
      m_dragging = false;
      connect(m_watcher, &XdndDragWatcher::dragStarted, this, [this] { setDragInProgress(true); });
      connect(m_watcher, &XdndDragWatcher::dragEnded, this, [this] { setDragInProgress(false); });
    }
  }
  rebuildCatchers();
}

// An empty rectangle leaves the last anchor and the frames as they are. A valid one is remembered
// even while hidden, for setHidden(false) to use.
void DropShelf::positionBelowStatusItemRect(QRectF rect) {
  if (rect.width() <= 0 || rect.height() <= 0) {
    return;
  }
  m_lastAnchor = rect;
  observeScreens();
  rebuildCatchers();
  layoutCatchers(rect);
}

// layoutCatchers does nothing while hidden, so frames may be out of date and are laid out again on
// return. m_hidden must be set before that.
void DropShelf::setHidden(bool hidden) {
  m_hidden = hidden;
  if (!hidden) {
    observeScreens();
    rebuildCatchers();
    if (m_lastAnchor) {
      layoutCatchers(*m_lastAnchor);
    }
  }
  updateMapping();
}

void DropShelf::setDragInProgress(bool dragging) {
  if (dragging == m_dragging) {
    return;
  }
  m_dragging = dragging;
  if (dragging) {
    m_linger.stop();
    updateMapping();
  } else {
    // Hiding waits for the timeout; a new drag within the 1000 ms stops the timer and the catchers
    // stay up throughout.
    m_linger.start();
  }
}

void DropShelf::setScreenSource(std::function<QList<Screen>()> source) {
  m_screens = std::move(source);
}

void DropShelf::screensChanged() {
  rebuildCatchers();
  if (m_lastAnchor) {
    layoutCatchers(*m_lastAnchor);
  }
}

QMap<QString, DropCatcher*> DropShelf::catchers() const {
  QMap<QString, DropCatcher*> result;
  for (auto it = m_catchers.cbegin(); it != m_catchers.cend(); ++it) {
    result.insert(it.key(), it.value().data());
  }
  return result;
}

// The flag keeps the connections from being made twice, which would run screensChanged several
// times per change.
void DropShelf::observeScreens() {
  if (m_observing) {
    return;
  }
  m_observing = true;
  auto watch = [this](QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &DropShelf::screensChanged);
    connect(screen, &QScreen::availableGeometryChanged, this, &DropShelf::screensChanged);
  };
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (QScreen* screen : screens) {
    watch(screen);
  }
  connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
    watch(screen);
    screensChanged();
  });
  // Queued: the screen is still listed while it is being removed.
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DropShelf::screensChanged,
          Qt::QueuedConnection);
}

void DropShelf::rebuildCatchers() {
  const QList<Screen> screens = m_screens();
  QStringList seen;
  for (const Screen& screen : screens) {
    seen.append(screen.name);
    // A null entry, left when a catcher was destroyed elsewhere, counts as absent and is replaced.
    // Existing catchers keep their window and state.
    if (m_catchers.value(screen.name) != nullptr) {
      continue;
    }
    auto* catcher = new DropCatcher(m_target, m_settings);
    connect(catcher, &DropCatcher::activeChanged, this, [this] { updateMapping(); });
    m_catchers.insert(screen.name, catcher);
    // Not placed until layoutCatchers has given it a frame, so updateMapping leaves it hidden at
    // its initial size.
    m_placed.insert(screen.name, false);
  }
  for (auto it = m_catchers.begin(); it != m_catchers.end();) {
    if (seen.contains(it.key())) {
      ++it;
      continue;
    }
    if (DropCatcher* catcher = it.value().data()) {
      catcher->hide();
      // Deferred deletion lets any event handler of the catcher that is still running finish
      // first.
      catcher->deleteLater();
    }
    m_placed.remove(it.key());
    it = m_catchers.erase(it);
  }
}

void DropShelf::layoutCatchers(const QRectF& anchor) {
  if (m_hidden) {
    return;
  }
  const QList<Placement> placements = layout(anchor, m_screens());
  for (const Placement& placement : placements) {
    DropCatcher* catcher = m_catchers.value(placement.screen).data();
    if (catcher == nullptr) {
      continue;
    }
    m_placed[placement.screen] = placement.frame.has_value();
    if (!placement.frame) {
      continue;
    }
    const QRect frame = ScreenCoordinates::toQt(*placement.frame).toRect();
    // An unchanged frame is skipped, so repeated calls with the same anchor cause no window
    // changes.
    if (catcher->geometry() != frame) {
      catcher->setGeometry(frame);
      catcher->update();
      ++m_geometryChanges;
    }
  }
  updateMapping();
}

void DropShelf::updateMapping() {
  const bool lingering = m_linger.isActive();
  bool shown = false;
  for (auto it = m_catchers.cbegin(); it != m_catchers.cend(); ++it) {
    DropCatcher* catcher = it.value().data();
    if (catcher == nullptr) {
      continue;
    }
    // An active catcher stays mapped even after the linger has run out, so a drag resting on it
    // does not lose its target. Hidden or unplaced overrides everything else.
    const bool wanted =
        !m_hidden && m_placed.value(it.key()) && (m_dragging || lingering || catcher->isActive());
    if (wanted && !catcher->isVisible()) {
      catcher->show();
      shown = true;
    } else if (!wanted && catcher->isVisible()) {
      catcher->hide();
    }
  }
  if (shown) {
    keepPopoversAbove();
  }
}

void DropShelf::keepPopoversAbove() const {
  // A popover over a catcher keeps the drag: it stays above.
  const QList<QWidget*> windows = QApplication::topLevelWidgets();
  for (QWidget* window : windows) {
    const auto* panel = qobject_cast<PanelWindow*>(window);
    if (panel != nullptr && panel->role() == PanelRole::Popover && panel->isVisible()) {
      window->raise();
    }
  }
}

}  // namespace flicklet
