#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "browsershare/tunnelrequest.h"

class QJsonObject;
class QJsonValue;

namespace flicklet {

class Clock;
class ClockTimer;
class Settings;
class TunnelLink;
class TunnelTokenStore;

// The one websocket to the relay that serves this machine's encrypted global
// links. Opened on demand (connectAsync, restoreOnLaunch); from then on kept
// open with a ping every 25 s and reopened after every failure, waiting 2, 4,
// 8, 16, then 30 s. The relay forwards browser requests as "req" messages;
// each is answered with a head frame, binary body frames ([u32 BE id][bytes])
// and an end frame. File bodies are read in 256 KiB pieces on a worker.
//
// The API, the timers (on the clock of the thread the client lives on, the
// main thread), the credentials and the request handler run on that thread;
// the websocket and the file bodies run on a thread of their own (a
// TunnelLink), driven by queued calls. The relay is outside input: its
// messages are size-capped, its "url" must be an absolute https link (http
// only on loopback), and callbacks of a replaced socket are ignored.
class TunnelClient final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TunnelClient)

 public:
  enum class TunnelError { connectFailed };

  static constexpr char kRelayWSURLKey[] = "relayWSURL";
  static constexpr char kRelayStatURLKey[] = "relayStatURL";
  static constexpr char kRelayOriginKey[] = "relayOrigin";
  static constexpr char kSessionKey[] = "tunnelSession";
  static constexpr char kLegacyTokenKey[] = "tunnelToken";

  // No relay is run for this program anywhere: until one is set (scripts/run
  // sets its own), a global share ends in its failure alert and nothing is
  // sent to a host nobody chose.
  static constexpr char kDefaultRelayWSURL[] = "";
  static constexpr char kDefaultRelayStatURL[] = "";
  static constexpr char kDefaultRelayOrigin[] = "";

  static constexpr int kKeepaliveMs = 25000;
  static constexpr int kReadyTimeoutMs = 30000;
  static constexpr double kInitialReconnectDelay = 2.0;
  static constexpr double kMaxReconnectDelay = 30.0;
  static constexpr qint64 kPieceBytes = 262144;
  // A stream reads no further piece while the socket holds more than this.
  static constexpr qint64 kMaxQueuedBytes = 8 * 1024 * 1024;
  static constexpr qint64 kMaxIncomingMessageBytes = 64 * 1024;

  using RequestHandler = std::function<tunnelrequest::Reply(const QString& path)>;
  using ConnectResult = tl::expected<QString, TunnelError>;
  using ConnectCallback = std::function<void(const ConnectResult&)>;

  struct Options {
    Settings* settings = nullptr;            // required
    Clock* clock = nullptr;                  // required; timers on this thread
    TunnelTokenStore* tokenStore = nullptr;  // required
    RequestHandler handleRequest;            // the link server's tunnel replies
    std::function<bool()> loadTunnelDrops;   // restores drops.json; true when any came back
  };

  explicit TunnelClient(Options options, QObject* parent = nullptr);
  ~TunnelClient() override;

  static TunnelClient* shared();
  static void setShared(TunnelClient* client);

  // The endpoints, from the settings (the production relay when unset).
  QString relayWSURL() const;
  QString relayStatURL() const;
  QString relayOrigin() const;

  // The relay's base link for global links; `done` runs on this thread
  // (unless `context` is gone by then), at once when the link is known.
  // Fails when the socket fails, the relay sends no usable "ready" within
  // 30 s, or the endpoint does not form a websocket URL.
  void connectAsync(QObject* context, ConnectCallback done);

  // Restores the tunnel drops of the last run; when any came back, connects
  // (and stays connected) so their links keep working.
  void restoreOnLaunch();

  // Tests.
  bool isConnected() const { return m_open; }
  int streamCount() const;
  qint64 queuedBytes() const;
  std::optional<QString> token() const { return m_token; }
  std::optional<QString> session() const { return m_session; }

  // The low 32 bits of an integral JSON number within the 64-bit range;
  // nothing for anything else.
  static std::optional<quint32> requestID(const QJsonValue& value);
  // Whether the relay's announced base link can carry a global link: an
  // absolute https link (http only on loopback).
  static bool isUsableBaseURL(const QString& url);
  // Whether the websocket endpoint may carry the token: wss, or ws on
  // loopback.
  static bool isUsableEndpoint(const QUrl& url);
  // The endpoint with "session=S&token=T" joined by "?" or "&", when both
  // are known; the values go in as they are.
  static QString connectURL(const QString& endpoint, const std::optional<QString>& session,
                            const std::optional<QString>& token);

 private:
  struct Waiter {
    QPointer<QObject> context;
    ConnectCallback done;
  };

  QString endpoint(const char* key, const char* fallback) const;
  void loadToken();
  void connectSocket();
  void startKeepalive();
  void teardown();
  void scheduleReconnect();
  void failWaiters();
  void handleMessage(const QString& text);
  void handleReady(const QJsonObject& message);

  void handleRequest(quint32 id, const QString& path);
  void sendHead(quint32 id, int status, const std::map<QString, QString>& headers);
  void sendText(const QJsonObject& object);
  // Runs `call` on the link's thread, for the current connection.
  void toLink(std::function<void(TunnelLink&, quint64 generation)> call);

  Options m_options;
  QThread m_linkThread;
  TunnelLink* m_link = nullptr;  // lives on m_linkThread

  bool m_open = false;       // the link holds a socket for m_generation
  quint64 m_generation = 0;  // bumped on every connect and teardown
  std::optional<QString> m_baseURL;
  std::optional<QString> m_session;
  std::optional<QString> m_token;
  bool m_tokenLoaded = false;
  bool m_wantConnected = false;
  std::unique_ptr<ClockTimer> m_keepalive;
  std::unique_ptr<ClockTimer> m_readyTimer;
  std::unique_ptr<ClockTimer> m_reconnectTimer;
  bool m_reconnectScheduled = false;
  double m_reconnectDelay = kInitialReconnectDelay;
  std::vector<Waiter> m_waiters;
};

}  // namespace flicklet
