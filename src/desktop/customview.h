#pragma once

#include <QImage>
#include <QRegion>
#include <QStringList>
#include <QWidget>

#include <array>
#include <chrono>
#include <memory>

#include "platform/clock.h"

namespace flicklet {

class ClassicHost;
class DesktopActions;
class PanelWindow;
class Settings;

// The drop zone's ring: the 43-stage frame table, the mouse-in, glow, flash
// and mouse-out animations, the close timers and the drops. It sets the
// alpha of the window it lies in (a PanelWindow).
class CustomView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CustomView)

 public:
  static constexpr int kStageCount = 43;
  static constexpr QSize kViewSize{100, 100};
  // At most this many pixels each way for the user's own images.
  static constexpr int kMaxCustomImagePixels = 80;
  static constexpr std::chrono::milliseconds kMouseInInterval{20};
  static constexpr std::chrono::milliseconds kAnimationInterval{100};
  static constexpr std::chrono::milliseconds kFlashGuard{2000};
  static constexpr std::chrono::milliseconds kCloseTimeout{10'000};
  static constexpr std::chrono::milliseconds kCloseNowTimeout{3000};

  CustomView(DesktopActions& actions, ClassicHost& host, Settings& settings, Clock& clock,
             QWidget* parent = nullptr);
  ~CustomView() override;

  // The folder of the user's own images ($XDG_DATA_HOME/Flicklet).
  static QString customImageFolder();

  // Set-up: settings, images and the frame table.
  void awakeFromNib();
  void setDefaultImage(const QImage& image) { m_defaultImage = image; }
  void setRolloverImage(const QImage& image) { m_rolloverImage = image; }
  const QImage& stage(int index) const { return m_stages.at(size_t(index)); }

  double effectiveDropzoneAlpha(double alpha) const;
  void animateMouseInVortexNow();
  void animateMouseInVortex();
  void animateVortex();
  void animateFlashVortex();
  void animateMouseOutVortex();
  void flashIcon();
  void animateOut();
  void stopMouseInVortexAnimationTimer();
  void stopVortexAnimationTimer();
  void stopFlashVortexAnimationTimer();
  void stopMouseOutVortexAnimationTimer();
  void resetAll();
  void startCloseTimer();
  void cancelCloseTimer();
  void fadeOutDropZoneNowWithTimeout();

  // Drags (the paths of a drop are local file paths).
  void draggingEntered(Qt::DropActions sourceActions);
  bool performDragOperation(const QStringList& paths);
  void draggingExited();

  // State, for the owner and tests.
  bool isActive() const { return m_isActive; }
  bool rollOver() const { return m_rollOver; }
  int theFrame() const { return m_theFrame; }
  int theFlashFrame() const { return m_theFlashFrame; }
  bool customDropzone() const { return m_customDropzone; }
  bool noAlpha() const { return m_noAlpha; }
  bool flashAnimationVortexIsAnimating() const { return m_flashAnimationVortexIsAnimating; }
  bool glowRunning() const { return m_vortexAnimationTimer != nullptr; }
  bool closeTimerRunning() const { return m_closeTimerRunning; }
  bool closeNowTimerRunning() const { return m_closeNowTimerRunning; }

  // The window's alpha (1.0 when not in a PanelWindow).
  double windowAlpha() const;
  // The pixels that any of its images covers at least half: the shape of its
  // window on a desktop without a compositor, where the rest would show black.
  QRegion imageShape() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  PanelWindow* panel() const;
  void setWindowAlpha(double alpha);
  void fillFrameTable();
  void handleMouseInTick();
  void handleGlowTick();
  void handleFlashTick();
  void handleMouseOutTick();
  void handleMouseOutTimeOut();
  void handleMouseOutTimeOutNow();
  void drawStage(QPainter& p, int index) const;
  void paintImages(QPainter& p);

  DesktopActions& m_actions;
  ClassicHost& m_host;
  Settings& m_settings;
  Clock& m_clock;

  QImage m_defaultImage;
  QImage m_rolloverImage;
  std::array<QImage, kStageCount> m_stages;
  bool m_closeNowTimerRunning = false;
  bool m_closeTimerRunning = false;
  bool m_closeTimerInvalidated = false;
  mutable bool m_bigReset = false;
  bool m_isActive = false;
  bool m_rollOver = false;
  mutable int m_menuItemFrameNumber = 0;
  int m_vortexAnimationFrame = 0;
  int m_vortexOutAnimationFrame = 0;
  int m_flashVortexAnimationFrame = 0;
  int m_theFrame = 0;
  int m_theFlashFrame = 0;
  bool m_flashAnimationVortexIsAnimating = false;
  bool m_flashingIcon = false;
  bool m_customDropzone = false;
  bool m_noAlpha = false;
  bool m_firstTime = true;  // the window's first drag
  std::unique_ptr<ClockTimer> m_vortexAnimationTimer;
  std::unique_ptr<ClockTimer> m_mouseInVortexAnimationTimer;
  std::unique_ptr<ClockTimer> m_mouseOutVortexAnimationTimer;
  std::unique_ptr<ClockTimer> m_flashVortexAnimationTimer;
  std::unique_ptr<ClockTimer> m_flashGuardTimer;
  std::unique_ptr<ClockTimer> m_closeTimer;
  std::unique_ptr<ClockTimer> m_closeNowTimer;
};

}  // namespace flicklet
