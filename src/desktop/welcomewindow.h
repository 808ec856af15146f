#pragma once

#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "engine/ports/featureports.h"
#include "platform/clock.h"
#include "platform/widgets/panelwindow.h"

class QWidget;

namespace flicklet {

class AlertPresenter;
class DropZonePort;
class Settings;
class Workspace;

// The bubble pointing at the drop zone after the welcome window closed: a
// painted box below an arrow whose tip is the point it was placed at. Plain
// text, never takes focus.
class WelcomeCallout final : public PanelWindow {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(WelcomeCallout)

 public:
  static constexpr int kArrowHeight = 12;
  static constexpr double kBorderWidth = 2.0;
  static constexpr double kCornerRadius = 1.0;
  static constexpr int kViewMargin = 5;

  explicit WelcomeCallout(const QString& text, QWidget* parent = nullptr);
  ~WelcomeCallout() override;

  QString text() const { return m_text; }
  // The arrow's tip at the point (Qt screen coordinates), the box below it.
  void pointAt(QPointF tip);
  QPointF tip() const { return m_tip; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The box and the arrow, in the window's coordinates.
  QPainterPath outline() const;

  const QString m_text;
  QSize m_textSize;
  QPointF m_tip;
};

// The welcome window of a first run, which is also the help window; the
// callout it leaves at the drop zone until the first drag or 10 s; the
// explanations behind the preferences' question marks; and the set-up of a
// custom drop zone in the user's data folder.
class WelcomeWindow final : public QObject, public WelcomeWindowPort {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(WelcomeWindow)

 public:
  static constexpr std::chrono::milliseconds kFirstRunFadeout{10000};
  // The callout's point: the drop zone's centre moved right by this.
  static constexpr double kCalloutOffsetX = 7.0;
  static const QString kWindowTitle;
  static const QString kCalloutText;
  static const QString kCustomHostNamesTitle;
  static const QString kCustomHostNamesText;
  static const QString kCustomDestinationsTitle;
  static const QString kCustomDestinationsText;
  static const QString kCustomDropZoneTitle;
  static const QString kCustomDropZoneQuestion;
  static const QString kRestartForCustomDropZone;
  static const QString kActiveImageName;    // "custom_active.png"
  static const QString kInactiveImageName;  // "custom_inactive.png"

  // What the windows ask of the rest of the program; unset ones do nothing.
  struct Hooks {
    // The first run's values (the preferences own them).
    std::function<void()> firstLaunchSettings;
    // The idle watch of the notifications starts with the launch.
    std::function<void()> startIdleCountdown;
    // The FAQ page in the browser.
    std::function<void()> showFAQPage;
    // Brings the program in front of the others.
    std::function<void()> activateApplication;
  };

  // dropZoneWindow holds dropZoneView, the ring the callout points at.
  WelcomeWindow(PanelWindow& dropZoneWindow, QWidget& dropZoneView, DropZonePort& dropZone,
                Settings& settings, Clock& clock, AlertPresenter& alerts, Workspace& workspace,
                Hooks hooks);
  ~WelcomeWindow() override;

  // WelcomeWindowPort. showWelcomeWindow brings the window up centred (the
  // first run); fadeOutWelcomeWindow is the first drag of the first run.
  void firstLaunchSettings() override;
  void showWelcomeWindow() override;
  void fadeOutWelcomeWindow() override;
  void showFAQWindow() override;
  void startIdleCountdown() override;

  // The help menu item: the drop zone back at its place, then this window.
  void showHelpWindow();
  // The window's own close button; closing by the title bar does the same.
  void closeWindow();
  // Once the window is closed while the welcome sequence has not ended: the
  // callout and its fade-out timer (replacing a running one).
  void windowShouldClose();
  void handleFirstRunFadeoutTimer();
  // The callout at the drop zone, made when there is none.
  void showWelcomeCallout();
  void hideWelcomeWindow();

  // The preferences' question marks.
  void showFAQ_CustomName();
  void showFAQ_CustomDestination();
  void showFAQ_ShowOnAllSpaces();
  // The custom drop-zone checkbox: asks, then makes the folder with our two
  // images (a user's own are kept), opens it and says to restart.
  void warnAboutCustomDropZone(bool turnedOn);
  // The custom drop-zone checkbox and the question marks, added to the
  // preferences window above its last row.
  void addPreferenceControls(QWidget& prefsWindow);
  // Writes our two images into the folder where they are missing; false
  // when one could not be written.
  static bool copyDefaultImagesInto(const QString& folder);

  QWidget& window();
  WelcomeCallout* callout() const { return m_callout.get(); }
  bool fadeOutTimerRunning() const { return m_firstRunFadeoutTimer != nullptr; }

 private:
  class Window;
  void centreOnDropZoneScreen();
  void showInformation(const QString& title, const QString& text);

  PanelWindow& m_dropZoneWindow;
  QWidget& m_dropZoneView;
  DropZonePort& m_dropZone;
  Settings& m_settings;
  Clock& m_clock;
  AlertPresenter& m_alerts;
  Workspace& m_workspace;
  Hooks m_hooks;
  std::unique_ptr<Window> m_window;
  std::unique_ptr<ClockTimer> m_firstRunFadeoutTimer;
  std::unique_ptr<WelcomeCallout> m_callout;
};

}  // namespace flicklet
