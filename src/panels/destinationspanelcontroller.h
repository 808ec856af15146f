#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

#include "panels/arrowpanelview.h"
#include "panels/destinationsmodel.h"
#include "panels/escapekeyfilter.h"
#include "panels/popoverpanel.h"

class QVariantAnimation;

namespace flicklet {

class Appearance;
class BrowserShareService;
class ClipboardSyncManager;
class OutsideClickWatcher;
class Settings;

// The status item's popover: a callout panel hanging below the status item
// (above it on a bottom panel) with the destination list, sized to its rows.
// It fades in 50 ms after each list update, closes on Escape (swallowed) and
// on clicks outside the program's windows, and turns row gestures into the
// owner's callbacks; drops on the browser rows go to browser sharing once
// the drop has been handled. A row id that does not fit the callbacks' int
// (never a real row) is dropped rather than wrapped onto another row.
class DestinationsPanelController final : public QObject, public PopoverPanel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DestinationsPanelController)

 public:
  static constexpr std::chrono::milliseconds kRefreshDelay{50};
  static constexpr std::chrono::milliseconds kFadeInDuration{120};
  static constexpr std::chrono::milliseconds kFadeOutDuration{100};
  static constexpr int kRowHeight = 36;
  static constexpr int kNarrowWidth = 220;
  static constexpr int kWideWidth = 260;

  // Where the popover's anchor is now, in global coordinates; empty when
  // unknown (the popover then stays where it is).
  using AnchorRect = std::function<QRect()>;

  // appearance, syncManager: as for the list (the palette's look and the
  // shared clipboard sync when null).
  DestinationsPanelController(Settings& settings, BrowserShareService& browserShare,
                              Appearance* appearance = nullptr,
                              ClipboardSyncManager* syncManager = nullptr,
                              QObject* parent = nullptr);
  ~DestinationsPanelController() override;

  // The status item, for showBelowStatusItem and toggle.
  void setStatusItemRect(AnchorRect rect) { m_statusItemRect = std::move(rect); }

  RowCallbacks& callbacks() { return m_callbacks; }
  void setRowCallbacks(RowCallbacks callbacks) override { m_callbacks = std::move(callbacks); }
  bool isVisible() const override;
  void showBelow(AnchorRect anchor);
  void showBelowStatusItem() override { showBelow(m_statusItemRect); }
  void toggle(AnchorRect anchor);
  void toggle() override { toggle(m_statusItemRect); }
  void dismiss() override;
  void updateServices(const QStringList& destinationEntries) override;
  QStringList serviceStrings() const override { return m_model.currentServiceStrings(); }
  // One transfer into the short history: status "sent", "received" or
  // anything else for a failure.
  void logTransfer(const QString& fileName, const QString& fileSize, const QString& destination,
                   const QString& status);

  DestinationsModel& model() { return m_model; }
  // The popover window while one exists (tests, stacking).
  ArrowPanel* panel() const { return m_panel; }
  bool isFadingOut() const;

  // Width 220, or 260 for two rows and more; 36 per row (at least one), a
  // 4-pixel margin and the 10-pixel arrow.
  static QSize sizeForRows(qsizetype rows);
  // Centred on the anchor, touching its bottom edge; or its top edge when
  // the anchor sits in the lower half of its screen (a bottom panel). Kept
  // on the screen horizontally (trays often sit at its right edge), and
  // then the arrow moves off the centre to stay under the anchor.
  static QRect frameBelow(const QRect& anchor, const QSize& size, const QRect& screen);

 private:
  void buildPanel();
  void refreshAfterServicesUpdate();
  void resizePanelToFit();
  void positionPanel();
  void bringForward();
  void installMonitors();
  void removeMonitors();
  void fadeTo(double alpha, std::chrono::milliseconds duration);
  void cancelFadeOut();
  void finishDismiss(ArrowPanel* panel);

  void handleDropOnDestination(qint64 id, const QList<QUrl>& urls);
  void handleClickDestination(qint64 id);
  void handleRemoveDestination(qint64 id);

  BrowserShareService& m_browserShare;
  Appearance* m_appearance;
  ClipboardSyncManager* m_syncManager;
  DestinationsModel m_model;
  RowCallbacks m_callbacks;
  AnchorRect m_statusItemRect;
  AnchorRect m_anchor;
  QPointer<ArrowPanel> m_panel;
  QPointer<QVariantAnimation> m_fade;
  bool m_fadingOut = false;
  EscapeKeyFilter m_escape{[this] { dismiss(); }};
  std::unique_ptr<OutsideClickWatcher> m_outsideClicks;
};

}  // namespace flicklet
