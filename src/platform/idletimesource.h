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
// otherwise (or when the extension is missing or the server went away)
// org.freedesktop.ScreenSaver.GetSessionIdleTime on the session bus, read
// as milliseconds; unknown when neither answers.
class SystemIdleTimeSource final : public QObject, public IdleTimeSource {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SystemIdleTimeSource)

 public:
  static constexpr auto kScreenSaverService = "org.freedesktop.ScreenSaver";
  static constexpr auto kScreenSaverPath = "/org/freedesktop/ScreenSaver";
  static constexpr int kDBusTimeoutMs = 2000;

  explicit SystemIdleTimeSource(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QByteArray display = qgetenv("DISPLAY"), QObject* parent = nullptr);
  ~SystemIdleTimeSource() override;

  void requestIdleTime(Callback done) override;

 private:
  IdleTime queryX11();
  bool connectX11();
  void disconnectX11();

  QDBusConnection m_bus;
  const QByteArray m_display;
  xcb_connection_t* m_x11 = nullptr;
  std::uint32_t m_root = 0;
  bool m_x11Unsupported = false;  // the server has no screen-saver extension
};

}  // namespace flicklet
