/*
 * Sends notifications to the desktop's server over the session bus and routes clicks back. A post
 * goes out as an asynchronous Notify; the id in its reply is stored with the user info, and a
 * later ActionInvoked with that id finds the info for the click handler. Ids and the markup
 * capability belong to one server, so a change of owner resets both and asks the new server again.
 * Replies and signals need a running event loop.
 */
#include "platform/dbususernotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>

#include <utility>

#include "platform/logging.h"

namespace flicklet {

namespace {

constexpr auto kDefaultAction = "default";
constexpr int kServerDefaultTimeout = -1;

QString service() {
  return QString::fromLatin1(DBusUserNotifier::kServiceName);
}

QDBusMessage methodCall(const char* method) {
  return QDBusMessage::createMethodCall(
      service(), QString::fromLatin1(DBusUserNotifier::kObjectPath),
      QString::fromLatin1(DBusUserNotifier::kInterfaceName), QString::fromLatin1(method));
}

}  // namespace

DBusUserNotifier::DBusUserNotifier(QDBusConnection bus, QString appName, QString desktopEntry,
                                   QObject* parent)
    : QObject(parent),
      m_bus(std::move(bus)),
      m_appName(std::move(appName)),
      m_desktopEntry(std::move(desktopEntry)) {
  // Without a bus nothing is watched and both availability flags stay false, so isAvailable()
  // reports false and posting returns early.
  if (!m_bus.isConnected()) {
    qCWarning(lcPlatform) << "No session bus: notifications will not be shown";
    return;
  }
  m_watcher =
      new QDBusServiceWatcher(service(), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            handleOwnerChanged(newOwner);
          });
  // Signals are taken from the owner of the well-known name only.
  m_bus.connect(service(), QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterfaceName),
                QStringLiteral("ActionInvoked"), this, SLOT(handleActionInvoked(uint, QString)));
  m_bus.connect(service(), QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterfaceName),
                QStringLiteral("NotificationClosed"), this,
                SLOT(handleNotificationClosed(uint, uint)));
  // Two short queries to the bus daemon, so the first answer is right. A
  // server the bus starts on the first Notify counts as there.
  QDBusConnectionInterface* busInterface = m_bus.interface();
  // A failed query yields a default value, false here and an empty list below, so it counts as no
  // server.
  m_hasOwner = busInterface != nullptr && busInterface->isServiceRegistered(service()).value();
  m_activatable = busInterface != nullptr &&
                  busInterface->activatableServiceNames().value().contains(service());
  if (m_hasOwner) {
    requestCapabilities();
  }
}

DBusUserNotifier::~DBusUserNotifier() = default;

QString DBusUserNotifier::escapeMarkup(const QString& text) {
  QString out;
  out.reserve(text.size());
  // Each source character is looked at once, so the ampersands that the entities bring in are not
  // escaped again: "a&b" grows from 3 characters to 7.
  for (const QChar c : text) {
    if (c == u'&') {
      out += QStringLiteral("&amp;");
    } else if (c == u'<') {
      out += QStringLiteral("&lt;");
    } else if (c == u'>') {
      out += QStringLiteral("&gt;");
    } else {
      out += c;
    }
  }
  return out;
}

QString DBusUserNotifier::composeBody(const QString& subtitle, const QString& body) {
  if (subtitle.isEmpty()) {
    return body;
  }
  if (body.isEmpty()) {
    return subtitle;
  }
  return subtitle + QLatin1Char('\n') + body;
}

void DBusUserNotifier::postUserNotification(const QString& title, const QString& subtitle,
                                            const QString& body, const QVariantMap& userInfo) {
  if (!m_bus.isConnected()) {
    return;
  }
  const QString text = composeBody(subtitle, body);
  QVariantMap hints;
  if (!m_desktopEntry.isEmpty()) {
    hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
  }
  QDBusMessage call = methodCall("Notify");
  // The order and D-Bus types must match the Notify signature: name, id to replace (0 for a new
  // notification), icon, title, body, actions, hints, timeout. The actions list holds pairs of key
  // and label, and a timeout of -1 leaves the duration to the server. Only the body is escaped;
  // the title goes out as given.
  call << m_appName << uint(0) << QString() << title << (m_bodyMarkup ? escapeMarkup(text) : text)
       << QStringList{QString::fromLatin1(kDefaultAction), QStringLiteral("Show")} << hints
       << kServerDefaultTimeout;
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
  // The user info is captured by value, since the reply comes after this method has returned.
  // Nothing is tracked when the call fails.
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, userInfo](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            if (reply.isError()) {
              qCWarning(lcPlatform).noquote()
                  << QStringLiteral("postUserNotification: delivery error=%1")
                         .arg(reply.error().message());
              return;
            }
            qCInfo(lcPlatform, "postUserNotification: delivered id=%u", reply.value());
            track(reply.value(), userInfo);
          });
}

bool DBusUserNotifier::isAvailable() const {
  return m_hasOwner || m_activatable;
}

void DBusUserNotifier::setClickHandler(ClickHandler handler) {
  m_clickHandler = std::move(handler);
}

void DBusUserNotifier::track(uint id, const QVariantMap& userInfo) {
  // An id that comes again gets the new info but keeps its place, so the order list holds each id
  // once and matches the map's keys.
  if (!m_userInfoById.contains(id)) {
    m_trackedOrder.append(id);
  }
  m_userInfoById.insert(id, userInfo);
  // The 257th id pushes out the oldest one, and a click on that notification is then ignored like
  // one of another program's.
  while (m_trackedOrder.size() > kMaxTrackedNotifications) {
    m_userInfoById.remove(m_trackedOrder.takeFirst());
  }
}

void DBusUserNotifier::handleActionInvoked(uint id, const QString& actionKey) {
  if (actionKey != QLatin1String(kDefaultAction)) {
    return;
  }
  const auto it = m_userInfoById.constFind(id);
  if (it == m_userInfoById.cend()) {
    return;  // another program's notification
  }
  // The info and the handler are copied because the handler may post again or replace itself while
  // it runs, changing what the references point to. The entry stays until the server reports the
  // notification closed.
  const QVariantMap userInfo = it.value();
  if (m_clickHandler) {
    const ClickHandler handler = m_clickHandler;
    handler(userInfo);
  }
}

void DBusUserNotifier::handleNotificationClosed(uint id, uint /*reason*/) {
  // The order list is searched only for a known id, since other programs' notifications are
  // reported here too.
  if (m_userInfoById.remove(id) > 0) {
    m_trackedOrder.removeOne(id);
  }
}

void DBusUserNotifier::handleOwnerChanged(const QString& newOwner) {
  // An empty owner name means the server left the bus.
  m_hasOwner = !newOwner.isEmpty();
  // Ids belong to the server that gave them out.
  m_userInfoById.clear();
  m_trackedOrder.clear();
  // Until the new server answers, markup support is assumed: needless escaping only shows
  // entities, while missing escaping could let text be read as markup.
  m_bodyMarkup = true;
  if (m_hasOwner) {
    requestCapabilities();
  }
}

void DBusUserNotifier::requestCapabilities() {
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(methodCall("GetCapabilities")), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<QStringList> reply = *finished;
            // On an error the flag keeps its value, which is true after a reset, so bodies stay
            // escaped.
            if (!reply.isError()) {
              m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
            }
          });
}

}  // namespace flicklet
