#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

#include "platform/clock.h"

class QMimeData;

namespace flicklet {

class AlertPresenter;
class DesktopActions;

// The status item's icon: the state image, progress rings, the archiving
// breath, the flashes and the peer pulse, the count or the negotiating dots
// and the alert badge, all drawn here. Takes drops and clicks. All 1/30 s
// animations share one tick that runs only while one of them is active.
class DragView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DragView)

 public:
  static constexpr QSize kIconSize{25, 22};
  static constexpr std::chrono::milliseconds kTickInterval{33};  // 1/30 s
  static constexpr std::chrono::milliseconds kNegotiatingInterval{150};
  static constexpr std::chrono::milliseconds kCloseTimeout{10'000};
  static constexpr int kNegotiatingTotalDots = 12;
  static const QString kTransferInProgressTooltip;
  // How much of the drawing shows while the status item is collapsed.
  static constexpr double kFaintOpacity = 0.35;

  DragView(DesktopActions& actions, Clock& clock, AlertPresenter& alerts,
           QWidget* parent = nullptr);
  ~DragView() override;

  void setButtonHosted(bool hosted) { m_buttonHosted = hosted; }
  void setDarkModeOn(bool on);
  bool darkMode() const { return m_darkMode; }
  void setHighlight(bool on);
  // Drawn faint (the collapsed status item); clicks and drops work as ever.
  void setFaint(bool faint);
  bool faint() const { return m_faint; }
  void setAlertVisible(bool visible);
  bool alertVisible() const { return m_alertVisible; }
  // nullopt stands for "no text".
  void displayCountdown(const std::optional<QString>& text);
  void signalRetry();
  void startWarpAnimation();
  void stopWarpAnimation();
  void startArchiveBreath();
  void stopArchiveBreath();
  void flashDropIndicator();
  void flashSuccessIndicator();
  void flashCancelIndicator();
  void peerDiscoveredPulse();
  void startCloseTimer();
  void cancelCloseTimer();
  // The controller's MenubarState (0..5), which the drawing follows.
  void setMenubarState(int state);
  int menubarState() const { return m_menubarState; }

  // Drags, also forwarded by other drop targets (the drop catchers).
  void draggingEntered(Qt::DropActions sourceActions);
  void draggingExited();
  bool performDragOperation(const QStringList& paths);
  void showNoDestinationsAlert();

  // The icon as drawn now, at a device pixel ratio.
  QImage renderIcon(qreal devicePixelRatio = 1.0) const;
  // The base image name chosen by the last drawing.
  QString menubarIconImageName() const { return m_menubarIconImageName; }

  int countdown() const { return m_countdown; }
  int negotiatingDotCount() const { return m_negotiatingDotCount; }
  int retryCount() const { return m_retryCount; }
  bool negotiatingTimerRunning() const;
  bool tickRunning() const;
  bool closeTimerRunning() const { return m_closeTimerRunning; }

  // Paths of the local files a drag carries (file URLs only).
  static QStringList filePaths(const QMimeData* mime);

 signals:
  // Asks the owner to open the status menu / show a tooltip / toggle the
  // destinations shown from the desktop.
  void statusMenuRequested();
  void tooltipMessageRequested(const QString& text);
  void availableDestinationsRequested();
  // The drawing changed (the tray re-renders its icon).
  void redrawn();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void draw(QPainter& p, qreal devicePixelRatio) const;
  QImage renderFullIcon(qreal devicePixelRatio) const;
  void redraw();
  void stopNegotiatingTimer();
  void ensureTick();
  void handleTick();
  void handleNegotiatingTick();
  void handleMouseOutTimeOut();

  DesktopActions& m_actions;
  Clock& m_clock;
  AlertPresenter& m_alerts;

  bool m_highlight = false;
  bool m_faint = false;
  bool m_darkMode = false;
  bool m_alertVisible = false;
  bool m_buttonHosted = false;
  mutable QString m_menubarIconImageName;
  int m_menubarState = 0;
  int m_countdown = -1;
  int m_negotiatingDotCount = 0;
  int m_negotiatingTotalDots = kNegotiatingTotalDots;
  int m_retryCount = 0;
  std::unique_ptr<ClockTimer> m_negotiatingTimer;

  bool m_warpAnimationActive = false;
  double m_warpPhase = 0.0;
  bool m_cancelFlashActive = false;
  double m_cancelFlashAlpha = 0.0;
  bool m_successFlashActive = false;
  double m_successFlashAlpha = 0.0;
  bool m_peerPulseActive = false;
  double m_peerPulseAlpha = 0.0;
  bool m_dropFlashActive = false;
  double m_dropFlashAlpha = 0.0;
  bool m_archiveBreathActive = false;
  double m_archiveBreathPhase = 0.0;
  std::unique_ptr<ClockTimer> m_tick;  // shared by every 1/30 s animation

  QFont m_fontNormal;  // attributesNormal / attributesHighlighted
  QFont m_fontSmall;   // attributesNormalSmall / attributesHighlightedSmall

  bool m_closeNowTimerRunning = false;
  bool m_closeTimerRunning = false;
  bool m_closeTimerInvalidated = false;
  std::unique_ptr<ClockTimer> m_closeTimer;
};

}  // namespace flicklet
