#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.h"

namespace flicklet {

class DataWindow;
class DesktopActions;
class DestinationsWindow;
class DragHintWindow;
class DragView;
class NoticeWindow;
class PanelWindow;
class Settings;
class TooltipWindow;

// The controller's window methods for the classic interface: the list's
// fades, placement and size beside the drop zone, the window levels, the
// data window's fades and texts, the tooltips, the icon-reset blink, the
// drag-over hint and the "No local destinations" notice. Formulas are in
// bottom-left-origin screen coordinates.
class ClassicWindows final {
 public:
  // The classic list reads an absent pin preference as 1.
  static constexpr qint64 kAbsentPin = 1;
  static constexpr double kFadeStep = 0.05;
  static constexpr double kDataFadeStep = 0.1;
  static constexpr std::chrono::milliseconds kFastTick{10};
  static constexpr std::chrono::milliseconds kSlowTick{100};
  static constexpr std::chrono::milliseconds kDelayedFadeout{10'000};
  static constexpr std::chrono::milliseconds kDataWindowHideDelay{10'000};
  static constexpr std::chrono::milliseconds kTooltipDuration{5000};
  static constexpr std::chrono::milliseconds kNoticeDuration{8000};
  static constexpr std::chrono::milliseconds kBlinkInterval{1000};
  static constexpr int kToolTipMaxUnits = 1000;

  ClassicWindows(DesktopActions& actions, Settings& settings, Clock& clock, PanelWindow& dropZone,
                 DestinationsWindow& list, DataWindow& data, DragView& dragView);
  ~ClassicWindows();
  ClassicWindows(const ClassicWindows&) = delete;
  ClassicWindows& operator=(const ClassicWindows&) = delete;

  // Window levels (floating with floatFLWindow, or while the controller's
  // FLActive is set and no attached list window exists).
  void changeWindowLevel();

  // List fades.
  void startFadeOutAnimationTimer(std::chrono::milliseconds tick);
  void handleDescendingAnimationTimer();
  void stopAnimationTimer();
  void fadeOut();
  void fadeOutSlowly();
  void fadeOutFast();
  void fadeOutReallySlowly();
  void fadeOutNow();
  void setDestinationWindowToAlphaZero();
  void deselectAllRows();
  void fadeInDestinationsWindowNow();
  // Toggles the destinations: the overlay, or the classic list in its place.
  void showAvailableDestinationsAction(bool fromController);
  // Shows the overlay, or the classic list in its place.
  void startFadeInAnimationTimer();
  bool destinationsShown();
  bool listFadeRunning() const { return m_animationTimer != nullptr; }

  // Placement and size.
  void relocateDataWindow();
  void resizeDestinationsWindow();
  void resizeDestinationsWindowDelayed();
  void setNewOriginForWindows();
  double getSizeOfLongestUsername() const;
  int pinOffsetForRect(const QRectF& rect) const;
  // The list rectangle for the drop zone's frame z, n rows, widest label L and
  // the pin preference (absent: nullopt) - the pure form of the placement.
  static QRectF destinationsRect(const QRectF& z, int n, double longest, std::optional<qint64> pin);
  static QRectF dataWindowRect(const QRectF& z, std::optional<qint64> pin);

  // The data window.
  void showDataWindow();
  void dataWindowShow();
  void startDataWindowFadeInTimer();
  void fadeInDataWindow();
  void resetDataWindowFadeout();
  void hideInfoWindowWithDelay();
  void startDataWindowFadeOutTimer();
  void fadeOutDataWindow();
  void stopDataWindowAnimationTimer();
  void resetDataWindow();
  void resetMessages();
  void hideStuff();
  void unhideStuff();
  void setMessageboxField(const QString& text);
  double dataWindowAnimationFrame() const { return m_dataWindowAnimationFrame; }

  // The status item's progress and reset.
  void resetStatusItem();
  void changeStatusItem();
  void updateTransferDoneStatus(double writeFraction, const std::function<void()>& finishUp);

  // Tooltips (plain text).
  void showTooltipMessage(const QString& text);
  void setToolTipMessageVisibleToFalse() { m_toolTipMessageVisible = false; }
  void showToolTip(const QString& text);
  void showToolTipNextToDropzone(const QString& text);
  TooltipWindow* multiUseTip() const { return m_multiUseTip.get(); }
  static QString cutToolTipText(const QString& text);
  // The tooltip origin rules by text, for a tooltip of size (w, h) and the
  // pointer at (mx, my).
  static QPointF tooltipMessageOrigin(const QString& text, QPointF mouse, QSizeF size);

  // Icon-reset blink.
  void displayMenuItemAlert();
  void handleMenuItemAlert();
  void stopMenuItemAnimationTimer();

  // The drag-over hint and the notice.
  void showDragOverDestinationFAQ(QWidget* view);
  bool dragHintOpen() const { return m_attachedWindow != nullptr; }
  void showNoLocalDestinationsNotice();
  void dismissNoLocalDestinationsNotice();
  NoticeWindow* notice() const { return m_notice.get(); }

 private:
  // A tooltip window showing the text in DejaVu Sans of that pixel size.
  std::unique_ptr<TooltipWindow> makeTip(const QString& text, int fontPixels);
  std::optional<qint64> pinPreference() const;
  void activateApplication();

  DesktopActions& m_actions;
  Settings& m_settings;
  Clock& m_clock;
  PanelWindow& m_dropZone;
  DestinationsWindow& m_list;
  DataWindow& m_data;
  DragView& m_dragView;

  int m_currentlySelectedRow = -1;
  bool m_refreshWindow = false;
  QPointF m_lastMousePositionForContextualMenu;
  std::unique_ptr<ClockTimer> m_animationTimer;
  std::unique_ptr<ClockTimer> m_fadeInAnimationTimer;
  std::unique_ptr<ClockTimer> m_resizeTimer;
  double m_dataWindowAnimationFrame = 0.0;
  std::unique_ptr<ClockTimer> m_dataWindowFadeInAnimationTimer;
  std::unique_ptr<ClockTimer> m_dataWindowFadeOutAnimationTimer;
  std::unique_ptr<ClockTimer> m_menuItemAnimationTimer;
  int m_menuItemAnimationFrame = 0;
  std::unique_ptr<TooltipWindow> m_multiUseTip;
  bool m_toolTipMessageVisible = false;
  std::unique_ptr<DragHintWindow> m_attachedWindow;
  std::unique_ptr<NoticeWindow> m_notice;
  std::unique_ptr<ClockTimer> m_noticeTimer;
};

}  // namespace flicklet
