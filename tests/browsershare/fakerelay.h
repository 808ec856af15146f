/*
 * Plays the outside partners of a global share for tests: a token store in memory, and a websocket
 * relay and a statistics server on loopback. Both servers work from Qt signals, so nothing is
 * accepted or recorded until an event loop runs. The relay talks to its newest connection but logs
 * frames across reconnects, and framesOf() with the helpers built on it picks the reply to one
 * request id from that log. The ready message and the greet flag are read when a client connects,
 * so they have to be set before.
 */
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/tunneltokenstore.h"

namespace flicklet::test {

// The keychain, in memory; "unavailable" stands for a missing Secret Service.
class MemoryTokenStore final : public TunnelTokenStore {
 public:
  std::optional<QString> loadToken() override {
    // Counted even when the store is unavailable, so a test can see attempts that found nothing.
    ++loads;
    return available ? stored : std::nullopt;
  }
  bool storeToken(const QString& token) override {
    // A refused store keeps the older token, which shows again once available is set back to true.
    if (available) {
      stored = token;
    }
    return available;
  }
  void removeToken() override { stored.reset(); }

  bool available = true;
  std::optional<QString> stored;
  int loads = 0;
};

// One frame the relay received: a JSON text message or a binary message.
struct Frame {
  QJsonObject json;
  QByteArray binary;
  bool isText = true;
  // The first four bytes carry the request id, big-endian: 00 00 00 07 is 7. The frame must hold
  // at least four.
  quint32 binaryID() const { return qFromBigEndian<quint32>(binary.constData()); }
};

// A relay on 127.0.0.1 speaking the tunnel messages: it greets each new
// websocket with "ready" (unless told not to), records the connect URLs (with
// the clock's time) and every frame, and sends what the test asks.
class FakeRelay {
 public:
  explicit FakeRelay(Clock& clock, quint16 port = 0) : m_clock(clock) {
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, port));
    QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
      while (QWebSocket* socket = m_server.nextPendingConnection()) {
        connectURLs.append(socket->requestUrl());
        connectTimes.push_back(m_clock.monotonicMs());
        // Takes ownership and destroys the socket of an earlier connection, so send() and drop()
        // reach only the newest one.
        m_socket.reset(socket);
        QObject::connect(
            socket, &QWebSocket::textMessageReceived, socket, [this](const QString& text) {
              frames.push_back(
                  {QJsonDocument::fromJson(text.toUtf8()).object(), QByteArray(), true});
            });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                         [this](const QByteArray& bytes) {
                           frames.push_back({QJsonObject(), bytes, false});
                         });
        QObject::connect(socket, &QWebSocket::disconnected, socket,
                         [this, socket] { closeCodes.push_back(socket->closeCode()); });
        if (greet) {
          send(ready);
        }
      }
    });
  }

  QString wsURL() const { return QStringLiteral("ws://127.0.0.1:%1/t/connect").arg(port()); }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1/s/S1/").arg(port()); }
  quint16 port() const { return m_server.serverPort(); }
  QWebSocket* socket() const { return m_socket.get(); }

  // Needs a connection: m_socket is null until the first client arrives.
  void send(const QJsonObject& message) {
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
  }
  void drop() { m_socket->abort(); }

  // The frames of one request id, in order.
  std::vector<Frame> framesOf(quint32 id) const {
    std::vector<Frame> out;
    for (const Frame& frame : frames) {
      // A missing or non-numeric id becomes -1, which no unsigned id equals once both are widened
      // to 64 bits. A binary frame too short for an id is passed over.
      const bool mine = frame.isText ? frame.json.value("id").toInteger(-1) == id
                                     : frame.binary.size() >= 4 && frame.binaryID() == id;
      if (mine) {
        out.push_back(frame);
      }
    }
    return out;
  }
  bool ended(quint32 id) const {
    const auto mine = framesOf(id);
    // The end message has to be the last frame; one that follows it makes this false again.
    return !mine.empty() && mine.back().isText && mine.back().json.value("t") == "end";
  }
  QByteArray payloadOf(quint32 id) const {
    QByteArray joined;
    for (const Frame& frame : framesOf(id)) {
      if (!frame.isText) {
        joined += frame.binary.mid(4);
      }
    }
    return joined;
  }
  int binaryCount(quint32 id) const {
    int count = 0;
    for (const Frame& frame : framesOf(id)) {
      count += frame.isText ? 0 : 1;
    }
    return count;
  }

  bool greet = true;
  QJsonObject ready;
  QList<QUrl> connectURLs;
  std::vector<qint64> connectTimes;
  std::vector<Frame> frames;
  std::vector<int> closeCodes;

 private:
  Clock& m_clock;
  QWebSocketServer m_server{QStringLiteral("relay"), QWebSocketServer::NonSecureMode};
  // Declared after m_server so that it is destroyed first; the server is the socket's Qt parent
  // and would otherwise delete it before this pointer does.
  std::unique_ptr<QWebSocket> m_socket;
};

// A loopback statistics endpoint that keeps each request's bytes and
// answers 204 once the head has arrived.
class StatEndpoint {
 public:
  explicit StatEndpoint(quint16 port = 0) {
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, port));
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // An index, not a reference, since a later connection appends to the list and may move its
        // entries.
        const qsizetype index = m_requests.size();
        m_requests.append(QByteArray());
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index] {
          // A request can arrive in pieces; the answer waits for the empty line that ends the
          // head.
          m_requests[index] += socket->readAll();
          if (m_requests[index].contains("\r\n\r\n")) {
            socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
          }
        });
      }
    });
  }
  QString url(const QString& tail) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(tail);
  }
  const QList<QByteArray>& requests() const { return m_requests; }

 private:
  QTcpServer m_server;
  QList<QByteArray> m_requests;
};

}  // namespace flicklet::test
