/*
 * Runs the life of the popover: it is built on showing, filled from the model, placed at an
 * anchor, faded in, and deleted once faded out. The model outlasts each panel, so a new panel
 * starts with the last known rows. A list update refreshes size and place after a delay, and that
 * refresh also starts the fade-in of a still transparent panel. m_fadingOut marks a panel that is
 * leaving, and row actions arrive through the model and go on to the owner's callbacks.
 */
#include "panels/destinationspanelcontroller.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>

#include <limits>

#include "engine/ports/browsershareservices.h"
#include "engine/ports/panelservices.h"
#include "panels/arrowpanelview.h"
#include "panels/destinationlistwidget.h"
#include "platform/widgets/outsideclickwatcher.h"

namespace flicklet {
namespace {

bool isBrowserId(qint64 id) {
  return id == kLocalBrowserDestinationId || id == kGlobalBrowserDestinationId;
}

QStringList localPaths(const QList<QUrl>& urls) {
  QStringList paths;
  paths.reserve(urls.size());
  for (const QUrl& url : urls) {
    paths.append(url.toLocalFile());
  }
  return paths;
}

// The owner's callback with the row's id, when both are there; an id beyond
// int is dropped.
template <typename Callback, typename... Args>
void callWithRowId(const Callback& callback, qint64 id, const Args&... args) {
  // The limits are tested before narrowing, since int(id) on a larger value would name some other
  // row: 3000000000 does not fit and is dropped.
  if (callback && id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max()) {
    callback(int(id), args...);
  }
}

}  // namespace

DestinationsPanelController::DestinationsPanelController(Settings& settings,
                                                         BrowserShareService& browserShare,
                                                         Appearance* appearance,
                                                         ClipboardSyncManager* syncManager,
                                                         QObject* parent)
    : QObject(parent),
      m_browserShare(browserShare),
      m_appearance(appearance),
      m_syncManager(syncManager),
      m_model(settings),
      m_outsideClicks(std::make_unique<OutsideClickWatcher>()) {
  // The handlers read m_callbacks when a row is used, so callbacks installed after construction
  // take effect.
  DestinationRowActions& actions = m_model.actions();
  actions.onDropOnDestination = [this](qint64 id, const QList<QUrl>& urls) {
    handleDropOnDestination(id, urls);
  };
  actions.onClickDestination = [this](qint64 id) { handleClickDestination(id); };
  // The clipboard and message items leave the popover open.
  actions.onGetClipboard = [this](qint64 id) { callWithRowId(m_callbacks.onGetClipboard, id); };
  actions.onSendClipboard = [this](qint64 id) { callWithRowId(m_callbacks.onSendClipboard, id); };
  actions.onSendMessage = [this](qint64 id) { callWithRowId(m_callbacks.onSendMessage, id); };
  actions.onRemoveDestination = [this](qint64 id) { handleRemoveDestination(id); };
  connect(m_outsideClicks.get(), &OutsideClickWatcher::outsideClicked, this, [this] { dismiss(); });
}

// The panel's list widget refers to m_model, so the panel is deleted here, before the members go.
// The fade is stopped first so that it cannot touch the panel any more.
DestinationsPanelController::~DestinationsPanelController() {
  removeMonitors();
  if (QVariantAnimation* fade = m_fade.data()) {
    fade->stop();
    delete fade;
  }
  delete m_panel.data();
}

// An empty list still gets the height of one row. The wide form starts at two rows; zero or one
// use the narrow width.
QSize DestinationsPanelController::sizeForRows(qsizetype rows) {
  const auto height = static_cast<int>(qMax<qsizetype>(rows, 1) * kRowHeight) + 4 +
                      static_cast<int>(ArrowPanelView::arrowHeight);
  return {rows >= 2 ? kWideWidth : kNarrowWidth, height};
}

// Centres the panel on the anchor, then keeps it within the screen. For a screen of 1920 by 1080,
// a panel of 200 by 100 and an anchor at (1900, 1056) sized 20 by 24, x is 1910 - 100 = 1810,
// limited to 1720. The anchor lies in the lower half, so y is 1056 - 100 = 956, above it. If the
// panel is wider than the screen, the left edge wins. An empty screen skips the limits and places
// it below.
QRect DestinationsPanelController::frameBelow(const QRect& anchor, const QSize& size,
                                              const QRect& screen) {
  const QRectF a(anchor);
  int x = qRound(a.center().x() - size.width() / 2.0);
  if (!screen.isEmpty()) {
    x = qMax(screen.left(), qMin(x, screen.right() + 1 - size.width()));
  }
  const bool above = !screen.isEmpty() && a.center().y() > QRectF(screen).center().y();
  const int y = above ? anchor.y() - size.height() : anchor.y() + anchor.height();
  return {QPoint(x, y), size};
}

// Stays true during a fade-out, because the panel is hidden only when the fade has finished.
bool DestinationsPanelController::isVisible() const {
  const ArrowPanel* panel = m_panel.data();
  return panel != nullptr && panel->isVisible();
}

bool DestinationsPanelController::isFadingOut() const {
  return m_panel != nullptr && m_fadingOut;
}

// The anchor is kept as a function and asked again at each placing, so the panel can follow an
// anchor that moves.
void DestinationsPanelController::showBelow(AnchorRect anchor) {
  m_anchor = std::move(anchor);
  if (m_panel == nullptr) {
    buildPanel();
    resizePanelToFit();
    positionPanel();
    // Transparent until the refresh after the next list update fades it in.
    if (ArrowPanel* panel = m_panel.data()) {
      panel->setAlpha(0.0);
    }
  } else {
    // Shown again while it fades out: that fade and its completion are
    // cancelled, so the panel and its monitors stay.
    cancelFadeOut();
    updateServices(m_model.currentServiceStrings());
  }
  if (m_panel != nullptr) {
    bringForward();
    installMonitors();
  }
}

void DestinationsPanelController::toggle(AnchorRect anchor) {
  if (isVisible()) {
    dismiss();
  } else {
    showBelow(std::move(anchor));
  }
}

// The monitors stop at once, while the panel lives on until the fade ends in finishDismiss. A row
// handler may therefore call this from within the panel's own event: the widget is not deleted
// under it.
void DestinationsPanelController::dismiss() {
  removeMonitors();
  if (m_panel == nullptr || m_fadingOut) {
    // Nothing shown, or already on its way out: one completion only.
    return;
  }
  m_fadingOut = true;
  fadeTo(0.0, kFadeOutDuration);
}

// The model changes at once, even with no panel, and only the geometry waits. Several updates in a
// row each bring a refresh, which does no harm as it works from the current rows.
void DestinationsPanelController::updateServices(const QStringList& destinationEntries) {
  m_model.setCurrentServiceStrings(destinationEntries);
  m_model.updateDestinations(destinationEntries);
  QTimer::singleShot(kRefreshDelay, this, [this] { refreshAfterServicesUpdate(); });
}

void DestinationsPanelController::logTransfer(const QString& fileName, const QString& fileSize,
                                              const QString& destination, const QString& status) {
  m_model.addTransfer(fileName, fileSize, destination,
                      TransferHistoryEntry::statusFromText(status));
}

void DestinationsPanelController::buildPanel() {
  // Created without a parent, so this class has to delete it: finishDismiss after a fade, or the
  // destructor.
  auto* panel = new ArrowPanel(m_appearance);
  panel->setWindowTitle(QStringLiteral("Flicklet destinations popover"));
  panel->view().setContentView(new DestinationListWidget(m_model, DestinationListMetrics::popover(),
                                                         nullptr, m_appearance, m_syncManager));
  m_panel = panel;
}

void DestinationsPanelController::refreshAfterServicesUpdate() {
  const ArrowPanel* panel = m_panel.data();
  // The popover may have been dismissed and deleted during the delay.
  if (panel == nullptr) {
    return;
  }
  resizePanelToFit();
  positionPanel();
  // Only a fully transparent panel is faded in. One that is visible or halfway through its fade-in
  // is left alone, and one fading out is not brought back by a list update.
  if (panel->alpha() == 0.0 && !m_fadingOut) {
    fadeTo(1.0, kFadeInDuration);
  }
}

void DestinationsPanelController::resizePanelToFit() {
  // The top edge stays; placing follows.
  if (ArrowPanel* panel = m_panel.data()) {
    panel->setGeometry(QRect(panel->pos(), sizeForRows(m_model.destinations().size())));
  }
}

// Reads the panel's size, so resizePanelToFit has to run first. An empty anchor leaves the panel
// where it is.
void DestinationsPanelController::positionPanel() {
  const QRect anchor = m_anchor ? m_anchor() : QRect();
  ArrowPanel* panel = m_panel.data();
  if (panel == nullptr || anchor.isEmpty()) {
    return;
  }
  const QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (screen == nullptr) {
    screen = QGuiApplication::primaryScreen();
  }
  const QRect frame =
      frameBelow(anchor, panel->size(), screen != nullptr ? screen->geometry() : QRect());
  // How far the anchor's centre lies from the panel's. In the example at frameBelow the panel is
  // pushed left to 1720, its centre is 1820, and the offset is 1910 - 1820 = 90; without the limit
  // it is about 0.
  const int offset = qRound(QRectF(anchor).center().x() - QRectF(frame).center().x());
  panel->setArrow(frame.bottom() < anchor.bottom(), offset);
  if (panel->geometry() != frame) {
    panel->setGeometry(frame);
  }
}

void DestinationsPanelController::bringForward() {
  ArrowPanel* panel = m_panel.data();
  if (panel == nullptr) {
    return;
  }
  panel->show();
  // Above the drop catcher under the status item, or the drag stays there.
  panel->raise();
  panel->activateWindow();
}

void DestinationsPanelController::installMonitors() {
  // Stops them first, so showing an already open panel restarts the monitors.
  removeMonitors();
  m_escape.start();
  m_outsideClicks->start();
}

void DestinationsPanelController::removeMonitors() {
  m_escape.stop();
  m_outsideClicks->stop();
}

// One fade at a time: the previous one is stopped and deleted, and its finished handler, which
// might delete the panel, goes with it. The new fade starts from the current alpha, so a reversal
// halfway does not jump.
void DestinationsPanelController::fadeTo(double alpha, std::chrono::milliseconds duration) {
  if (QVariantAnimation* previous = m_fade.data()) {
    previous->stop();
    delete previous;
  }
  // The handlers hold this guarded pointer and not m_panel, so they act on the panel the fade
  // began with, or on none if it is gone.
  QPointer<ArrowPanel> panel = m_panel;
  if (panel == nullptr) {
    return;
  }
  auto* fade = new QVariantAnimation(this);
  m_fade = fade;
  fade->setStartValue(panel.data()->alpha());
  fade->setEndValue(alpha);
  fade->setDuration(static_cast<int>(duration.count()));
  connect(fade, &QVariantAnimation::valueChanged, this, [panel](const QVariant& value) {
    if (ArrowPanel* p = panel.data()) {
      p->setAlpha(value.toDouble());
    }
  });
  connect(fade, &QVariantAnimation::finished, this, [this, panel, alpha, fade] {
    if (ArrowPanel* p = panel.data()) {
      p->setAlpha(alpha);
    }
    fade->deleteLater();
    // Reaching zero is what ends a panel's life; a fade to 1.0 leaves it in place.
    if (alpha == 0.0) {
      finishDismiss(panel.data());
    }
  });
  fade->start();
}

void DestinationsPanelController::cancelFadeOut() {
  if (!m_fadingOut) {
    return;
  }
  m_fadingOut = false;
  // Replaces the fade-out (and so drops its completion).
  fadeTo(1.0, kFadeInDuration);
}

void DestinationsPanelController::finishDismiss(ArrowPanel* panel) {
  if (panel == nullptr) {
    return;
  }
  panel->hide();
  // Forgets the panel only if it is still the current one, so that a newer panel would keep its
  // state.
  if (m_panel == panel) {
    m_panel = nullptr;
    m_fadingOut = false;
  }
  // Deferred, because this runs inside a signal of the fade.
  panel->deleteLater();
}

void DestinationsPanelController::handleDropOnDestination(qint64 id, const QList<QUrl>& urls) {
  if (isBrowserId(id)) {
    dismiss();
    // After the drop has been handled: the share window opens on its own.
    const QStringList paths = localPaths(urls);
    const bool global = id == kGlobalBrowserDestinationId;
    // The paths are captured by value because the drop's data is gone when the timer fires. With
    // this object as context, the call is dropped if the controller is deleted first.
    QTimer::singleShot(0, this, [this, paths, global] {
      if (global) {
        m_browserShare.presentGlobalWithFileURLs(paths);
      } else {
        m_browserShare.presentWithFileURLs(paths);
      }
    });
    return;
  }
  // An owner without a drop callback gets the plain selection instead, which carries the row id
  // but no paths.
  if (m_callbacks.onDropDestination) {
    callWithRowId(m_callbacks.onDropDestination, id, localPaths(urls));
  } else {
    callWithRowId(m_callbacks.onSelectDestination, id);
  }
  dismiss();
}

// Browser rows begin closing before the owner is told, peer rows after; both end with the popover
// fading out.
void DestinationsPanelController::handleClickDestination(qint64 id) {
  if (isBrowserId(id)) {
    dismiss();
    callWithRowId(m_callbacks.onSelectBrowserDestination, id);
    return;
  }
  callWithRowId(m_callbacks.onSelectDestination, id);
  dismiss();
}

void DestinationsPanelController::handleRemoveDestination(qint64 id) {
  callWithRowId(m_callbacks.onRemoveDestination, id);
  dismiss();
}

}  // namespace flicklet
