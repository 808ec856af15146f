/*
 * Drives TunnelClient over real loopback websockets while a fake clock controls its timers.
 * FakeRelay plays the relay in most tests: it greets with the `ready` message, sends requests and
 * records the frames that come back per request id. RawRelay and RefusingRelay stand in where the
 * test needs control below the websocket layer. Requests reach the handler set in makeClient,
 * which serves files from m_files and passes other paths to the link server. Timer tests advance
 * the clock to one millisecond before a deadline, let the event loop run, and then take the last
 * step.
 */
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "browsershare/encrypteddrop.h"
#include "browsershare/tunnelclient.h"
#include "browsershare/tunneldropregistry.h"
#include "fakerelay.h"
#include "linkserverfixture.h"
#include "platform/settings.h"
#include "platform/tunneltokenstore.h"

namespace flicklet::test {
namespace {

// Serves both for the control messages a test sends (pause, resume, cancel) and for the `end`
// message it expects back.
QJsonObject message(const QString& t, qint64 id) {
  return {{"t", t}, {"id", id}};
}

class TunnelClientTest : public LinkServerTest {
 protected:
  void SetUp() override {
    LinkServerTest::SetUp();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    m_relay = std::make_unique<FakeRelay>(m_clock);
    // The greeting has to be in place before a client connects. Its url is the base link that
    // connectAsync hands to its waiters.
    m_relay->ready = {{"t", "ready"}, {"url", m_relay->base()}, {"session", "S1"}, {"token", "T1"}};
    m_settingsPath = path("settings.json");
    m_settings = std::make_unique<Settings>(m_settingsPath);
    m_settings->set(settingkeys::relayWSURL, m_relay->wsURL());
    makeClient();
  }
  void TearDown() override {
    // The client goes first, while what its handler reads still exists. m_files is declared after
    // m_client, so leaving this to the destructors would destroy the map before the client.
    m_client.reset();
    m_relay.reset();
    LinkServerTest::TearDown();
  }

  // Also serves as a restart: the settings and the token store outlive the client, so the new one
  // starts from what the old one saved.
  void makeClient() {
    m_client.reset();
    TunnelClient::Options options;
    options.settings = m_settings.get();
    options.clock = &m_clock;
    options.tokenStore = &m_tokens;
    // The lambda captures the fixture, not the server, so it follows m_server when makeServer
    // replaces it. Paths in m_files match exactly and win over the link server.
    options.handleRequest = [this](const QString& requestPath) {
      const auto file = m_files.find(requestPath);
      if (file != m_files.end()) {
        return tunnelrequest::Reply{200, {}, tunnelrequest::FileBody{file->second}};
      }
      return m_server->handleTunnelRequest(requestPath);
    };
    m_client = std::make_unique<TunnelClient>(options);
  }

  // Waits for one connectAsync to complete.
  TunnelClient::ConnectResult connectOnce() {
    std::optional<TunnelClient::ConnectResult> result;
    QObject context;
    m_client->connectAsync(&context, [&](const TunnelClient::ConnectResult& r) { result = r; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
    // A wait that runs out is turned into connectFailed, so callers need to handle only one kind
    // of failure.
    return result.value_or(tl::make_unexpected(TunnelClient::TunnelError::connectFailed));
  }

  QString settingsFileText() const {
    // Flushing first brings pending changes to the disk; otherwise a token about to be written
    // would go unnoticed.
    m_settings->flush();
    QFile file(m_settingsPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // A file of `size` pseudo-random bytes served for `requestPath`.
  QString serveFile(const QString& requestPath, qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
      // The division breaks the 256-byte period of the product, so pieces of 262144 bytes differ
      // from their neighbours: byte 0 is 0, while byte 262144 is 262144 / 4093 = 64. Swapped or
      // repeated pieces therefore show up in a comparison.
      bytes[i] = static_cast<char>((i * 7919 + i / 4093) & 0xff);
    }
    // The map's size numbers the files, so each newly served path gets a file of its own.
    const QString file = path("served" + QString::number(m_files.size()));
    writeFile(file, bytes);
    m_files[requestPath] = file;
    return file;
  }

  MemoryTokenStore m_tokens;
  QString m_settingsPath;
  std::unique_ptr<Settings> m_settings;
  std::unique_ptr<FakeRelay> m_relay;
  std::unique_ptr<TunnelClient> m_client;
  std::map<QString, QString> m_files;
};

TEST_F(TunnelClientTest, WaitersShareOneSocketAndTheCredentialsComeBackAfterARestart) {
  QObject context;
  QStringList results;
  // The three calls are made before the event loop runs again, so they wait together. The index in
  // each result also shows that they are answered in the order of the calls.
  for (int i = 0; i < 3; ++i) {
    m_client->connectAsync(&context, [&results, i](const TunnelClient::ConnectResult& r) {
      results.append(QString::number(i) + (r ? *r : QStringLiteral("failed")));
    });
  }
  ASSERT_TRUE(waitUntil([&] { return results.size() == 3; }));
  const QString base = m_relay->base();
  EXPECT_EQ(results, QStringList({"0" + base, "1" + base, "2" + base}));
  ASSERT_EQ(m_relay->connectURLs.size(), 1);
  // There are no saved credentials yet, so the first connection carries no query.
  EXPECT_FALSE(m_relay->connectURLs[0].hasQuery());

  // Known at once now, without a second socket.
  EXPECT_EQ(connectOnce().value_or(QString()), base);
  EXPECT_EQ(m_relay->connectURLs.size(), 1);

  EXPECT_EQ(m_settings->value(settingkeys::tunnelSession), "S1");
  EXPECT_EQ(m_tokens.stored, QStringLiteral("T1"));
  // The session may be written to the settings file, but the token must appear only in the token
  // store.
  EXPECT_TRUE(settingsFileText().contains("S1"));
  EXPECT_FALSE(settingsFileText().contains("T1"));

  // The keychain is asked only when a connection is needed.
  const int loads = m_tokens.loads;
  makeClient();
  // Building the client must not touch the token store; the one extra load comes with connectOnce
  // below.
  EXPECT_EQ(m_tokens.loads, loads);
  EXPECT_EQ(connectOnce().value_or(QString()), base);
  EXPECT_EQ(m_tokens.loads, loads + 1);
  ASSERT_EQ(m_relay->connectURLs.size(), 2);
  EXPECT_EQ(m_relay->connectURLs[1].toString(),
            m_relay->wsURL() + QStringLiteral("?session=S1&token=T1"));
}

TEST_F(TunnelClientTest, ALegacyTokenMovesToTheKeychainOrStaysInMemoryOnly) {
  for (const bool keychain : {true, false}) {
    SCOPED_TRACE(keychain);
    m_tokens.available = keychain;
    m_tokens.stored.reset();
    // Set again in each round, because the first round's `ready` has replaced the session with S1.
    m_settings->set(settingkeys::tunnelSession, "S0");
    m_settings->set(settingkeys::tunnelToken, "LEGACY0");
    makeClient();
    EXPECT_EQ(m_client->token(), QStringLiteral("LEGACY0"));
    EXPECT_EQ(m_tokens.stored, keychain ? std::optional<QString>("LEGACY0") : std::nullopt);
    // The old entry leaves the settings in both rounds, so without a keychain the token lives only
    // as long as this client.
    EXPECT_FALSE(m_settings->contains(settingkeys::tunnelToken));
    EXPECT_FALSE(settingsFileText().contains("LEGACY0"));

    // The relay's new token is used, and stored only where it may be.
    m_relay->ready["token"] = "T2";
    ASSERT_TRUE(connectOnce());
    // The connection is opened with the old token, and the `ready` that follows replaces it with
    // T2.
    EXPECT_EQ(m_relay->connectURLs.back().query(), "session=S0&token=LEGACY0");
    EXPECT_EQ(m_client->token(), QStringLiteral("T2"));
    EXPECT_EQ(m_tokens.stored, keychain ? std::optional<QString>("T2") : std::nullopt);
    EXPECT_FALSE(settingsFileText().contains("T2"));
  }
}

TEST(TunnelClientParsing, RequestIDsAndBaseLinks) {
  // Whole numbers are reduced to their low 32 bits: -1 becomes 4294967295, and 4294967297 -
  // 4294967296 = 1. Fractions, strings, null and values far out of range give no id instead of a
  // rounded one.
  const std::vector<std::pair<QJsonValue, std::optional<quint32>>> ids = {
      {QJsonValue(258), 258u},
      {QJsonValue(-1), 4294967295u},
      {QJsonValue(qint64(4294967297)), 1u},
      {QJsonValue(0), 0u},
      {QJsonValue(1.5), std::nullopt},
      {QJsonValue("7"), std::nullopt},
      {QJsonValue(1e300), std::nullopt},
      {QJsonValue(std::nan("")), std::nullopt},
      {QJsonValue(), std::nullopt},
  };
  for (const auto& [value, expected] : ids) {
    EXPECT_EQ(TunnelClient::requestID(value), expected)
        << value.toVariant().toString().toStdString();
  }

  const std::vector<std::pair<QString, bool>> bases = {
      {"https://relay.example/s/S1/", true},
      {"http://127.0.0.1:8080/s/S1/", true},
      {"http://localhost:1/s/", true},
      {"http://[::1]:1/s/", true},
      {"", false},
      {"/s/S1/", false},
      {"s/S1/", false},
      {"http://relay.example/s/S1/", false},
      {"http://192.168.1.2/s/", false},
      {"ftp://relay.example/s/", false},
      {"javascript:alert(1)//", false},
      {"https:///s/", false},
  };
  for (const auto& [url, usable] : bases) {
    EXPECT_EQ(TunnelClient::isUsableBaseURL(url), usable) << url.toStdString();
  }

  // The same rule for the relay's own address, with wss and ws in place of https and http.
  const std::vector<std::pair<QString, bool>> endpoints = {
      {"wss://relay.example/t/connect", true},
      {"ws://127.0.0.1:9/t/connect", true},
      {"ws://localhost:9/t/connect", true},
      {"ws://relay.example/t/connect", false},
      {"ws://192.168.1.2:9/t/connect", false},
      {"https://relay.example/t/connect", false},
      {"wss:///t/connect", false},
      {"/t/connect", false},
  };
  for (const auto& [url, usable] : endpoints) {
    EXPECT_EQ(TunnelClient::isUsableEndpoint(QUrl(url, QUrl::StrictMode)), usable)
        << url.toStdString();
  }

  // The credentials join an existing query with '&'. They are sent only as a pair: with either one
  // absent the address stays as it was.
  EXPECT_EQ(TunnelClient::connectURL("wss://r/t/connect", "S", "T"),
            "wss://r/t/connect?session=S&token=T");
  EXPECT_EQ(TunnelClient::connectURL("wss://r/t/connect?v=2", "S", "T"),
            "wss://r/t/connect?v=2&session=S&token=T");
  EXPECT_EQ(TunnelClient::connectURL("wss://r/t/connect", "S", std::nullopt), "wss://r/t/connect");
  EXPECT_EQ(TunnelClient::connectURL("wss://r/t/connect", std::nullopt, "T"), "wss://r/t/connect");
}

TEST_F(TunnelClientTest, AReadyWithoutAUsableLinkFailsTheWaiters) {
  // Null, empty and relative links must all fail, even though the message is otherwise a valid
  // `ready` with a session and a token.
  for (const QJsonValue& url : {QJsonValue(), QJsonValue(""), QJsonValue("ABC#key")}) {
    SCOPED_TRACE(url.toString().toStdString());
    m_relay->ready = {{"t", "ready"}, {"session", "S9"}, {"token", "T9"}};
    if (!url.isUndefined()) {
      m_relay->ready["url"] = url;
    }
    makeClient();
    EXPECT_FALSE(connectOnce());
    EXPECT_FALSE(m_client->isConnected());
    // Credentials from a rejected greeting must not replace the ones kept for the next connection.
    EXPECT_FALSE(m_tokens.stored == QStringLiteral("T9"));
  }
}

TEST_F(TunnelClientTest, MetaAndBlobRequestsAreServedThroughTheHandler) {
  const QString tunnel = path("tunnel");
  ASSERT_TRUE(EncryptedDrops::ensurePrivateFolder(tunnel));
  TunnelDropRegistry registry(*m_server, m_clock, tunnel);
  // One frame of 262,113 plaintext bytes: a ciphertext of 262,145.
  writeFile(path("plain.bin"), QByteArray(262113, 'p'));
  const auto encrypted = EncryptedDrops::makeEncryptedDrop(path("plain.bin"), tunnel);
  ASSERT_TRUE(encrypted);
  // Encryption adds 32 bytes here: 262113 + 32 = 262145. That is one byte more than a piece of
  // 262144, so the blob has to be split.
  ASSERT_EQ(encrypted->size, 262145);
  const std::optional<QString> id = registry.registerTunnelDrop(*encrypted);
  ASSERT_TRUE(id);
  ASSERT_TRUE(connectOnce());

  // 258 is 0x0102, so it shows the byte order of the frame prefix. The request with -1 tests the
  // unsigned form, and the one without an id is answered under 0.
  m_relay->send({{"t", "req"}, {"id", 258}, {"path", "/api/blob/" + *id}});
  m_relay->send({{"t", "req"}, {"id", -1}, {"path", "/api/meta/" + *id}});
  m_relay->send({{"t", "req"}, {"path", "/nope"}});
  ASSERT_TRUE(waitUntil(
      [&] { return m_relay->ended(258) && m_relay->ended(4294967295u) && m_relay->ended(0); }));

  const auto blob = m_relay->framesOf(258);
  // The reply is a head, two binary frames and an end. Each binary frame starts with the id in
  // four big-endian bytes, so the sizes are 4 + 262144 = 262148 and 4 + 1 = 5.
  ASSERT_EQ(blob.size(), 4u);
  EXPECT_EQ(blob[0].json.value("t"), "head");
  EXPECT_EQ(blob[0].json.value("status"), 200);
  EXPECT_EQ(blob[0].json.value("headers").toObject().value("content-length"), "262145");
  EXPECT_EQ(blob[1].binary.size(), 262148);
  EXPECT_EQ(blob[1].binary.left(4), QByteArray("\x00\x00\x01\x02", 4));
  EXPECT_EQ(blob[2].binary.size(), 5);
  EXPECT_EQ(blob[3].json, message("end", 258));
  QFile cipher(encrypted->ciphertextURL);
  ASSERT_TRUE(cipher.open(QIODevice::ReadOnly));
  EXPECT_EQ(m_relay->payloadOf(258), cipher.readAll());

  const auto meta = m_relay->framesOf(4294967295u);
  ASSERT_EQ(meta.size(), 3u);
  EXPECT_EQ(meta[0].json.value("status"), 200);
  EXPECT_EQ(meta[1].binary.left(4), QByteArray("\xff\xff\xff\xff", 4));
  const QJsonObject metaBody = QJsonDocument::fromJson(meta[1].binary.mid(4)).object();
  EXPECT_EQ(metaBody.value("name"), encrypted->encName);
  EXPECT_EQ(metaBody.value("chunked"), true);
  // The id comes back as the unsigned number, not as the -1 that was sent.
  EXPECT_EQ(meta[2].json, message("end", 4294967295));

  const auto missing = m_relay->framesOf(0);
  // An error takes the same form as a success: head, body, end.
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_EQ(missing[0].json.value("status"), 404);
  EXPECT_EQ(missing[1].binary.mid(4), QByteArray("{\"error\":\"not found\"}"));
}

TEST_F(TunnelClientTest, PauseHoldsAStreamResumeGoesOnAndCancelEndsIt) {
  // 16 MiB are 64 pieces of 262144 bytes, and the 5 bytes left over make a 65th.
  constexpr qint64 kSize = 16 * 1024 * 1024 + 5;
  const QString file = serveFile("/big", kSize);
  ASSERT_TRUE(connectOnce());

  // Paused before the first piece can be sent: it holds after at most one.
  m_relay->send({{"t", "req"}, {"id", 7}, {"path", "/big"}});
  m_relay->send(message("pause", 7));
  spinFor(300);
  // The exact count depends on timing, so the test takes whatever was sent and checks that it no
  // longer grows.
  const int held = m_relay->binaryCount(7);
  spinFor(1000);
  EXPECT_EQ(m_relay->binaryCount(7), held);
  EXPECT_LT(held, 64);
  EXPECT_FALSE(m_relay->ended(7));

  // A second resume changes nothing.
  m_relay->send(message("resume", 7));
  m_relay->send(message("resume", 7));
  ASSERT_TRUE(waitUntil([&] { return m_relay->ended(7); }, 20000));
  // Exactly 65 frames show that the double resume did not start a second run over the same file.
  EXPECT_EQ(m_relay->binaryCount(7), 65);
  EXPECT_EQ(m_relay->framesOf(7).back().json, message("end", 7));
  QFile plain(file);
  ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 16 MiB arrays on a mismatch.
  EXPECT_TRUE(m_relay->payloadOf(7) == plain.readAll());

  // Pause, then cancel: at most one more piece, then the end.
  m_relay->send({{"t", "req"}, {"id", 8}, {"path", "/big"}});
  m_relay->send(message("pause", 8));
  spinFor(300);
  const int before = m_relay->binaryCount(8);
  // The stream is still paused at this point, so a cancel has to end it without a resume.
  m_relay->send(message("cancel", 8));
  ASSERT_TRUE(waitUntil([&] { return m_relay->ended(8); }));
  EXPECT_LE(m_relay->binaryCount(8), before + 1);
  // Neither the finished stream nor the cancelled one may stay registered.
  EXPECT_EQ(m_client->streamCount(), 0);
}

TEST_F(TunnelClientTest, ConcurrentStreamsKeepTheirOwnOrder) {
  // Three full pieces and 17 bytes make four frames, while /b is an exact multiple of the piece
  // size. The frames of both streams may mix on the socket, so the checks look at each id by
  // itself.
  const QString file = serveFile("/a", 3 * 262144 + 17);
  serveFile("/b", 2 * 262144);
  ASSERT_TRUE(connectOnce());
  m_relay->send({{"t", "req"}, {"id", 1}, {"path", "/a"}});
  m_relay->send({{"t", "req"}, {"id", 2}, {"path", "/b"}});
  ASSERT_TRUE(waitUntil([&] { return m_relay->ended(1) && m_relay->ended(2); }));
  QFile a(file);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly));
  EXPECT_TRUE(m_relay->payloadOf(1) == a.readAll());
  EXPECT_EQ(m_relay->binaryCount(1), 4);
  // Exactly two full pieces: no empty frame at the end.
  EXPECT_EQ(m_relay->binaryCount(2), 2);
  EXPECT_EQ(m_relay->payloadOf(2).size(), 2 * 262144);
}

TEST_F(TunnelClientTest, AReconnectEndsTheStreamsOfTheOldConnection) {
  serveFile("/big", 8 * 1024 * 1024);
  ASSERT_TRUE(connectOnce());
  m_relay->send({{"t", "req"}, {"id", 5}, {"path", "/big"}});
  // The pause keeps the stream open; otherwise it might finish before the connection is dropped
  // and there would be nothing to end.
  m_relay->send(message("pause", 5));
  ASSERT_TRUE(waitUntil([&] { return m_client->streamCount() == 1; }));
  m_relay->drop();
  ASSERT_TRUE(waitUntil([&] { return !m_client->isConnected(); }));
  EXPECT_EQ(m_client->streamCount(), 0);

  // The next connection comes after 2 s and hears nothing of id 5.
  const size_t framesBefore = m_relay->frames.size();
  // 1999 ms is one short of the first delay, so a connection here would be too early. The next
  // millisecond makes it due.
  m_clock.advance(1999);
  spinFor(100);
  EXPECT_EQ(m_relay->connectURLs.size(), 1);
  m_clock.advance(1);
  ASSERT_TRUE(waitUntil([&] { return m_relay->connectURLs.size() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return m_client->isConnected() && connectOnce(); }));
  // The id belonged to the old connection, so on the new one the resume must be ignored and
  // produce no frames.
  m_relay->send(message("resume", 5));
  spinFor(300);
  EXPECT_EQ(m_relay->frames.size(), framesBefore);
  EXPECT_EQ(m_relay->connectURLs[1].query(), "session=S1&token=T1");
}

// A relay on the raw socket: it completes the websocket handshake, greets,
// sends the given request (if any) and then either stops reading, so the
// tunnel's sends pile up, or reads on and notes when each ping arrives.
class RawRelay {
 public:
  // m_in and m_upgraded belong to the relay, not to a socket, so one instance can serve a single
  // connection. Bytes gather in m_in until the request head is complete; after the handshake the
  // same buffer holds websocket frames.
  RawRelay(Clock& clock, QByteArray request, bool stall)
      : m_clock(clock), m_request(std::move(request)), m_stall(stall) {
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
      QTcpSocket* socket = m_server.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        m_in += socket->readAll();
        if (m_upgraded) {
          readFrames();
        } else if (m_in.contains("\r\n\r\n")) {
          upgrade(socket);
        }
      });
    });
  }
  QString wsURL() const {
    return QStringLiteral("ws://127.0.0.1:%1/t/connect").arg(m_server.serverPort());
  }
  std::vector<qint64> pings;

 private:
  void upgrade(QTcpSocket* socket) {
    m_upgraded = true;
    const qsizetype end = m_in.indexOf("\r\n\r\n");
    QByteArray key;
    for (const QByteArray& line : m_in.left(end).split('\n')) {
      if (line.toLower().startsWith("sec-websocket-key:")) {
        // The prefix is 18 characters long. trimmed() removes the trailing '\r', which would
        // otherwise enter the hash and make the client reject the handshake.
        key = line.mid(18).trimmed();
      }
    }
    m_in.remove(0, end + 4);
    // RFC 6455 fixes this answer: the SHA-1 of the client's key followed by this constant, in
    // Base64.
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    socket->write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
        accept + "\r\n\r\n");
    // An http link is enough because its host is loopback. It carries no session or token.
    const QByteArray ready = "{\"t\":\"ready\",\"url\":\"http://127.0.0.1:1/s/S/\"}";
    for (const QByteArray& text : {ready, m_request}) {
      if (!text.isEmpty()) {
        // 0x81 marks a complete text frame. The single length byte, sent without a mask as a
        // server must, holds at most 125, so both texts have to stay below that.
        socket->write(QByteArray(1, '\x81') + QByteArray(1, static_cast<char>(text.size())) + text);
      }
    }
    if (m_stall) {
      // Reads no more: the kernel's buffers fill and the sender must wait.
      socket->setReadBufferSize(1);
    }
  }

  // Client frames: opcode, masked length (7, 16 or 64 bits), mask, payload.
  void readFrames() {
    // One read may bring several frames or part of one. The loop takes whole frames and leaves the
    // rest in m_in for the next readyRead.
    while (m_in.size() >= 2) {
      const auto byte = [this](qsizetype i) { return static_cast<quint8>(m_in[i]); };
      // The top bit only says that the payload is masked. Lengths up to 125 stand here directly;
      // 126 and 127 announce a length in the next 2 or 8 bytes.
      qint64 length = byte(1) & 0x7f;
      qsizetype header = 2;
      if (length == 126 && m_in.size() >= 4) {
        length = (byte(2) << 8) | byte(3);
        header = 4;
      } else if (length == 127 && m_in.size() >= 10) {
        length = qFromBigEndian<qint64>(m_in.constData() + 2);
        header = 10;
      } else if (length >= 126) {
        // The extended length has not fully arrived, so the frame's size is still unknown.
        return;
      }
      // The 4 is the mask that client frames carry. An empty ping is thus 2 + 4 + 0 = 6 bytes.
      const qint64 total = header + 4 + length;
      if (m_in.size() < total) {
        return;
      }
      // Opcode 9 is a ping. The payload is never unmasked, since only the opcode and the fake
      // clock's time matter.
      if ((byte(0) & 0x0f) == 0x9) {
        pings.push_back(m_clock.monotonicMs());
      }
      m_in.remove(0, total);
    }
  }

  Clock& m_clock;
  QByteArray m_request;
  bool m_stall;
  QByteArray m_in;
  bool m_upgraded = false;
  QTcpServer m_server;
};

TEST_F(TunnelClientTest, AStreamWaitsWhileTheSocketHoldsMoreThanEightMebibytes) {
  // Far more than the queue limit, so the file cannot be handed over completely before the sender
  // has to wait.
  serveFile("/big", 96 * 1024 * 1024);
  RawRelay stalled(m_clock, "{\"t\":\"req\",\"id\":4,\"path\":\"/big\"}", true);
  // Set after the client was built but before it connects, so the client opens its first
  // connection to this relay.
  m_settings->set(settingkeys::relayWSURL, stalled.wsURL());
  ASSERT_TRUE(connectOnce());
  ASSERT_TRUE(
      waitUntil([&] { return m_client->queuedBytes() > TunnelClient::kMaxQueuedBytes; }, 20000));
  spinFor(1000);
  // The stream must be waiting, neither finished nor dropped.
  EXPECT_EQ(m_client->streamCount(), 1);
  // At most one piece (and its frame header) past the mark.
  EXPECT_LE(m_client->queuedBytes(),
            TunnelClient::kMaxQueuedBytes + TunnelClient::kPieceBytes + 64);
}

TEST_F(TunnelClientTest, APingGoesOutEveryTwentyFiveSeconds) {
  RawRelay relay(m_clock, {}, false);
  m_settings->set(settingkeys::relayWSURL, relay.wsURL());
  ASSERT_TRUE(connectOnce());
  // Nothing advances the clock while connecting, so the ping intervals count from this value.
  const qint64 start = m_clock.monotonicMs();
  for (int i = 1; i <= 3; ++i) {
    m_clock.advance(TunnelClient::kKeepaliveMs - 1);
    spinFor(50);
    // One millisecond before the i-th ping is due, only the earlier i - 1 may have arrived.
    ASSERT_EQ(relay.pings.size(), static_cast<size_t>(i - 1));
    m_clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return relay.pings.size() == static_cast<size_t>(i); }));
    // Measured from the start rather than from the last ping, so a drift that adds up over the
    // intervals would show.
    EXPECT_EQ(relay.pings.back() - start, i * TunnelClient::kKeepaliveMs);
  }
}

TEST_F(TunnelClientTest, AnOversizedMessageIsNotActedOn) {
  ASSERT_TRUE(connectOnce());
  QJsonObject request{{"t", "req"}, {"id", 9}, {"path", "/nope"}};
  // The padding adds 71680 characters to a request that is well formed and would otherwise be
  // answered with a 404.
  request.insert("pad", QString(70 * 1024, QLatin1Char('x')));
  m_relay->send(request);
  ASSERT_TRUE(waitUntil([&] { return !m_client->isConnected(); }));
  spinFor(100);
  // No frames for id 9 means that the request was dropped along with the connection, not answered
  // first.
  EXPECT_TRUE(m_relay->framesOf(9).empty());
}

// A relay that takes each TCP connection and closes it at once: every
// upgrade fails.
class RefusingRelay {
 public:
  explicit RefusingRelay(Clock& clock) : m_clock(clock) {
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // The fake time is noted before the socket is aborted, so each entry is the moment the
        // connection was taken up.
        attempts.push_back(m_clock.monotonicMs());
        socket->abort();
        socket->deleteLater();
      }
    });
  }
  QString wsURL() const {
    return QStringLiteral("ws://127.0.0.1:%1/t/connect").arg(m_server.serverPort());
  }
  std::vector<qint64> attempts;

 private:
  Clock& m_clock;
  QTcpServer m_server;
};

TEST_F(TunnelClientTest, ARefusingRelayIsRetriedAfterTwoFourEightSixteenAndThirtySeconds) {
  RefusingRelay refusing(m_clock);
  m_settings->set(settingkeys::relayWSURL, refusing.wsURL());
  // This first failure starts the series of delays and is itself the first recorded attempt.
  EXPECT_FALSE(connectOnce());
  ASSERT_EQ(refusing.attempts.size(), 1u);
  const qint64 start = refusing.attempts[0];
  // The delay doubles from 2 to 16 seconds. The next step would be 32 but is held at 30, and the
  // repeated 30000 shows that it stays there.
  for (const qint64 gap : {2000, 4000, 8000, 16000, 30000, 30000}) {
    ASSERT_TRUE(waitUntil([&] { return !m_client->isConnected(); }));
    const size_t before = refusing.attempts.size();
    m_clock.advance(gap - 1);
    spinFor(50);
    ASSERT_EQ(refusing.attempts.size(), before) << gap;
    m_clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return refusing.attempts.size() == before + 1; })) << gap;
  }
  // The times are the running sums of the gaps: 2, 2 + 4 = 6, 14, 30, 60 and 90 seconds after the
  // start.
  EXPECT_EQ(refusing.attempts,
            (std::vector<qint64>{start, start + 2000, start + 6000, start + 14000, start + 30000,
                                 start + 60000, start + 90000}));
}

TEST_F(TunnelClientTest, NoReadyWithinThirtySecondsGivesUpAndGoesAway) {
  m_relay->greet = false;
  std::optional<TunnelClient::ConnectResult> result;
  QObject context;
  m_client->connectAsync(&context, [&](const TunnelClient::ConnectResult& r) { result = r; });
  // The clock may move only once the relay has the socket, so that the silence being timed is the
  // one after the connection.
  ASSERT_TRUE(waitUntil([&] { return m_relay->socket() != nullptr; }));
  m_clock.advance(29999);
  spinFor(100);
  EXPECT_FALSE(result.has_value());
  m_clock.advance(1);
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
  ASSERT_TRUE(waitUntil([&] { return !m_relay->closeCodes.empty(); }));
  EXPECT_EQ(m_relay->closeCodes[0], QWebSocketProtocol::CloseCodeGoingAway);

  // The next attempt follows the back-off, and a ready then serves.
  m_relay->greet = true;
  // Giving up counts as a first failure, so the retry is due after the shortest delay of 2
  // seconds.
  m_clock.advance(2000);
  ASSERT_TRUE(waitUntil([&] { return m_relay->connectURLs.size() == 2; }));
  EXPECT_EQ(connectOnce().value_or(QString()), m_relay->base());
}

TEST_F(TunnelClientTest, ARestartWithLiveDropsReconnectsWithItsCredentialsAndServesThem) {
  const QString tunnel = path("tunnel");
  ASSERT_TRUE(EncryptedDrops::ensurePrivateFolder(tunnel));
  writeFile(path("plain.txt"), "restored");
  const auto encrypted = EncryptedDrops::makeEncryptedDrop(path("plain.txt"), tunnel);
  ASSERT_TRUE(encrypted);
  std::optional<QString> id;
  {
    // This registry lives only inside the block. The drop therefore has to come back from the
    // tunnel folder, not from memory.
    TunnelDropRegistry registry(*m_server, m_clock, tunnel);
    id = registry.registerTunnelDrop(*encrypted);
  }
  ASSERT_TRUE(id);
  ASSERT_TRUE(connectOnce());

  // A new process: a fresh link server and registry, and the client that
  // start-up makes.
  m_client.reset();
  makeServer({});
  TunnelDropRegistry registry(*m_server, m_clock, tunnel);
  TunnelClient::Options options;
  options.settings = m_settings.get();
  options.clock = &m_clock;
  options.tokenStore = &m_tokens;
  options.handleRequest = [this](const QString& p) { return m_server->handleTunnelRequest(p); };
  // restoreOnLaunch learns from this callback whether any drops came back, and connects only if
  // so.
  options.loadTunnelDrops = [&registry] { return registry.loadTunnelDrops(); };
  m_client = std::make_unique<TunnelClient>(options);
  m_client->restoreOnLaunch();
  // The first address is from connectOnce above; the second is opened by restoreOnLaunch, with no
  // connectAsync call.
  ASSERT_TRUE(waitUntil([&] { return m_relay->connectURLs.size() == 2; }));
  EXPECT_EQ(m_relay->connectURLs[1].query(), "session=S1&token=T1");

  m_relay->send({{"t", "req"}, {"id", 11}, {"path", "/api/blob/" + *id}});
  ASSERT_TRUE(waitUntil([&] { return m_relay->ended(11); }));
  EXPECT_EQ(m_relay->framesOf(11)[0].json.value("status"), 200);
  QFile cipher(encrypted->ciphertextURL);
  ASSERT_TRUE(cipher.open(QIODevice::ReadOnly));
  // The bytes must match the ciphertext file on disk, so the restored drop is served unchanged.
  EXPECT_EQ(m_relay->payloadOf(11), cipher.readAll());
}

TEST_F(TunnelClientTest, RestoreOnLaunchConnectsOnlyWhenDropsCameBack) {
  // The round without drops comes first, so its expected count of 0 is not disturbed by the
  // connection of the second.
  for (const bool restored : {false, true}) {
    TunnelClient::Options options;
    options.settings = m_settings.get();
    options.clock = &m_clock;
    options.tokenStore = &m_tokens;
    options.loadTunnelDrops = [restored] { return restored; };
    m_client = std::make_unique<TunnelClient>(options);
    m_client->restoreOnLaunch();
    // A connection that must not happen cannot be waited for, so both rounds get the same fixed
    // time.
    spinFor(300);
    EXPECT_EQ(m_relay->connectURLs.size(), restored ? 1 : 0);
    EXPECT_EQ(m_client->isConnected(), restored);
  }
}

}  // namespace
}  // namespace flicklet::test
