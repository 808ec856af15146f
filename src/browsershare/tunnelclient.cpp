/*
 * Turns one relay websocket into answers for local callers and for the relay's requests.
 * connectAsync parks a waiter and opens a socket, and the waiter is settled when handleReady
 * accepts a base link or teardown gives the connection up. Requests take the path from
 * handleMessage to handleRequest, whose frames leave through toLink in the order they were queued.
 * The state is touched on the client's own thread, and m_generation ties each queued call, timer
 * and event to the connection it was made for. teardown is the way out for a lost link, a missing
 * ready and a bad ready alike, and it also starts the next attempt.
 */
#include "browsershare/tunnelclient.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "browsershare/tunnellink.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/tunneltokenstore.h"

namespace flicklet {
namespace {

// Not owned: whoever calls setShared keeps the client alive, and the destructor clears the
// pointer.
std::atomic<TunnelClient*> g_shared{nullptr};

}  // namespace

TunnelClient::TunnelClient(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
  TunnelLink::Events events;
  // Queued to this thread; a connection replaced meanwhile is not heard.
  events.text = [this](quint64 generation, const QString& text) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, text] {
          if (m_open && generation == m_generation) {
            handleMessage(text);
          }
        },
        Qt::QueuedConnection);
  };
  events.lost = [this](quint64 generation) {
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (m_open && generation == m_generation) {
            teardown();
          }
        },
        Qt::QueuedConnection);
  };
  m_link =
      new TunnelLink(std::move(events), {kMaxIncomingMessageBytes, kPieceBytes, kMaxQueuedBytes});
  // An object with a parent cannot change threads in Qt, so the link is created without one and
  // the destructor deletes it by hand.
  m_link->moveToThread(&m_linkThread);
  m_linkThread.setObjectName(QStringLiteral("tunnel link"));
  m_linkThread.start();
  const QString session = m_options.settings->stringForKey(QString::fromLatin1(kSessionKey));
  // An empty stored session counts as none, so connectURL leaves the credentials out rather than
  // sending an empty value.
  if (!session.isEmpty()) {
    m_session = session;
  }
  // The keychain is asked when a connection is first needed, so a user who
  // never shares globally is never asked to unlock it; a clear-text token
  // of an older version is moved at once.
  if (m_options.settings->contains(QString::fromLatin1(kLegacyTokenKey))) {
    loadToken();
  }
}

// Fills m_token once per client. A token already in the store wins over the clear-text one, which
// is used only when the store gave none.
void TunnelClient::loadToken() {
  if (m_tokenLoaded) {
    return;
  }
  // Set before the store is asked, so a store that yields nothing is not asked again on every
  // reconnect.
  m_tokenLoaded = true;
  Settings& settings = *m_options.settings;
  m_token = m_options.tokenStore->loadToken();
  const QString legacyKey = QString::fromLatin1(kLegacyTokenKey);
  if (!settings.contains(legacyKey)) {
    return;
  }
  const QString legacy = settings.stringForKey(legacyKey);
  if (!m_token && !legacy.isEmpty()) {
    m_token = legacy;
    if (!m_options.tokenStore->storeToken(legacy)) {
      qCWarning(lcBrowserShare, "no keychain for the relay token; it is kept in memory only");
    }
  }
  // The clear-text copy goes either way.
  settings.removeObjectForKey(legacyKey);
}

// The order matters: the link shuts down on its own thread while that thread still runs its event
// loop, then the loop ends, and only then is the link deleted. Destroying the client on the link's
// thread would deadlock, because the blocking call waits for that same thread.
TunnelClient::~TunnelClient() {
  m_wantConnected = false;
  // The socket and the reads end on the link's thread; what they posted
  // here goes with this object.
  QMetaObject::invokeMethod(
      m_link, [link = m_link] { link->shutdown(); }, Qt::BlockingQueuedConnection);
  m_linkThread.quit();
  m_linkThread.wait();
  delete m_link;
  // A different client installed by setShared in the meantime stays in place.
  if (g_shared.load() == this) {
    g_shared.store(nullptr);
  }
}

TunnelClient* TunnelClient::shared() {
  return g_shared.load();
}

void TunnelClient::setShared(TunnelClient* client) {
  g_shared.store(client);
}

qint64 TunnelClient::queuedBytes() const {
  return m_link->queuedBytes();
}

int TunnelClient::streamCount() const {
  return m_link->streamCount();
}

// Does nothing while no connection is open. The generation is captured now, not when the call
// runs, so a call queued before a teardown still carries the number of the connection it was meant
// for.
void TunnelClient::toLink(std::function<void(TunnelLink&, quint64 generation)> call) {
  if (!m_open) {
    return;
  }
  QMetaObject::invokeMethod(
      m_link,
      [link = m_link, generation = m_generation, call = std::move(call)] {
        call(*link, generation);
      },
      Qt::QueuedConnection);
}

// A setting that is present but empty is treated like a missing one.
QString TunnelClient::endpoint(const char* key, const char* fallback) const {
  const QString value = m_options.settings->stringForKey(QString::fromLatin1(key));
  return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

QString TunnelClient::relayWSURL() const {
  return endpoint(kRelayWSURLKey, kDefaultRelayWSURL);
}

QString TunnelClient::relayStatURL() const {
  return endpoint(kRelayStatURLKey, kDefaultRelayStatURL);
}

QString TunnelClient::relayOrigin() const {
  return endpoint(kRelayOriginKey, kDefaultRelayOrigin);
}

// Integers outside 32 bits wrap rather than fail: 4294967297 becomes 1 and -1 becomes 4294967295.
// A fraction such as 1.5 or a string gives nothing.
std::optional<quint32> TunnelClient::requestID(const QJsonValue& value) {
  if (!value.isDouble()) {
    return std::nullopt;
  }
  const double number = value.toDouble();
  // 2^63 is exactly representable; everything below it converts.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(number) || std::trunc(number) != number || number >= kLimit ||
      number < -kLimit) {
    return std::nullopt;
  }
  // toInteger returns the exact stored integer, where the double has lost its low bits above 2^53:
  // 9007199254740993 gives id 1, but by way of the double it would give 0. The converted double is
  // only the fallback.
  const qint64 whole = value.toInteger(static_cast<qint64>(number));
  return static_cast<quint32>(static_cast<quint64>(whole) & 0xffffffffULL);
}

namespace {

bool isLoopbackHost(const QString& host) {
  return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// Absolute, with a host, in the secure scheme, or the plain one on loopback.
bool isUsable(const QUrl& url, QLatin1String secure, QLatin1String plain) {
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
    return false;
  }
  return url.scheme() == secure || (url.scheme() == plain && isLoopbackHost(url.host()));
}

}  // namespace

bool TunnelClient::isUsableBaseURL(const QString& url) {
  return !url.isEmpty() &&
         isUsable(QUrl(url, QUrl::StrictMode), QLatin1String("https"), QLatin1String("http"));
}

bool TunnelClient::isUsableEndpoint(const QUrl& url) {
  return isUsable(url, QLatin1String("wss"), QLatin1String("ws"));
}

QString TunnelClient::connectURL(const QString& endpoint, const std::optional<QString>& session,
                                 const std::optional<QString>& token) {
  // Both or neither: a session without its token, or the reverse, leaves the endpoint untouched.
  if (!session || !token) {
    return endpoint;
  }
  return endpoint + (endpoint.contains(QLatin1Char('?')) ? "&" : "?") + "session=" + *session +
         "&token=" + *token;
}

// The callback never runs inside this call, even when the link is known, so callers may finish
// their own setup first. If a connection is still waiting for its ready message, the new waiter
// simply shares that outcome.
void TunnelClient::connectAsync(QObject* context, ConnectCallback done) {
  // Completed on a later turn, like any other wait.
  QMetaObject::invokeMethod(
      this,
      [this, waiter = Waiter{context, std::move(done)}]() mutable {
        if (m_baseURL) {
          if (waiter.context) {
            waiter.done(*m_baseURL);
          }
          return;
        }
        // Stays set until the destructor, so one request is enough to have later losses
        // reconnected.
        m_wantConnected = true;
        // The waiter must be in the list before connectSocket runs, because that can fail
        // immediately and answers whoever is listed.
        m_waiters.push_back(std::move(waiter));
        connectSocket();
      },
      Qt::QueuedConnection);
}

void TunnelClient::restoreOnLaunch() {
  if (!m_options.loadTunnelDrops || !m_options.loadTunnelDrops()) {
    return;
  }
  // The result is dropped on purpose: the call matters for setting m_wantConnected, and a failed
  // first attempt is retried by teardown.
  connectAsync(this, [](const ConnectResult&) {});
}

// Opens a socket unless one is open. A failure before the socket is opened answers the waiters but
// schedules no retry, so with an unusable endpoint the attempts stop until the next connectAsync.
void TunnelClient::connectSocket() {
  if (m_open) {
    return;
  }
  if (relayWSURL().isEmpty()) {
    qCWarning(lcBrowserShare, "no relay is set (relayWSURL): no global link can be made");
    failWaiters();
    return;
  }
  // Must come before connectURL, which would otherwise leave out a token that is still in the
  // store.
  loadToken();
  const QString composed = connectURL(relayWSURL(), m_session, m_token);
  const QUrl url(composed, QUrl::StrictMode);
  // The token travels in the URL: in the clear only on loopback.
  if (!isUsableEndpoint(url)) {
    // Not logged: the URL carries the token.
    qCWarning(lcBrowserShare, "the relay endpoint is not a wss URL (ws only on loopback)");
    failWaiters();
    return;
  }
  // The new generation and m_open have to be set before toLink below, which drops calls while
  // closed and stamps them with the current number.
  const quint64 generation = ++m_generation;
  m_open = true;
  // Covers a socket that opens, or hangs, without a ready message. The checks in the callback keep
  // a late timer from tearing down a newer or already announced connection.
  m_readyTimer = m_options.clock->startTimer(
      std::chrono::milliseconds(kReadyTimeoutMs), false, [this, generation] {
        if (m_open && generation == m_generation && !m_baseURL) {
          qCWarning(lcBrowserShare, "the relay sent no ready in time");
          teardown();
        }
      });
  toLink([url](TunnelLink& link, quint64 g) { link.open(g, url); });
  startKeepalive();
}

void TunnelClient::startKeepalive() {
  const quint64 generation = m_generation;
  m_keepalive = m_options.clock->startTimer(
      std::chrono::milliseconds(kKeepaliveMs), true, [this, generation] {
        if (generation == m_generation) {
          // A failed ping ends in a lost link.
          toLink([](TunnelLink& link, quint64 g) { link.ping(g); });
        }
      });
}

// Ends the current connection for any reason. Waiters are failed, not carried over: the reconnect
// that follows runs without them, and their callers have to ask again.
void TunnelClient::teardown() {
  m_keepalive.reset();
  m_readyTimer.reset();
  // The old connection's pauses, cancels and streams go with it.
  toLink([](TunnelLink& link, quint64 g) { link.close(g); });
  // Cleared only after the close is queued, since toLink would discard it otherwise.
  m_open = false;
  ++m_generation;  // whatever the old socket still reports is stale now
  m_baseURL.reset();
  failWaiters();
  if (m_wantConnected) {
    scheduleReconnect();
  }
}

// At most one reconnect is pending. If connectAsync opens a socket during the wait, the timer
// finds m_open set and does nothing.
void TunnelClient::scheduleReconnect() {
  if (!m_wantConnected || m_open || m_reconnectScheduled) {
    return;
  }
  m_reconnectScheduled = true;
  const auto delay = std::chrono::milliseconds(std::llround(m_reconnectDelay * 1000.0));
  m_reconnectTimer = m_options.clock->startTimer(delay, false, [this] {
    m_reconnectScheduled = false;
    if (!m_wantConnected || m_open) {
      return;
    }
    // Doubled when the timer fires, after the current wait was already set from the old value: 2,
    // 4, 8 and 16 s, then 32 is cut to 30. handleReady puts it back to 2.
    m_reconnectDelay = std::min(m_reconnectDelay * 2.0, kMaxReconnectDelay);
    connectSocket();
  });
}

void TunnelClient::failWaiters() {
  std::vector<Waiter> waiters;
  // The list is emptied before any callback runs, so each waiter is answered once and a callback
  // cannot disturb the loop.
  waiters.swap(m_waiters);
  for (Waiter& waiter : waiters) {
    if (waiter.context) {
      waiter.done(tl::make_unexpected(TunnelError::connectFailed));
    }
  }
}

// Text that is not a JSON object, or has no string "t", is ignored and the connection stays up.
void TunnelClient::handleMessage(const QString& text) {
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isObject()) {
    return;
  }
  const QJsonObject message = document.object();
  const QJsonValue kind = message.value(QLatin1String("t"));
  if (!kind.isString()) {
    return;
  }
  const QString t = kind.toString();
  if (t == QLatin1String("ready")) {
    handleReady(message);
    return;
  }
  const std::optional<quint32> id = requestID(message.value(QLatin1String("id")));
  if (t == QLatin1String("req")) {
    const QJsonValue path = message.value(QLatin1String("path"));
    // A request without a usable id is still answered, under id 0, and a missing path is read as
    // "/".
    handleRequest(id.value_or(0), path.isString() ? path.toString() : QStringLiteral("/"));
    return;
  }
  // The streams' pause, resume and cancel are the link's.
}

// Settles a connection attempt. The link is checked first, so a refused message changes no stored
// credentials.
void TunnelClient::handleReady(const QJsonObject& message) {
  const QJsonValue urlValue = message.value(QLatin1String("url"));
  const QString url = urlValue.isString() ? urlValue.toString() : QString();
  if (!isUsableBaseURL(url)) {
    // A link built on it would not open anywhere: a failed connection.
    qCWarning(lcBrowserShare, "the relay announced no usable base link");
    teardown();
    return;
  }
  const QJsonValue session = message.value(QLatin1String("session"));
  // A message that leaves out the session or token keeps the one already held.
  if (session.isString()) {
    m_session = session.toString();
  }
  const QJsonValue token = message.value(QLatin1String("token"));
  if (token.isString()) {
    m_token = token.toString();
  }
  const QString sessionKey = QString::fromLatin1(kSessionKey);
  if (m_session) {
    m_options.settings->setString(sessionKey, *m_session);
  } else {
    m_options.settings->removeObjectForKey(sessionKey);
  }
  if (!m_token) {
    m_options.tokenStore->removeToken();
  } else if (!m_options.tokenStore->storeToken(*m_token)) {
    qCWarning(lcBrowserShare, "no keychain for the relay token; it is kept in memory only");
  }
  m_readyTimer.reset();
  m_reconnectDelay = kInitialReconnectDelay;
  // Set before the waiters are called, so a connectAsync that follows from a callback is answered
  // from it.
  m_baseURL = url;
  std::vector<Waiter> waiters;
  waiters.swap(m_waiters);
  for (Waiter& waiter : waiters) {
    if (waiter.context) {
      waiter.done(url);
    }
  }
}

// Answers one request with a head, then the body. The handler runs right here, so a slow one holds
// up the timers and the messages behind it.
void TunnelClient::handleRequest(quint32 id, const QString& path) {
  tunnelrequest::Reply reply;
  if (m_options.handleRequest) {
    reply = m_options.handleRequest(path);
  } else {
    reply.body = QByteArrayLiteral("{\"error\":\"not found\"}");
  }
  sendHead(id, reply.status, reply.headers);
  if (const auto* file = std::get_if<tunnelrequest::FileBody>(&reply.body)) {
    toLink([id, path = file->path](TunnelLink& link, quint64 g) { link.streamFile(g, id, path); });
    // For a file no end frame is queued here; the rest of the reply is left to the link's stream.
    return;
  }
  const auto& data = std::get<QByteArray>(reply.body);
  // An empty body sends no data frame: the head is followed directly by the end.
  if (!data.isEmpty()) {
    toLink([id, data](TunnelLink& link, quint64 g) { link.sendData(g, id, data); });
  }
  // A data reply leaves the id's marks as they are.
  sendText(QJsonObject{{QStringLiteral("t"), QStringLiteral("end")},
                       {QStringLiteral("id"), static_cast<qint64>(id)}});
}

void TunnelClient::sendText(const QJsonObject& object) {
  // Serialized on this thread, so the link's thread receives finished bytes and shares no JSON
  // object with it.
  toLink([text = QJsonDocument(object).toJson(QJsonDocument::Compact)](
             TunnelLink& link, quint64 g) { link.sendText(g, text); });
}

void TunnelClient::sendHead(quint32 id, int status, const std::map<QString, QString>& headers) {
  QJsonObject headerObject;
  for (const auto& [name, value] : headers) {
    headerObject.insert(name, value);
  }
  // The id is widened to qint64 so that 4294967295 stays positive in the JSON.
  sendText(QJsonObject{{QStringLiteral("t"), QStringLiteral("head")},
                       {QStringLiteral("id"), static_cast<qint64>(id)},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("headers"), headerObject}});
}

}  // namespace flicklet
