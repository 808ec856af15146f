/*
 * Runs the life of one floating destinations panel: builds the window over the row model, sizes,
 * places and fades it, and destroys it when a fade-out ends. A new panel starts at alpha 0 and
 * showing it doesn't change that; the fade-in comes from the delayed refresh that updateServices()
 * sets off. Placement looks at m_explicitScreenPoint first and the drop zone's window second, so
 * both show methods set that state before they build or move anything. Row actions come in through
 * the model and leave through the installed callbacks. m_fadingOut marks a panel that still exists
 * but is on its way out.
 */
#include "panels/desktopdestinationspanelcontroller.h"

#include <QGuiApplication>
#include <QTimer>

#include <algorithm>

#include "engine/ports/browsershareservices.h"
#include "panels/destinationlistwidget.h"
#include "panels/overlaypanel.h"
#include "panels/overlaypanelgeometry.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/widgets/outsideclickwatcher.h"
#include "platform/widgets/screencoordinates.h"

namespace flicklet {

namespace {

// Only a starting frame: buildPanel() fits the panel to its rows before it is shown.
constexpr QSize kInitialSize{180, 40};

}  // namespace

DesktopDestinationsPanelController::DesktopDestinationsPanelController(
    Settings& settings, Clock& clock, BrowserShareService& browserShare, Appearance* appearance,
    ClipboardSyncManager* syncManager, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_clock(clock),
      m_browserShare(browserShare),
      m_appearance(appearance),
      m_syncManager(syncManager),
      m_model(settings) {
  routeModelActions();
  // Every settings write passes here: only the key is compared.
  connect(&m_settings, &Settings::changed, this, [this](const QString& key) {
    if (key == settingkeys::pinDestinationsWindow) {
      pinPrefChanged();
    }
  });
}

DesktopDestinationsPanelController::~DesktopDestinationsPanelController() {
  // The panel's list was built on m_model, so the panel is deleted here at once, while the members
  // are still alive; with deleteLater() it could outlast the model. With no panel the pointer is
  // null and the delete does nothing.
  removeEventMonitors();
  delete m_panel.data();
}

void DesktopDestinationsPanelController::routeModelActions() {
  DestinationRowActions& actions = m_model.actions();
  QPointer<DesktopDestinationsPanelController> self(this);
  actions.onDropOnDestination = [self](qint64 id, const QList<QUrl>& urls) {
    if (self) {
      self->handleDropOnDestination(id, urls);
    }
  };
  actions.onClickDestination = [self](qint64 id) {
    if (self) {
      self->handleClickDestination(id);
    }
  };
  // The clipboard and message actions leave the overlay open.
  auto forward = [self](IdCallback DesktopDestinationsPanelController::*callback) {
    // Captures which member to read, not its present value: a callback installed after
    // construction is still found, and an empty one makes the action do nothing.
    return [self, callback](qint64 id) {
      DesktopDestinationsPanelController* me = self.data();
      if (me != nullptr && me->*callback) {
        (me->*callback)(int(id));
      }
    };
  };
  actions.onGetClipboard = forward(&DesktopDestinationsPanelController::m_onGetClipboard);
  actions.onSendClipboard = forward(&DesktopDestinationsPanelController::m_onSendClipboard);
  actions.onSendMessage = forward(&DesktopDestinationsPanelController::m_onSendMessage);
  actions.onRemoveDestination = [self](qint64 id) {
    DesktopDestinationsPanelController* me = self.data();
    if (me == nullptr) {
      return;
    }
    if (me->m_onRemoveDestination) {
      me->m_onRemoveDestination(int(id));
    }
    me->dismiss();
  };
  actions.onSearchingTapped = [self] {
    DesktopDestinationsPanelController* me = self.data();
    if (me == nullptr) {
      return;
    }
    if (me->m_onSearchingTapped) {
      me->m_onSearchingTapped();
    }
    me->dismiss();
  };
}

void DesktopDestinationsPanelController::setAnchorWindow(PanelAnchor /*anchor*/,
                                                         PanelWindow* window) {
  // The drop zone is the only anchor there is.
  m_dropZone = window;
}

// --- callbacks ---

void DesktopDestinationsPanelController::setOnSelectDestination(IdCallback callback) {
  m_onSelectDestination = std::move(callback);
}

void DesktopDestinationsPanelController::setOnDropDestination(DropCallback callback) {
  m_onDropDestination = std::move(callback);
}

void DesktopDestinationsPanelController::setOnGetClipboard(IdCallback callback) {
  m_onGetClipboard = std::move(callback);
}

void DesktopDestinationsPanelController::setOnSendClipboard(IdCallback callback) {
  m_onSendClipboard = std::move(callback);
}

void DesktopDestinationsPanelController::setOnSendMessage(IdCallback callback) {
  m_onSendMessage = std::move(callback);
}

void DesktopDestinationsPanelController::setOnRemoveDestination(IdCallback callback) {
  m_onRemoveDestination = std::move(callback);
}

void DesktopDestinationsPanelController::setOnSelectBrowserDestination(IdCallback callback) {
  m_onSelectBrowserDestination = std::move(callback);
}

void DesktopDestinationsPanelController::setOnSearchingTapped(PlainCallback callback) {
  m_onSearchingTapped = std::move(callback);
}

// --- state ---

bool DesktopDestinationsPanelController::isVisible() const {
  const OverlayPanel* panel = m_panel.data();
  return panel != nullptr && panel->isVisible();
}

QStringList DesktopDestinationsPanelController::serviceStrings() const {
  return m_model.currentServiceStrings();
}

void DesktopDestinationsPanelController::updateServices(const QStringList& destinationEntries) {
  // The strings are stored first, so code that reacts to the rebuilt rows already reads the new
  // ones. The window isn't touched yet: resizing, placing and the first fade-in wait for
  // kRefreshDelay. Two updates 20 ms apart give refreshes at 50 and 70 ms, since the second
  // doesn't cancel the first.
  m_model.setCurrentServiceStrings(destinationEntries);
  m_model.updateDestinations(destinationEntries);
  // Each update gets its own refresh; finished ones are dropped here.
  std::erase_if(m_refreshTimers, [](const auto& timer) { return !timer->isActive(); });
  QPointer<DesktopDestinationsPanelController> self(this);
  m_refreshTimers.push_back(m_clock.startTimer(kRefreshDelay, false, [self] {
    if (self) {
      self->refreshAfterServicesUpdate();
    }
  }));
}

void DesktopDestinationsPanelController::refreshAfterServicesUpdate() {
  const OverlayPanel* panel = m_panel.data();
  if (panel == nullptr) {
    return;
  }
  resizePanelToFit();
  positionPanel();
  // Alpha 0 without a fade-out means a panel that hasn't been seen yet. Without the m_fadingOut
  // test, an update arriving as the overlay closes could bring it back, because fadeTo() drops the
  // pending finishDismiss().
  if (panel->alpha() == 0.0 && !m_fadingOut) {
    fadeTo(1.0, kFadeInDuration, {});
  }
}

// --- building, size and place ---

OverlayPanel* DesktopDestinationsPanelController::buildPanel(OverlayPanel::Placement placement) {
  auto* panel = new OverlayPanel(placement);
  panel->setObjectName(QStringLiteral("desktopDestinationsOverlay"));
  panel->setWindowTitle(QStringLiteral("Flicklet destinations overlay"));
  panel->setAcceptDrops(true);
  auto* background = new OverlayPanelView(panel, m_appearance);
  background->setObjectName(QStringLiteral("overlayPanelView"));
  auto* list = new DestinationListWidget(m_model, DestinationListMetrics::overlay(), nullptr,
                                         m_appearance, m_syncManager);
  list->setObjectName(QStringLiteral("desktopDestinationsView"));
  background->setContentView(list);
  panel->setFrameBottomLeft(QRectF(QPointF(0, 0), QSizeF(kInitialSize)));
  background->setGeometry(panel->rect());
  // Set before the next two calls, which work on m_panel and return at once while it is null. The
  // size comes first because positionPanel() reads it from the frame.
  m_panel = panel;
  resizePanelToFit();
  positionPanel();
  panel->setAlpha(0.0);
  return panel;
}

void DesktopDestinationsPanelController::resizePanelToFit() {
  OverlayPanel* panel = m_panel.data();
  if (panel == nullptr) {
    return;
  }
  const QSizeF size = OverlayPanelGeometry::sizeForRows(m_model.destinations().size());
  panel->setFrameBottomLeft(
      OverlayPanelGeometry::resizedKeepingTop(panel->frameBottomLeft(), size));
  if (auto* background = panel->findChild<OverlayPanelView*>()) {
    background->setGeometry(panel->rect());
  }
  panel->update();
}

void DesktopDestinationsPanelController::positionPanel() {
  // The point wins over the drop zone, so a pinned overlay needs m_explicitScreenPoint to be
  // empty. With neither a point nor an anchor the panel stays where it is.
  OverlayPanel* panel = m_panel.data();
  if (panel == nullptr) {
    return;
  }
  const QSizeF size = panel->frameBottomLeft().size();
  if (m_explicitScreenPoint) {
    const QPointF point = *m_explicitScreenPoint;
    // With no screen there is no visible frame to ask for, and the panel simply hangs from the
    // point. Origins are bottom-left, so the height is taken off: the point (300, 500) and a
    // height of 40 give the origin (300, 460).
    if (QGuiApplication::primaryScreen() == nullptr) {
      panel->setOriginBottomLeft(QPointF(point.x(), point.y() - size.height()));
      return;
    }
    panel->setOriginBottomLeft(OverlayPanelGeometry::originAtPoint(
        point, size, ScreenCoordinates::visibleFrameForPoint(point)));
    return;
  }
  const PanelWindow* anchor = m_dropZone.data();
  if (anchor == nullptr) {
    return;
  }
  panel->setOriginBottomLeft(
      OverlayPanelGeometry::pinnedOrigin(anchor->frameBottomLeft(), m_currentPinPref, size));
}

// --- showing ---

void DesktopDestinationsPanelController::resumeOrReplacePanel(OverlayPanel::Placement placement) {
  // Leaves either a panel of the wanted placement or none; in the second case the caller builds
  // one.
  if (const OverlayPanel* old = m_panel.data(); old != nullptr && old->placement() != placement) {
    // A window's role (whether it takes focus) is fixed when it is made:
    // one of the other role takes its place.
    stopFade();
    finishDismiss();
  }
  if (m_fadingOut) {
    // Shown again while fading out: the fade and its completion are dropped.
    m_fadingOut = false;
    // Starts from the present alpha, so a panel caught at 0.4 climbs from 0.4 without a jump.
    fadeTo(1.0, kFadeInDuration, {});
  }
}

void DesktopDestinationsPanelController::showOverlayOnView(PanelAnchor /*anchor*/, int pinPref) {
  // Cleared first, since positionPanel() would otherwise go on using the old point.
  m_explicitScreenPoint.reset();
  m_currentPinPref = pinPref;
  cancelScheduledDismiss();
  // Escape and outside clicks belong to the overlay at a point only.
  removeEventMonitors();
  resumeOrReplacePanel(OverlayPanel::Placement::Pinned);
  OverlayPanel* panel = m_panel.data();
  if (panel == nullptr) {
    panel = buildPanel(OverlayPanel::Placement::Pinned);
    if (PanelWindow* anchor = m_dropZone.data()) {
      anchor->addChildWindow(panel);
    }
  } else {
    resizePanelToFit();
    positionPanel();
  }
  panel->show();
  panel->raise();
}

void DesktopDestinationsPanelController::showOverlayAtScreenPoint(QPointF point) {
  m_explicitScreenPoint = point;
  cancelScheduledDismiss();
  resumeOrReplacePanel(OverlayPanel::Placement::AtPoint);
  OverlayPanel* panel = m_panel.data();
  if (panel == nullptr) {
    panel = buildPanel(OverlayPanel::Placement::AtPoint);
  } else {
    resizePanelToFit();
    positionPanel();
  }
  panel->show();
  panel->raise();
  panel->activateWindow();
  // Removed first because the overlay may already be shown at another point with its monitors
  // running; each call then starts with a fresh watcher.
  removeEventMonitors();
  installEventMonitors();
}

void DesktopDestinationsPanelController::toggle(PanelAnchor anchor) {
  // isVisible() stays true during a fade-out, so a toggle then goes to dismiss(), which lets the
  // fade run on; the overlay isn't reopened.
  if (isVisible()) {
    dismiss();
  } else {
    showOverlayOnView(anchor, 0);
  }
}

// --- dismissal ---

void DesktopDestinationsPanelController::dismiss() {
  cancelScheduledDismiss();
  removeEventMonitors();
  if (m_panel.isNull() || m_fadingOut) {
    // A fade-out under way finishes the panel once.
    return;
  }
  m_fadingOut = true;
  fadeTo(0.0, kFadeOutDuration, [this] { finishDismiss(); });
}

void DesktopDestinationsPanelController::finishDismiss() {
  m_fadingOut = false;
  // Taken out of m_panel before the window is touched, so code that runs while it hides finds no
  // panel and can't dismiss it a second time.
  OverlayPanel* panel = m_panel;
  m_panel = nullptr;
  if (panel == nullptr) {
    return;
  }
  if (PanelWindow* parent = panel->parentPanel()) {
    parent->removeChildWindow(panel);
  }
  panel->hide();
  // Later: this may run inside one of the panel's own event handlers.
  panel->deleteLater();
}

void DesktopDestinationsPanelController::scheduleDismiss() {
  // Each call starts the full delay over: scheduled at 0 s and again at 4 s, the overlay closes at
  // 14 s. Showing or dismissing it before then calls this off.
  cancelScheduledDismiss();
  QPointer<DesktopDestinationsPanelController> self(this);
  m_dismissTimer = m_clock.startTimer(kDismissDelay, false, [self] {
    if (self) {
      self->dismiss();
    }
  });
}

void DesktopDestinationsPanelController::cancelScheduledDismiss() {
  // Stopped, not destroyed: this may run inside the timer's own callback.
  if (m_dismissTimer) {
    m_dismissTimer->stop();
  }
}

void DesktopDestinationsPanelController::pinPrefChanged() {
  if (!isVisible()) {
    return;
  }
  const qint64 pref = m_settings.value(settingkeys::pinDestinationsWindow);
  // An overlay at a point takes the new value too but keeps its place, because positionPanel()
  // uses the point.
  if (pref != m_currentPinPref) {
    m_currentPinPref = pref;
    positionPanel();
  }
}

// --- fades ---

void DesktopDestinationsPanelController::fadeTo(double target, std::chrono::milliseconds duration,
                                                std::function<void()> done) {
  // Any fade under way is replaced and its completion is not run. Alpha then moves in a straight
  // line from its present value: going from 0.5 to 0 over 100 ms, the step at 40 ms sets 0.5 + (0
  // - 0.5) * 0.4 = 0.3.
  stopFade();
  const OverlayPanel* panel = m_panel.data();
  if (panel == nullptr) {
    return;
  }
  m_fadeFrom = panel->alpha();
  m_fadeTarget = target;
  m_fadeDuration = duration;
  m_fadeStartMs = m_clock.monotonicMs();
  m_fadeDone = std::move(done);
  m_fadeTimer = m_clock.startTimer(kFadeStep, true, [this] {
    // Measured on the clock, not by counting steps, so late steps don't lengthen the fade.
    const double elapsed = double(m_clock.monotonicMs() - m_fadeStartMs);
    const double t = std::min(1.0, elapsed / double(m_fadeDuration.count()));
    if (OverlayPanel* faded = m_panel.data()) {
      faded->setAlpha(t >= 1.0 ? m_fadeTarget : m_fadeFrom + (m_fadeTarget - m_fadeFrom) * t);
    }
    if (t >= 1.0) {
      // Stopped, not reset: this lambda is the timer's own callback and is still running.
      if (ClockTimer* timer = m_fadeTimer.get()) {
        timer->stop();
      }
      // Moved into a local first, so the completion runs once and stays alive even if m_fadeDone
      // is cleared meanwhile.
      if (std::function<void()> finished = std::exchange(m_fadeDone, {})) {
        finished();
      }
    }
  });
}

void DesktopDestinationsPanelController::stopFade() {
  // The completion goes too, so whoever stops a fade-out must also finish the panel or clear
  // m_fadingOut; otherwise dismiss() would keep returning early.
  m_fadeTimer.reset();
  m_fadeDone = {};
}

// --- Escape and outside clicks ---

void DesktopDestinationsPanelController::installEventMonitors() {
  m_escape.start();
  m_outsideClicks = std::make_unique<OutsideClickWatcher>();
  connect(m_outsideClicks.get(), &OutsideClickWatcher::outsideClicked, this, [this] { dismiss(); });
  m_outsideClicks->start();
  m_monitorsInstalled = true;
}

void DesktopDestinationsPanelController::removeEventMonitors() {
  if (!m_monitorsInstalled) {
    return;
  }
  m_monitorsInstalled = false;
  m_escape.stop();
  if (m_outsideClicks) {
    m_outsideClicks->stop();
    // It may be reporting the click that got us here.
    m_outsideClicks.release()->deleteLater();
  }
}

// --- row actions ---

void DesktopDestinationsPanelController::handleDropOnDestination(qint64 id,
                                                                 const QList<QUrl>& urls) {
  QStringList paths;
  for (const QUrl& url : urls) {
    paths.append(url.toLocalFile());
  }
  if (id == Destination::localBrowserDestinationId ||
      id == Destination::globalBrowserDestinationId) {
    dismiss();
    presentInBrowserLater(id, paths);
    return;
  }
  if (m_onDropDestination) {
    m_onDropDestination(int(id), paths);
  } else if (m_onSelectDestination) {
    // Without a drop callback the drop counts as a plain choice of the row, and the paths aren't
    // passed on.
    m_onSelectDestination(int(id));
  }
  dismiss();
}

void DesktopDestinationsPanelController::presentInBrowserLater(qint64 id,
                                                               const QStringList& paths) {
  // The share window may be modal: the drop is finished first.
  QTimer::singleShot(0, this, [this, id, paths] {
    // The paths were captured by value, since this runs after the drop handler has returned. With
    // the controller as context, the call is dropped if the controller is gone by then.
    if (id == Destination::globalBrowserDestinationId) {
      m_browserShare.presentGlobalWithFileURLs(paths);
    } else {
      m_browserShare.presentWithFileURLs(paths);
    }
  });
}

void DesktopDestinationsPanelController::handleClickDestination(qint64 id) {
  if (id == Destination::localBrowserDestinationId ||
      id == Destination::globalBrowserDestinationId) {
    // Browser rows close the overlay before their callback, other rows after it; both close it
    // even when no callback is installed.
    dismiss();
    if (m_onSelectBrowserDestination) {
      m_onSelectBrowserDestination(int(id));
    }
    return;
  }
  if (m_onSelectDestination) {
    m_onSelectDestination(int(id));
  }
  dismiss();
}

}  // namespace flicklet
