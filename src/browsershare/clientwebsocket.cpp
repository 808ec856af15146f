/*
 * Builds masked client frames, parses server frames and runs one websocket connection on top of
 * both. open() starts a TCP or TLS connection; once that is up, startUpgrade() sends the HTTP
 * request, and incoming bytes gather in m_in, first until the reply head is complete, then to be
 * cut into frames by readFrames(). The state moves from connecting through upgrading and open to
 * closed and never back, so an object serves one connection. Endings meet in lost(), which reports
 * closed at most once, and frames leave through sendFrame(), which drops them unless the state is
 * open.
 */
#include "browsershare/clientwebsocket.h"

#include <QCryptographicHash>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <openssl/rand.h>

#include <cstring>

namespace flicklet {
namespace websocketframe {
namespace {

constexpr char kAcceptGUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Applied only while the blank line that ends the reply head has not arrived.
constexpr qint64 kMaxUpgradeReplyBytes = 16 * 1024;
constexpr int kCloseGraceMs = 5000;

}  // namespace

// The 4 is the mask key; the rest depends on the length form: 125 bytes give 6, 126 to 65535 give
// 8, and 65536 or more give 14.
int headerBytes(qint64 payloadBytes) {
  if (payloadBytes <= 125) {
    return 2 + 4;
  }
  return payloadBytes <= 0xffff ? 4 + 4 : 10 + 4;
}

// The length branches must match headerBytes(), or the key would land outside the space the caller
// left for it. A text payload of 300 bytes gives 0x81, 0xFE, 0x01, 0x2C, then the key in bytes 4
// to 7.
void writeHeader(char* out, Opcode opcode, qint64 payloadBytes, quint32 maskKey) {
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  bytes[0] = static_cast<unsigned char>(0x80 | opcode);
  int at = 2;
  if (payloadBytes <= 125) {
    bytes[1] = static_cast<unsigned char>(0x80 | payloadBytes);
  } else if (payloadBytes <= 0xffff) {
    bytes[1] = 0x80 | 126;
    qToBigEndian(static_cast<quint16>(payloadBytes), bytes + 2);
    at = 4;
  } else {
    bytes[1] = 0x80 | 127;
    qToBigEndian(static_cast<quint64>(payloadBytes), bytes + 2);
    at = 10;
  }
  qToBigEndian(maskKey, bytes + at);
}

// XOR undoes itself, so a second call with the same key restores the data. The memcpy calls let
// data start at any alignment.
void mask(char* data, qint64 length, quint32 maskKey) {
  unsigned char key[4];
  qToBigEndian(maskKey, key);
  // Eight bytes at a time: the key repeated twice, in memory order.
  quint64 wide = 0;
  unsigned char pattern[8] = {key[0], key[1], key[2], key[3], key[0], key[1], key[2], key[3]};
  std::memcpy(&wide, pattern, sizeof wide);
  qint64 i = 0;
  for (; i + 8 <= length; i += 8) {
    quint64 word;
    std::memcpy(&word, data + i, sizeof word);
    word ^= wide;
    std::memcpy(data + i, &word, sizeof word);
  }
  // i is a multiple of 8 here, so i & 3 starts again at the key's first byte: with 11 bytes, one
  // word is done and bytes 8 to 10 use key[0] to key[2].
  for (; i < length; ++i) {
    data[i] = static_cast<char>(data[i] ^ key[i & 3]);
  }
}

quint32 randomMaskKey() {
  quint32 key = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&key), sizeof key) != 1) {
    // No randomness left to draw: a frame without a fresh key is not sent.
    qFatal("no random bytes for a websocket mask key");
  }
  return key;
}

QByteArray clientFrame(Opcode opcode, const char* payload, qint64 length) {
  const int header = headerBytes(length);
  QByteArray frame(static_cast<qsizetype>(header + length), Qt::Uninitialized);
  const quint32 key = randomMaskKey();
  writeHeader(frame.data(), opcode, length, key);
  // An empty frame may come with a null payload, as ping() passes, so memcpy is not called for it.
  if (length > 0) {
    std::memcpy(frame.data() + header, payload, static_cast<size_t>(length));
  }
  mask(frame.data() + header, length, key);
  return frame;
}

FrameBuffer::FrameBuffer(qint64 capacity)
    : m_bytes(static_cast<qsizetype>(kMaxHeaderBytes + capacity), Qt::Uninitialized) {}

// The header is written right up against the payload, which stays at offset 14. For 300 bytes the
// header takes 8, so it starts at 6; the buffer is cut to 314 bytes and the first 6 are removed,
// leaving 308. `length` must not exceed the capacity given at construction, and the buffer is
// spent after this call because its bytes are moved out.
QByteArray FrameBuffer::finish(Opcode opcode, qint64 length) {
  const int header = headerBytes(length);
  const int start = kMaxHeaderBytes - header;
  const quint32 key = randomMaskKey();
  writeHeader(m_bytes.data() + start, opcode, length, key);
  mask(payload(), length, key);
  m_bytes.truncate(static_cast<qsizetype>(kMaxHeaderBytes + length));
  if (start > 0) {
    // Only a short payload gets a shorter header; moving it is cheap.
    m_bytes.remove(0, start);
  }
  return std::move(m_bytes);
}

// The early returns before a full frame leave result at needMore and consumed at 0, so the caller
// keeps its input and calls again with more bytes appended.
ServerFrame parseServerFrame(const QByteArray& input, qint64 maxPayload) {
  ServerFrame frame;
  if (input.size() < 2) {
    return frame;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.constData());
  frame.fin = (bytes[0] & 0x80) != 0;
  frame.opcode = bytes[0] & 0x0f;
  // No extension was agreed on, and a server never masks.
  if ((bytes[0] & 0x70) != 0 || (bytes[1] & 0x80) != 0) {
    frame.result = ServerFrame::Result::protocolError;
    return frame;
  }
  quint64 length = bytes[1] & 0x7f;
  qint64 header = 2;
  if (length == 126) {
    if (input.size() < 4) {
      return frame;
    }
    length = qFromBigEndian<quint16>(bytes + 2);
    header = 4;
  } else if (length == 127) {
    if (input.size() < 10) {
      return frame;
    }
    length = qFromBigEndian<quint64>(bytes + 2);
    header = 10;
  }
  // Opcodes with bit 3 set (close, ping, pong) are control frames: they may not be fragmented and
  // carry at most 125 bytes.
  const bool control = (frame.opcode & 0x08) != 0;
  if (control && (!frame.fin || length > 125)) {
    frame.result = ServerFrame::Result::protocolError;
    return frame;
  }
  // Compared as unsigned before the cast below, so a 64-bit length with its top bit set is refused
  // here instead of turning negative. maxPayload itself must not be negative.
  if (length > static_cast<quint64>(maxPayload)) {
    frame.result = ServerFrame::Result::tooBig;
    return frame;
  }
  const qint64 total = header + static_cast<qint64>(length);
  if (input.size() < total) {
    return frame;
  }
  frame.payload = input.mid(header, static_cast<qsizetype>(length));
  frame.consumed = total;
  frame.result = ServerFrame::Result::frame;
  return frame;
}

// The hash covers the key's base64 text as it was sent, not the 16 bytes it encodes.
QByteArray acceptFor(const QByteArray& key) {
  return QCryptographicHash::hash(key + kAcceptGUID, QCryptographicHash::Sha1).toBase64();
}

}  // namespace websocketframe

namespace {

constexpr quint16 kCloseProtocolError = 1002;
constexpr quint16 kCloseInvalidText = 1007;
constexpr quint16 kCloseTooBig = 1009;

// The value of header `name` (lower case) in an HTTP head, empty if absent.
QByteArray headerValue(const QList<QByteArray>& lines, const QByteArray& name) {
  for (const QByteArray& line : lines) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == name) {
      return line.mid(colon + 1).trimmed();
    }
  }
  return {};
}

}  // namespace

using websocketframe::Opcode;
using websocketframe::ServerFrame;

ClientWebSocket::ClientWebSocket(qint64 maxIncomingMessage, Handlers handlers, QObject* parent)
    : QObject(parent), m_maxIncoming(maxIncomingMessage), m_handlers(std::move(handlers)) {}

ClientWebSocket::~ClientWebSocket() {
  // Signals are cut first, since abort() can emit disconnected and would otherwise call lost() and
  // the handlers during destruction.
  if (m_socket) {
    m_socket->disconnect(this);
    m_socket->abort();
  }
}

// Every false return comes before a socket exists, so no handler runs for it; later failures
// arrive through the closed handler.
bool ClientWebSocket::open(const QUrl& url) {
  const bool secure = url.scheme() == QLatin1String("wss");
  if (!secure && url.scheme() != QLatin1String("ws")) {
    return false;
  }
  const int port = url.port(secure ? 443 : 80);
  m_target = url.path(QUrl::FullyEncoded).toUtf8();
  if (m_target.isEmpty()) {
    m_target = "/";
  }
  if (url.hasQuery()) {
    m_target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
  }
  m_hostHeader = url.host(QUrl::FullyEncoded).toUtf8();
  // An IPv6 address needs brackets, or its colons would run into the port's: ::1 with port 8080
  // becomes [::1]:8080.
  if (m_hostHeader.contains(':')) {
    m_hostHeader = '[' + m_hostHeader + ']';
  }
  // The port is named only when the URL spells one out; the default 443 or 80 stays implied.
  if (url.port() != -1) {
    m_hostHeader += ':' + QByteArray::number(port);
  }
  QByteArray nonce(16, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 16) != 1) {
    return false;
  }
  m_key = nonce.toBase64();

  if (secure) {
    auto* ssl = new QSslSocket(this);
    m_socket = ssl;
    // Waits for encrypted, not connected, so the request is written only after the TLS handshake.
    connect(ssl, &QSslSocket::encrypted, this, &ClientWebSocket::startUpgrade);
    connect(ssl, &QSslSocket::sslErrors, this, [this] { lost(); });
    ssl->connectToHostEncrypted(url.host(), static_cast<quint16>(port));
  } else {
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &ClientWebSocket::startUpgrade);
    m_socket->connectToHost(url.host(), static_cast<quint16>(port));
  }
  connect(m_socket, &QTcpSocket::readyRead, this, &ClientWebSocket::readIncoming);
  connect(m_socket, &QTcpSocket::disconnected, this, &ClientWebSocket::lost);
  // One failure can raise both errorOccurred and disconnected; lost() ignores the second.
  connect(m_socket, &QTcpSocket::errorOccurred, this, &ClientWebSocket::lost);
  connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
    if (m_state != State::closed && m_handlers.bytesWritten) {
      m_handlers.bytesWritten();
    }
  });
  return true;
}

void ClientWebSocket::startUpgrade() {
  if (m_state != State::connecting) {
    return;
  }
  m_state = State::upgrading;
  m_socket->write("GET " + m_target + " HTTP/1.1\r\nHost: " + m_hostHeader +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + m_key +
                  "\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

void ClientWebSocket::readIncoming() {
  if (m_state == State::closed || m_state == State::connecting) {
    return;
  }
  // Frames may arrive in the same read as the upgrade reply; they stay in m_in and are parsed
  // below without waiting for another readyRead.
  m_in += m_socket->readAll();
  if (m_state == State::upgrading && !readUpgradeReply()) {
    return;
  }
  if (m_state == State::open) {
    readFrames();
  }
}

// False means either that the head is incomplete or that the upgrade failed; only the latter
// changes the state, to closed.
bool ClientWebSocket::readUpgradeReply() {
  const qsizetype end = m_in.indexOf("\r\n\r\n");
  if (end < 0) {
    if (m_in.size() > websocketframe::kMaxUpgradeReplyBytes) {
      lost();
    }
    return false;
  }
  const QList<QByteArray> lines = m_in.left(end).split('\n');
  m_in.remove(0, end + 4);
  const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
  // The accept value must answer the key sent by this object. An extension is refused because none
  // was offered and the parser treats the reserved bits as an error.
  const bool upgraded =
      status.size() >= 2 && status[0].startsWith("HTTP/1.1") && status[1] == "101" &&
      headerValue(lines, "upgrade").toLower() == "websocket" &&
      headerValue(lines, "connection").toLower().contains("upgrade") &&
      headerValue(lines, "sec-websocket-accept") == websocketframe::acceptFor(m_key) &&
      headerValue(lines, "sec-websocket-extensions").isEmpty();
  if (!upgraded) {
    lost();
    return false;
  }
  m_state = State::open;
  return true;
}

bool ClientWebSocket::readFrames() {
  // The state is tested before each frame, so parsing stops once something run inside the loop has
  // closed the connection.
  while (m_state == State::open) {
    // The cap covers the whole message, not each fragment: with a cap of 1000 and 700 bytes
    // gathered, a continuation of 301 is too big.
    const qint64 room = m_maxIncoming - (m_inMessage ? m_message.size() : 0);
    ServerFrame frame = websocketframe::parseServerFrame(m_in, room);
    if (frame.result == ServerFrame::Result::needMore) {
      return true;
    }
    if (frame.result != ServerFrame::Result::frame) {
      fail(frame.result == ServerFrame::Result::tooBig ? kCloseTooBig : kCloseProtocolError);
      return false;
    }
    m_in.remove(0, static_cast<qsizetype>(frame.consumed));
    switch (frame.opcode) {
      // Control frames may come between the fragments of a message; these cases leave m_message
      // and m_inMessage alone, so reassembly carries on afterwards.
      case Opcode::kPing:
        sendFrame(websocketframe::clientFrame(Opcode::kPong, frame.payload));
        continue;
      case Opcode::kPong:
        continue;
      case Opcode::kClose: {
        // Echo the code, then the connection ends.
        const QByteArray code = frame.payload.left(2);
        sendFrame(websocketframe::clientFrame(Opcode::kClose, code));
        lost();
        return false;
      }
      case Opcode::kText:
      case Opcode::kBinary:
        // A new message may not begin before the previous one had its final fragment; likewise, a
        // continuation needs a message already begun.
        if (m_inMessage) {
          fail(kCloseProtocolError);
          return false;
        }
        m_inMessage = true;
        m_messageIsText = frame.opcode == Opcode::kText;
        m_message = std::move(frame.payload);
        break;
      case Opcode::kContinuation:
        if (!m_inMessage) {
          fail(kCloseProtocolError);
          return false;
        }
        m_message += frame.payload;
        break;
      default:
        fail(kCloseProtocolError);
        return false;
    }
    if (!frame.fin) {
      continue;
    }
    m_inMessage = false;
    const QByteArray message = std::move(m_message);
    m_message.clear();
    if (!m_messageIsText) {
      continue;  // nothing binary is expected from the relay
    }
    // Decoding waits for the complete message because a fragment may end in the middle of a UTF-8
    // character.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(message);
    if (decoder.hasError()) {
      fail(kCloseInvalidText);
      return false;
    }
    if (m_handlers.text) {
      m_handlers.text(text);
    }
  }
  return false;
}

// A frame offered before the upgrade is done or after the end is dropped without notice, so
// callers that care check isOpen() first.
void ClientWebSocket::sendFrame(const QByteArray& frame) {
  if (m_state == State::open) {
    m_socket->write(frame);
  }
}

void ClientWebSocket::sendText(const QByteArray& utf8) {
  sendFrame(websocketframe::clientFrame(Opcode::kText, utf8));
}

// The answering pong is discarded in readFrames(), so the caller gets no sign of it.
void ClientWebSocket::ping() {
  sendFrame(websocketframe::clientFrame(Opcode::kPing, nullptr, 0));
}

qint64 ClientWebSocket::bytesToWrite() const {
  return m_socket ? m_socket->bytesToWrite() : 0;
}

// The close frame must be queued before lost(), which sets the state that makes sendFrame() drop
// it. The code goes out high byte first: 1002 is 0x03 0xEA.
void ClientWebSocket::fail(quint16 code) {
  QByteArray payload(2, Qt::Uninitialized);
  qToBigEndian(code, payload.data());
  sendFrame(websocketframe::clientFrame(Opcode::kClose, payload));
  lost();
}

void ClientWebSocket::lost() {
  if (m_state == State::closed) {
    return;
  }
  const bool wasOpen = m_state == State::open;
  // Set before the socket is touched, because ending it can emit signals that lead back here.
  m_state = State::closed;
  if (m_socket && wasOpen && m_socket->state() == QAbstractSocket::ConnectedState) {
    // Whatever close frame went last still goes out.
    m_socket->disconnectFromHost();
  } else if (m_socket) {
    m_socket->abort();
  }
  // Moved to a local so the callback survives the clearing of m_handlers; it runs last, after this
  // function has finished with the members.
  const auto closed = std::move(m_handlers.closed);
  m_handlers = {};
  if (closed) {
    closed();
  }
}

void ClientWebSocket::closeAndDelete(quint16 code) {
  // Cleared before lost(), which would otherwise call the closed handler.
  m_handlers = {};
  if (m_state == State::open) {
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian(code, payload.data());
    sendFrame(websocketframe::clientFrame(Opcode::kClose, payload));
  }
  lost();
  // With no connection left, disconnected would not fire again, so deletion is requested directly.
  if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState) {
    deleteLater();
    return;
  }
  connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
  m_closeTimer = new QTimer(this);
  m_closeTimer->setSingleShot(true);
  // Runs if the peer has not let the connection end within the grace time; without it, the object
  // would wait for disconnected indefinitely.
  connect(m_closeTimer, &QTimer::timeout, this, [this] {
    m_socket->abort();
    deleteLater();
  });
  m_closeTimer->start(websocketframe::kCloseGraceMs);
}

}  // namespace flicklet
