#pragma once

#include <QByteArray>
#include <QObject>

#include <xcb/xcb.h>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace flicklet {

// A connection of our own to an X display, for watchers that select events
// the platform's connection does not hand out.
class XcbEventConnection final {
 public:
  // display: empty means the one in DISPLAY, and then only when the
  // application runs on X11 itself. Null when there is no such display or
  // it lacks the extension.
  static std::unique_ptr<XcbEventConnection> open(const QByteArray& display,
                                                  xcb_extension_t* extension);
  ~XcbEventConnection();
  XcbEventConnection(const XcbEventConnection&) = delete;
  XcbEventConnection& operator=(const XcbEventConnection&) = delete;

  xcb_connection_t* connection() const { return m_connection; }
  xcb_window_t root() const { return m_root; }
  quint8 majorOpcode() const { return m_majorOpcode; }
  quint8 firstEvent() const { return m_firstEvent; }

  // Calls onReadable (in context) whenever the server has sent something.
  void listen(QObject* context, std::function<void()> onReadable);
  // False once the display has gone; nothing more comes then.
  bool stillConnected();

 private:
  XcbEventConnection() = default;

  xcb_connection_t* m_connection = nullptr;
  xcb_window_t m_root = 0;
  quint8 m_majorOpcode = 0;
  quint8 m_firstEvent = 0;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace flicklet
