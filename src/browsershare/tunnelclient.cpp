#include "browsershare/tunnelclient.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>
#include <QWebSocket>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>

#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/tunneltokenstore.h"

namespace flicklet {
namespace {

std::atomic<TunnelClient*> g_shared{nullptr};

constexpr int kReaderThreads = 4;

}  // namespace

// One file body on its way to the relay. The worker only touches it during
// a read (one at a time), the client's thread otherwise; the hand-over is a
// queued call.
struct TunnelClient::Stream {
  quint32 id = 0;
  quint64 generation = 0;
  QString path;
  int fd = -1;
  qint64 offset = 0;
  bool reading = false;
  bool dead = false;  // its connection went away: nothing more is sent

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

TunnelClient::TunnelClient(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
  m_readers.setMaxThreadCount(kReaderThreads);
  const QString session = m_options.settings->value(settingkeys::tunnelSession);
  if (!session.isEmpty()) {
    m_session = session;
  }
  // The keychain is asked when a connection is first needed, so a user who
  // never shares globally is never asked to unlock it; a clear-text token
  // of an older version is moved at once.
  if (m_options.settings->contains(settingkeys::tunnelToken)) {
    loadToken();
  }
}

void TunnelClient::loadToken() {
  if (m_tokenLoaded) {
    return;
  }
  m_tokenLoaded = true;
  Settings& settings = *m_options.settings;
  m_token = m_options.tokenStore->loadToken();
  const QString legacyKey = settingkeys::tunnelToken;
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

TunnelClient::~TunnelClient() {
  m_wantConnected = false;
  if (m_socket) {
    // No callback of it may reach a half-destroyed client.
    m_socket->disconnect(this);
    delete m_socket;
    m_socket = nullptr;
  }
  stopStreams();
  // Queued reads post to this object; none may outlive it.
  m_readers.waitForDone();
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
  return m_socket ? m_socket->bytesToWrite() : 0;
}

QString TunnelClient::endpoint(const SettingKey<QString>& key, const char* fallback) const {
  const QString value = m_options.settings->value(key);
  return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

QString TunnelClient::relayWSURL() const {
  return endpoint(settingkeys::relayWSURL, kDefaultRelayWSURL);
}

QString TunnelClient::relayStatURL() const {
  return endpoint(settingkeys::relayStatURL, kDefaultRelayStatURL);
}

QString TunnelClient::relayOrigin() const {
  return endpoint(settingkeys::relayOrigin, kDefaultRelayOrigin);
}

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
  if (!session || !token) {
    return endpoint;
  }
  return endpoint + (endpoint.contains(QLatin1Char('?')) ? "&" : "?") + "session=" + *session +
         "&token=" + *token;
}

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
        m_wantConnected = true;
        m_waiters.push_back(std::move(waiter));
        connectSocket();
      },
      Qt::QueuedConnection);
}

void TunnelClient::restoreOnLaunch() {
  if (!m_options.loadTunnelDrops || !m_options.loadTunnelDrops()) {
    return;
  }
  connectAsync(this, [](const ConnectResult&) {});
}

void TunnelClient::connectSocket() {
  if (m_socket) {
    return;
  }
  if (relayWSURL().isEmpty()) {
    qCWarning(lcBrowserShare, "no relay is set (relayWSURL): no global link can be made");
    failWaiters();
    return;
  }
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
  const quint64 generation = ++m_generation;
  m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  m_socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
  m_socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
  const auto current = [this, generation] { return m_socket && generation == m_generation; };
  connect(m_socket, &QWebSocket::textMessageReceived, this, [this, current](const QString& text) {
    if (current()) {
      handleMessage(text);
    }
  });
  const auto lost = [this, current] {
    if (current()) {
      teardown();
    }
  };
  connect(m_socket, &QWebSocket::disconnected, this, lost);
  connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, lost);
  connect(m_socket, &QWebSocket::bytesWritten, this, [this, current](qint64) {
    if (current()) {
      pumpStreams();
    }
  });
  m_readyTimer = m_options.clock->startTimer(
      std::chrono::milliseconds(kReadyTimeoutMs), false, [this, current] {
        if (current() && !m_baseURL) {
          qCWarning(lcBrowserShare, "the relay sent no ready in time");
          teardown();
        }
      });
  m_socket->open(url);
  startKeepalive();
}

void TunnelClient::startKeepalive() {
  const quint64 generation = m_generation;
  m_keepalive = m_options.clock->startTimer(std::chrono::milliseconds(kKeepaliveMs), true,
                                            [this, generation] {
                                              if (m_socket && generation == m_generation) {
                                                // A failed ping ends in disconnected().
                                                m_socket->ping();
                                              }
                                            });
}

void TunnelClient::teardown() {
  ++m_generation;  // whatever the old socket still reports is stale now
  m_keepalive.reset();
  m_readyTimer.reset();
  if (m_socket) {
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    if (socket->state() == QAbstractSocket::ConnectedState) {
      socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else {
      socket->abort();
    }
    socket->deleteLater();
  }
  m_baseURL.reset();
  m_paused.clear();
  m_canceled.clear();
  stopStreams();
  failWaiters();
  if (m_wantConnected) {
    scheduleReconnect();
  }
}

void TunnelClient::scheduleReconnect() {
  if (!m_wantConnected || m_socket || m_reconnectScheduled) {
    return;
  }
  m_reconnectScheduled = true;
  const auto delay = std::chrono::milliseconds(std::llround(m_reconnectDelay * 1000.0));
  m_reconnectTimer = m_options.clock->startTimer(delay, false, [this] {
    m_reconnectScheduled = false;
    if (!m_wantConnected || m_socket) {
      return;
    }
    m_reconnectDelay = std::min(m_reconnectDelay * 2.0, kMaxReconnectDelay);
    connectSocket();
  });
}

void TunnelClient::failWaiters() {
  std::vector<Waiter> waiters;
  waiters.swap(m_waiters);
  for (Waiter& waiter : waiters) {
    if (waiter.context) {
      waiter.done(tl::make_unexpected(TunnelError::connectFailed));
    }
  }
}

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
    handleRequest(id.value_or(0), path.isString() ? path.toString() : QStringLiteral("/"));
    return;
  }
  if (!id) {
    return;
  }
  if (t == QLatin1String("pause")) {
    m_paused.insert(*id);
  } else if (t == QLatin1String("resume")) {
    m_paused.erase(*id);
    pumpStreams();
  } else if (t == QLatin1String("cancel")) {
    m_canceled.insert(*id);
    pumpStreams();
  }
}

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
  if (session.isString()) {
    m_session = session.toString();
  }
  const QJsonValue token = message.value(QLatin1String("token"));
  if (token.isString()) {
    m_token = token.toString();
  }
  const QString sessionKey = settingkeys::tunnelSession;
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
  m_baseURL = url;
  std::vector<Waiter> waiters;
  waiters.swap(m_waiters);
  for (Waiter& waiter : waiters) {
    if (waiter.context) {
      waiter.done(url);
    }
  }
}

void TunnelClient::handleRequest(quint32 id, const QString& path) {
  tunnelrequest::Reply reply;
  if (m_options.handleRequest) {
    reply = m_options.handleRequest(path);
  } else {
    reply.body = QByteArrayLiteral("{\"error\":\"not found\"}");
  }
  sendHead(id, reply.status, reply.headers);
  if (const auto* file = std::get_if<tunnelrequest::FileBody>(&reply.body)) {
    streamFile(id, file->path);
    return;
  }
  const auto& data = std::get<QByteArray>(reply.body);
  if (!data.isEmpty()) {
    sendBinary(id, data);
  }
  // A data reply leaves the id's marks as they are.
  sendEndFrame(id);
}

void TunnelClient::sendText(const QJsonObject& object) {
  if (m_socket) {
    m_socket->sendTextMessage(
        QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
  }
}

void TunnelClient::sendHead(quint32 id, int status, const std::map<QString, QString>& headers) {
  QJsonObject headerObject;
  for (const auto& [name, value] : headers) {
    headerObject.insert(name, value);
  }
  sendText(QJsonObject{{QStringLiteral("t"), QStringLiteral("head")},
                       {QStringLiteral("id"), static_cast<qint64>(id)},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("headers"), headerObject}});
}

void TunnelClient::sendBinary(quint32 id, const QByteArray& bytes) {
  if (!m_socket) {
    return;
  }
  QByteArray frame(4, Qt::Uninitialized);
  qToBigEndian(id, frame.data());
  frame.append(bytes);
  m_socket->sendBinaryMessage(frame);
}

void TunnelClient::sendEndFrame(quint32 id) {
  sendText(QJsonObject{{QStringLiteral("t"), QStringLiteral("end")},
                       {QStringLiteral("id"), static_cast<qint64>(id)}});
}

void TunnelClient::sendEnd(quint32 id) {
  sendEndFrame(id);
  m_paused.erase(id);
  m_canceled.erase(id);
}

void TunnelClient::streamFile(quint32 id, const QString& path) {
  auto stream = std::make_shared<Stream>();
  stream->id = id;
  stream->generation = m_generation;
  stream->path = path;
  m_streams.push_back(stream);
  requestPiece(stream);
}

void TunnelClient::requestPiece(const std::shared_ptr<Stream>& stream) {
  if (stream->dead || stream->reading) {
    return;
  }
  if (m_canceled.count(stream->id) != 0) {
    finishStream(stream);
    return;
  }
  // Resumed by "resume", or by the socket draining below the mark.
  if (m_paused.count(stream->id) != 0 || (m_socket && m_socket->bytesToWrite() > kMaxQueuedBytes)) {
    return;
  }
  stream->reading = true;
  m_readers.start([this, stream] {
    bool failed = false;
    QByteArray piece;
    if (stream->fd < 0) {
      stream->fd =
          ::open(QFile::encodeName(stream->path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      failed = stream->fd < 0;
    }
    if (!failed) {
      piece.resize(kPieceBytes);
      qint64 filled = 0;
      while (filled < kPieceBytes) {
        const ssize_t n =
            ::pread(stream->fd, piece.data() + filled, static_cast<size_t>(kPieceBytes - filled),
                    static_cast<off_t>(stream->offset + filled));
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n < 0) {
          failed = true;
          break;
        }
        if (n == 0) {
          break;
        }
        filled += n;
      }
      piece.truncate(static_cast<qsizetype>(filled));
    }
    QMetaObject::invokeMethod(
        this, [this, stream, piece, failed] { pieceRead(stream, piece, failed); },
        Qt::QueuedConnection);
  });
}

void TunnelClient::pieceRead(const std::shared_ptr<Stream>& stream, const QByteArray& bytes,
                             bool failed) {
  stream->reading = false;
  if (stream->dead) {
    return;
  }
  // A read error ends the body where it is; the browser sees it short.
  if (!bytes.isEmpty()) {
    sendBinary(stream->id, bytes);
    stream->offset += bytes.size();
  }
  if (failed || bytes.size() < kPieceBytes) {
    finishStream(stream);
    return;
  }
  requestPiece(stream);
}

void TunnelClient::finishStream(const std::shared_ptr<Stream>& stream) {
  stream->dead = true;
  std::erase(m_streams, stream);
  sendEnd(stream->id);
}

void TunnelClient::pumpStreams() {
  const std::vector<std::shared_ptr<Stream>> streams = m_streams;
  for (const auto& stream : streams) {
    requestPiece(stream);
  }
}

void TunnelClient::stopStreams() {
  // Streams belong to their connection: the relay of the next one knows
  // nothing of their ids.
  for (const auto& stream : m_streams) {
    stream->dead = true;
  }
  m_streams.clear();
}

}  // namespace flicklet
