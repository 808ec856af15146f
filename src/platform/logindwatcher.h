#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace flicklet {

// Sleep, wake and session state from logind on the system bus: the
// manager's PrepareForSleep(false) is a wake; the Active property of this
// process's session tells when the login became active or inactive (fast
// user switching). Without logind (no bus, no service) nothing is reported.
class LogindWatcher final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(LogindWatcher)

 public:
  static constexpr auto kService = "org.freedesktop.login1";
  static constexpr auto kManagerPath = "/org/freedesktop/login1";
  static constexpr auto kManagerInterface = "org.freedesktop.login1.Manager";
  static constexpr auto kSessionInterface = "org.freedesktop.login1.Session";

  explicit LogindWatcher(QDBusConnection bus = QDBusConnection::systemBus(),
                         QObject* parent = nullptr);
  ~LogindWatcher() override;

  // Subscribes to the signals; the session is looked up without blocking.
  void start();
  QString sessionPath() const { return m_sessionPath; }

 signals:
  void willSleep();
  void didWake();
  void sessionActiveChanged(bool active);

 private slots:
  void handlePrepareForSleep(bool sleeping);
  void handleSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                      const QStringList& invalidated);

 private:
  void watchSession(const QString& path);

  QDBusConnection m_bus;
  QString m_sessionPath;
  std::optional<bool> m_lastActive;  // unknown until the first report
};

}  // namespace flicklet
