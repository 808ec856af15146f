#pragma once

#include <QDBusConnection>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "platform/usernotifier.h"

class QDBusServiceWatcher;

namespace flicklet {

// Desktop notifications through org.freedesktop.Notifications. Posting never
// blocks: Notify is an asynchronous call. A click (the "default" action)
// reaches the click handler with the user info the notification was posted
// with. Texts are plain text: markup in the body is escaped when the server
// reads body markup. "Available" means the name has an owner on the bus or
// the bus starts one for it.
class DBusUserNotifier final : public QObject, public UserNotifier {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DBusUserNotifier)

 public:
  static constexpr auto kServiceName = "org.freedesktop.Notifications";
  static constexpr auto kObjectPath = "/org/freedesktop/Notifications";
  static constexpr auto kInterfaceName = "org.freedesktop.Notifications";
  // User info is kept for this many shown notifications at most (servers
  // that never report closing would otherwise let the table grow).
  static constexpr qsizetype kMaxTrackedNotifications = 256;

  // desktopEntry names the program's .desktop file (without ".desktop") for
  // the server's icon and grouping; empty for none.
  explicit DBusUserNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                            QString appName = QStringLiteral("Flicklet"),
                            QString desktopEntry = QStringLiteral("flicklet"),
                            QObject* parent = nullptr);
  ~DBusUserNotifier() override;

  void postUserNotification(const QString& title, const QString& subtitle, const QString& body,
                            const QVariantMap& userInfo) override;
  bool isAvailable() const override;
  void setClickHandler(ClickHandler handler) override;

  // "&", "<" and ">" as entities.
  static QString escapeMarkup(const QString& text);
  // The notification body: the subtitle on its own line above the body, when
  // there is one.
  static QString composeBody(const QString& subtitle, const QString& body);

 private slots:
  void handleActionInvoked(uint id, const QString& actionKey);
  void handleNotificationClosed(uint id, uint reason);

 private:
  void handleOwnerChanged(const QString& newOwner);
  void requestCapabilities();
  void track(uint id, const QVariantMap& userInfo);

  QDBusConnection m_bus;
  const QString m_appName;
  const QString m_desktopEntry;
  QDBusServiceWatcher* m_watcher = nullptr;
  bool m_hasOwner = false;
  bool m_activatable = false;  // the bus starts a server on demand
  bool m_bodyMarkup = true;    // until the server says otherwise
  ClickHandler m_clickHandler;
  QMap<uint, QVariantMap> m_userInfoById;
  QList<uint> m_trackedOrder;  // oldest first
};

}  // namespace flicklet
