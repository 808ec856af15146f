#pragma once

#include <QByteArray>
#include <QObject>
#include <QPoint>

#include <functional>
#include <memory>

namespace flicklet {

class XcbEventConnection;

// Reports left and right button presses anywhere on the desktop that do not
// land on one of our own windows, while it runs. On X11 it listens to
// XInput2 raw button events on the root window over a connection of its
// own, so clicks on other programs' windows and on the bare desktop count.
// Where that is not possible it falls back to the application losing the
// active state (a click elsewhere usually takes it; one on the bare desktop
// may not).
class OutsideClickWatcher final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(OutsideClickWatcher)

 public:
  enum class Mode { Stopped, RawButtons, ApplicationInactive };

  // display: the X display to watch; empty means the one in DISPLAY, and
  // then only when the application runs on X11 itself.
  explicit OutsideClickWatcher(QObject* parent = nullptr, QByteArray display = {});
  ~OutsideClickWatcher() override;

  void start();
  void stop();
  Mode mode() const { return m_mode; }

  // Whether a press at that global position is on one of our windows
  // (default: a visible top-level window of this application holds it).
  void setOwnWindowTest(std::function<bool(const QPoint&)> test) { m_ownWindow = std::move(test); }

 signals:
  // position: root-window coordinates; (-1, -1) for the fallback, which
  // knows no position.
  void outsideClicked(const QPoint& position);

 private:
  bool startRawButtons();
  void handleXEvents();
  void handleApplicationStateChanged(Qt::ApplicationState state);
  static bool pressOnOwnWindow(const QPoint& position);

  QByteArray m_display;
  Mode m_mode = Mode::Stopped;
  std::unique_ptr<XcbEventConnection> m_xi;
  std::function<bool(const QPoint&)> m_ownWindow;
};

}  // namespace flicklet
