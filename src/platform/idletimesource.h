#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

struct xcb_connection_t;

namespace flicklet {

// How long the user has left keyboard and pointer alone. The answer comes
// through the callback on the caller's thread, possibly before
// requestIdleTime returns; nullopt means nobody could tell.
class IdleTimeSource {
 public:
  using IdleTime = std::optional<std::chrono::milliseconds>;
  using Callback = std::function<void(IdleTime)>;

  IdleTimeSource() = default;
  virtual ~IdleTimeSource() = default;
  IdleTimeSource(const IdleTimeSource&) = delete;
  IdleTimeSource& operator=(const IdleTimeSource&) = delete;

  virtual void requestIdleTime(Callback done) = 0;
};

// The X server's screen-saver extension when there is an X display;
// otherwise (or when the extension is missing or the server went away) the
// session bus: the compositor's idle monitor (org.gnome.Mutter.IdleMonitor),
// then org.freedesktop.ScreenSaver.GetSessionIdleTime, both in milliseconds;
// unknown when none answers. In a Wayland session the X server (Xwayland)
// sees only the input of X clients, so there the bus alone is asked.
class SystemIdleTimeSource final : public QObject, public IdleTimeSource {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SystemIdleTimeSource)

 public:
  static constexpr auto kScreenSaverService = "org.freedesktop.ScreenSaver";
  static constexpr auto kScreenSaverPath = "/org/freedesktop/ScreenSaver";
  static constexpr auto kIdleMonitorService = "org.gnome.Mutter.IdleMonitor";
  static constexpr auto kIdleMonitorPath = "/org/gnome/Mutter/IdleMonitor/Core";
  // Each bus query; both together stay below the 5 s idle check.
  static constexpr int kDBusTimeoutMs = 2000;

  explicit SystemIdleTimeSource(
      QDBusConnection bus = QDBusConnection::sessionBus(), QByteArray display = qgetenv("DISPLAY"),
      bool waylandSession = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
      QObject* parent = nullptr);
  ~SystemIdleTimeSource() override;

  void requestIdleTime(Callback done) override;

 private:
  // Asks the bus services from the index-th on, the next after a failure.
  void queryBus(int index, Callback done);
  IdleTime queryX11();
  bool connectX11();
  void disconnectX11();

  QDBusConnection m_bus;
  const QByteArray m_display;
  const bool m_waylandSession;
  xcb_connection_t* m_x11 = nullptr;
  std::uint32_t m_root = 0;
  bool m_x11Unsupported = false;  // the server has no screen-saver extension
};

}  // namespace flicklet
