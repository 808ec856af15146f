/*
 * Turns logind's D-Bus signals into Qt signals for sleep, wake and session activity. start
 * subscribes to the sleep signal at once and asks for this process's session; only when that reply
 * arrives does watchSession subscribe to the session's property changes. Session changes before
 * the reply are therefore not seen. The last active state is kept so that a repeated value is not
 * reported again.
 */
#include "platform/logindwatcher.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

#include "platform/logging.h"

namespace flicklet {

LogindWatcher::LogindWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {}

LogindWatcher::~LogindWatcher() = default;

void LogindWatcher::start() {
  if (!m_bus.isConnected()) {
    qCInfo(lcPlatform, "no system bus: sleep and session changes are not watched");
    return;
  }
  // The slot is found by its text signature at run time: after a change of its name or parameter
  // types this still compiles, but the slot is no longer called.
  m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kManagerPath),
                QString::fromLatin1(kManagerInterface), QStringLiteral("PrepareForSleep"), this,
                SLOT(handlePrepareForSleep(bool)));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kService), QString::fromLatin1(kManagerPath),
      QString::fromLatin1(kManagerInterface), QStringLiteral("GetSessionByPID"));
  call << uint(::getpid());
  // The watcher is a child of this object, so if this object is destroyed first, the reply is
  // dropped and the lambda does not run.
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<QDBusObjectPath> reply = *w;
    // The watcher is still emitting its signal here, so it must not be deleted directly.
    w->deleteLater();
    if (reply.isError()) {
      qCInfo(lcPlatform).noquote() << "no logind session:" << reply.error().message();
      return;
    }
    watchSession(reply.value().path());
  });
}

void LogindWatcher::watchSession(const QString& path) {
  m_sessionPath = path;
  m_bus.connect(QString::fromLatin1(kService), path,
                QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), this,
                SLOT(handleSessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void LogindWatcher::handlePrepareForSleep(bool sleeping) {
  if (sleeping) {
    emit willSleep();
  } else {
    emit didWake();
  }
}

void LogindWatcher::handleSessionPropertiesChanged(const QString& interface,
                                                   const QVariantMap& changed,
                                                   const QStringList& /*invalidated*/) {
  // The signal carries changes of whichever interface of the session object changed; only the
  // session's own is of interest.
  if (interface != QLatin1String(kSessionInterface)) {
    return;
  }
  const auto it = changed.constFind(QStringLiteral("Active"));
  if (it == changed.cend()) {
    return;
  }
  const bool active = it->toBool();
  // An empty optional differs from both values, so the first report is passed on even if it is
  // false: the reports false, false, true emit false and true.
  if (m_lastActive != active) {
    m_lastActive = active;
    emit sessionActiveChanged(active);
  }
}

}  // namespace flicklet
