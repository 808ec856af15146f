/*
 * Finds the idle time by asking the X server first and then the session bus services in turn. The
 * X query is a blocking round trip, so its answer comes before requestIdleTime returns; bus
 * queries are asynchronous, and each failure moves queryBus to the next table entry. The X
 * connection is opened on first use and kept between requests until it breaks or this object goes.
 */
#include "platform/idletimesource.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariant>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <iterator>
#include <limits>
#include <utility>

#include "platform/logging.h"

namespace flicklet {

namespace {

struct BusIdleQuery {
  const char* service;
  const char* path;
  const char* method;
};

// Where a session answers, in the order asked.
constexpr BusIdleQuery kBusQueries[] = {
    {SystemIdleTimeSource::kIdleMonitorService, SystemIdleTimeSource::kIdleMonitorPath,
     "GetIdletime"},
    {SystemIdleTimeSource::kScreenSaverService, SystemIdleTimeSource::kScreenSaverPath,
     "GetSessionIdleTime"},
};

// The idle monitor answers a uint64, the screen saver a uint32.
std::optional<qint64> millisecondsIn(const QDBusMessage& reply) {
  // Error replies, timeouts included, have another message type and end up as no answer, which
  // makes queryBus move on.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
    return std::nullopt;
  }
  const QVariant value = reply.arguments().constFirst();
  if (value.typeId() == QMetaType::ULongLong) {
    // A value above the qint64 maximum would turn negative in the conversion, so it is capped
    // first.
    return qint64(qMin(value.toULongLong(), quint64(std::numeric_limits<qint64>::max())));
  }
  if (value.typeId() == QMetaType::UInt) {
    return qint64(value.toUInt());
  }
  return std::nullopt;
}

}  // namespace

SystemIdleTimeSource::SystemIdleTimeSource(QDBusConnection bus, QByteArray display,
                                           bool waylandSession, QObject* parent)
    : QObject(parent),
      m_bus(std::move(bus)),
      m_display(std::move(display)),
      m_waylandSession(waylandSession) {}

SystemIdleTimeSource::~SystemIdleTimeSource() {
  disconnectX11();
}

void SystemIdleTimeSource::requestIdleTime(Callback done) {
  if (!m_waylandSession) {
    // This tests for an answer, not for a nonzero one: 0 ms also ends the search.
    if (const IdleTime x11 = queryX11()) {
      done(x11);
      return;
    }
  }
  queryBus(0, std::move(done));
}

void SystemIdleTimeSource::queryBus(int index, Callback done) {
  // Ends the chain: with two table entries, index 2 reports unknown.
  if (!m_bus.isConnected() || index >= int(std::size(kBusQueries))) {
    done(std::nullopt);
    return;
  }
  const BusIdleQuery& query = kBusQueries[index];
  const QString service = QString::fromLatin1(query.service);
  // Both services use their own name as the interface name, so it is passed twice.
  const QDBusMessage call = QDBusMessage::createMethodCall(
      service, QString::fromLatin1(query.path), service, QString::fromLatin1(query.method));
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kDBusTimeoutMs), this);
  // The lambda is mutable so that done can be moved on to the next query. The watcher is a child
  // of this object, so once the object is gone a pending done is not called.
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, index, done = std::move(done)](QDBusPendingCallWatcher* finished) mutable {
            finished->deleteLater();
            if (const std::optional<qint64> ms = millisecondsIn(finished->reply())) {
              done(std::chrono::milliseconds(*ms));
              return;
            }
            queryBus(index + 1, std::move(done));
          });
}

SystemIdleTimeSource::IdleTime SystemIdleTimeSource::queryX11() {
  if (!connectX11()) {
    return std::nullopt;
  }
  xcb_generic_error_t* error = nullptr;
  xcb_screensaver_query_info_reply_t* reply =
      xcb_screensaver_query_info_reply(m_x11, xcb_screensaver_query_info(m_x11, m_root), &error);
  // Reply and error are allocated by xcb and freed by the caller; freeing a null error does
  // nothing.
  std::free(error);
  if (reply == nullptr) {
    if (xcb_connection_has_error(m_x11) != 0) {
      disconnectX11();  // the server went away; connect again next time
    }
    return std::nullopt;
  }
  const std::chrono::milliseconds idle(reply->ms_since_user_input);
  std::free(reply);
  return idle;
}

bool SystemIdleTimeSource::connectX11() {
  if (m_x11 != nullptr) {
    return true;
  }
  // A missing extension is remembered for the life of this object, while a failed connect is tried
  // again on the next request.
  if (m_display.isEmpty() || m_x11Unsupported) {
    return false;
  }
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(m_display.constData(), &screenNumber);
  if (xcb_connection_has_error(connection) != 0) {
    // xcb_connect returns an object even on failure, and it has to be released as well.
    xcb_disconnect(connection);
    return false;
  }
  // This data belongs to the connection, so it is not freed here and must be read before any
  // disconnect.
  const xcb_query_extension_reply_t* extension =
      xcb_get_extension_data(connection, &xcb_screensaver_id);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Walks to the screen named in the display: ":0.1" gives screen 1 and one step. A number past
  // the last screen leaves rem at 0, which is rejected below.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  if (extension == nullptr || extension->present == 0 || screens.rem <= 0) {
    qCInfo(lcPlatform, "The X server has no screen-saver extension: idle time from the bus");
    m_x11Unsupported = true;
    xcb_disconnect(connection);
    return false;
  }
  // Both members are set only after every check, so a non-null m_x11 means that m_root is valid
  // and the extension is present.
  m_root = screens.data->root;
  m_x11 = connection;
  return true;
}

void SystemIdleTimeSource::disconnectX11() {
  if (m_x11 != nullptr) {
    xcb_disconnect(m_x11);
    m_x11 = nullptr;
  }
}

}  // namespace flicklet
