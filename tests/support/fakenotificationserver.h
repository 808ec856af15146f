/*
 * Keeps in memory what a client posts over D-Bus, for the test to read back. It sends no signal by
 * itself: the test emits one with an id that Notify returned.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace flicklet::test {

// A stand-in notification server: records Notify calls and lets the test
// send ActionInvoked / NotificationClosed.
class FakeNotificationServer final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Call {
    QString appName;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
  };
  QList<Call> calls;
  // A test can shorten this to play a server without actions.
  QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup"),
                           QStringLiteral("actions")};

 public slots:
  uint Notify(const QString& appName, uint /*replacesId*/, const QString& /*icon*/,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int /*timeout*/);
  QStringList GetCapabilities() { return capabilities; }
  // Leaves the record in calls and emits no NotificationClosed.
  void CloseNotification(uint /*id*/) {}

 signals:
  void ActionInvoked(uint id, const QString& actionKey);
  void NotificationClosed(uint id, uint reason);
};

}  // namespace flicklet::test
