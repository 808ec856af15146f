#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/ports/panelservices.h"
#include "panels/desktopdestinationsmodel.h"
#include "panels/escapekeyfilter.h"
#include "panels/overlaypanel.h"

namespace flicklet {

class Appearance;
class BrowserShareService;
class ClipboardSyncManager;
class Clock;
class ClockTimer;
class OutsideClickWatcher;
class PanelWindow;
class Settings;

// The desktop overlay: a small floating list of the destinations, pinned
// beside the drop zone's window (never takes focus) or hanging from a point
// of the screen (takes focus; Escape and a click elsewhere close it). It
// fits itself to its rows, fades in and out, closes by itself 10 s after a
// drag left the drop zone, follows the pin preference while shown, and turns
// the rows' actions into the callbacks the controller installs. Drops on the
// browser rows go straight to browser sharing.
//
// Geometry is worked in bottom-left-origin screen coordinates (see
// OverlayPanelGeometry); timers and fades run on the given clock.
class DesktopDestinationsPanelController final : public QObject, public DesktopDestinationsOverlay {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DesktopDestinationsPanelController)

 public:
  static constexpr std::chrono::milliseconds kRefreshDelay{50};
  static constexpr std::chrono::milliseconds kFadeInDuration{120};
  static constexpr std::chrono::milliseconds kFadeOutDuration{100};
  static constexpr std::chrono::milliseconds kFadeStep{10};
  static constexpr std::chrono::milliseconds kDismissDelay{10000};

  // appearance and syncManager: as for the list (the palette's look and the
  // shared sync manager when null).
  DesktopDestinationsPanelController(Settings& settings, Clock& clock,
                                     BrowserShareService& browserShare,
                                     Appearance* appearance = nullptr,
                                     ClipboardSyncManager* syncManager = nullptr,
                                     QObject* parent = nullptr);
  ~DesktopDestinationsPanelController() override;

  // The window a pinned overlay sits beside, per anchor (not owned; a window
  // that goes away leaves the panel where it is).
  void setAnchorWindow(PanelAnchor anchor, PanelWindow* window);

  DesktopDestinationsModel& model() { return m_model; }
  // The overlay's window while it exists (also while it fades out).
  OverlayPanel* panel() const { return m_panel; }
  std::optional<QPointF> explicitScreenPoint() const { return m_explicitScreenPoint; }
  qint64 currentPinPref() const { return m_currentPinPref; }
  // Whether Escape and outside clicks are being watched.
  bool monitorsInstalled() const { return m_monitorsInstalled; }
  OutsideClickWatcher* outsideClickWatcher() const { return m_outsideClicks.get(); }

  // The panel exists and is on screen (also while transparent or fading out).
  bool isVisible() const override;
  void updateServices(const QStringList& destinationEntries) override;
  QStringList serviceStrings() const override;

  void setOnSelectDestination(IdCallback callback) override;
  void setOnDropDestination(DropCallback callback) override;
  void setOnGetClipboard(IdCallback callback) override;
  void setOnSendClipboard(IdCallback callback) override;
  void setOnSendMessage(IdCallback callback) override;
  void setOnRemoveDestination(IdCallback callback) override;
  void setOnSelectBrowserDestination(IdCallback callback) override;
  void setOnSearchingTapped(PlainCallback callback) override;

  void showOverlayOnView(PanelAnchor anchor, int pinPref) override;
  // The point in bottom-left-origin screen coordinates.
  void showOverlayAtScreenPoint(QPointF point) override;
  void dismiss() override;
  void toggle(PanelAnchor anchor);
  void scheduleDismiss() override;
  void cancelScheduledDismiss() override;
  // The same as a change of the pin preference.
  void pinPrefChanged();

 private:
  OverlayPanel* buildPanel(OverlayPanel::Placement placement);
  void resumeOrReplacePanel(OverlayPanel::Placement placement);
  void resizePanelToFit();
  void positionPanel();
  void refreshAfterServicesUpdate();
  void fadeTo(double target, std::chrono::milliseconds duration, std::function<void()> done);
  void stopFade();
  void finishDismiss();
  void installEventMonitors();
  void removeEventMonitors();
  void handleDropOnDestination(qint64 id, const QList<QUrl>& urls);
  void handleClickDestination(qint64 id);
  void presentInBrowserLater(qint64 id, const QStringList& paths);
  void routeModelActions();

  Settings& m_settings;
  Clock& m_clock;
  BrowserShareService& m_browserShare;
  Appearance* m_appearance;
  ClipboardSyncManager* m_syncManager;
  DesktopDestinationsModel m_model;

  QPointer<OverlayPanel> m_panel;
  QPointer<PanelWindow> m_dropZone;
  qint64 m_currentPinPref = 0;
  std::optional<QPointF> m_explicitScreenPoint;
  std::unique_ptr<ClockTimer> m_dismissTimer;
  std::vector<std::unique_ptr<ClockTimer>> m_refreshTimers;

  // The fade under way, if any.
  std::unique_ptr<ClockTimer> m_fadeTimer;
  qint64 m_fadeStartMs = 0;
  double m_fadeFrom = 0;
  double m_fadeTarget = 0;
  std::chrono::milliseconds m_fadeDuration{0};
  std::function<void()> m_fadeDone;
  bool m_fadingOut = false;

  bool m_monitorsInstalled = false;
  EscapeKeyFilter m_escape{[this] { dismiss(); }};
  std::unique_ptr<OutsideClickWatcher> m_outsideClicks;

  IdCallback m_onSelectDestination;
  DropCallback m_onDropDestination;
  IdCallback m_onGetClipboard;
  IdCallback m_onSendClipboard;
  IdCallback m_onSendMessage;
  IdCallback m_onRemoveDestination;
  IdCallback m_onSelectBrowserDestination;
  PlainCallback m_onSearchingTapped;
};

}  // namespace flicklet
