#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace flicklet {

class XcbEventConnection;

// Tells when a drag and drop between programs is under way on the X display:
// a drag starts when a program takes the XdndSelection (XFixes reports every
// take, also a new drag by the same program) and lasts while a pointer
// button stays down. Runs on a connection of its own.
class XdndDragWatcher final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(XdndDragWatcher)

 public:
  // How often the buttons are looked at while a drag lasts.
  static constexpr std::chrono::milliseconds kButtonPoll{100};

  // display: the X display to watch; empty means the one in DISPLAY, and
  // then only when the application runs on X11 itself.
  explicit XdndDragWatcher(QObject* parent = nullptr, QByteArray display = {});
  ~XdndDragWatcher() override;

  // False where there is no X display or no XFixes: no drag is ever seen.
  bool start();
  bool isRunning() const { return m_x != nullptr; }
  bool dragInProgress() const { return m_dragging; }

 signals:
  void dragStarted();
  void dragEnded();

 private:
  void handleXEvents();
  void pollButtons();
  bool buttonsDown() const;

  QByteArray m_display;
  std::unique_ptr<XcbEventConnection> m_x;
  QTimer m_poll;
  bool m_dragging = false;
};

}  // namespace flicklet
