#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QTcpSocket;
class QTimer;

namespace flicklet {

// The client side of a websocket: the frames a client sends (always
// masked, with a fresh random key per frame) and a parser of what a server
// sends.
namespace websocketframe {

enum Opcode : quint8 {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xa,
};

// The longest client header: two bytes, a 64-bit length and the mask key.
constexpr int kMaxHeaderBytes = 14;

// The header length of a client frame carrying `payloadBytes`.
int headerBytes(qint64 payloadBytes);
// Writes the client header (FIN set) for `payloadBytes` into `out`, which
// has headerBytes(payloadBytes) bytes.
void writeHeader(char* out, Opcode opcode, qint64 payloadBytes, quint32 maskKey);
// XORs `length` bytes with the key, the key's first byte on data[0].
void mask(char* data, qint64 length, quint32 maskKey);
// An unpredictable mask key (the client's frames must not be foreseeable).
quint32 randomMaskKey();

// A whole client frame: header, then the masked payload.
QByteArray clientFrame(Opcode opcode, const char* payload, qint64 length);
inline QByteArray clientFrame(Opcode opcode, const QByteArray& payload) {
  return clientFrame(opcode, payload.constData(), payload.size());
}

// A buffer laid out so that a payload of up to `capacity` bytes can be
// written at payload() and then turned into a frame without moving it
// (unless the payload ends short enough for a shorter header).
class FrameBuffer {
 public:
  explicit FrameBuffer(qint64 capacity);
  char* payload() { return m_bytes.data() + kMaxHeaderBytes; }
  // Masks the first `length` payload bytes and returns the frame.
  QByteArray finish(Opcode opcode, qint64 length);

 private:
  QByteArray m_bytes;
};

// One step of parsing what the server sent.
struct ServerFrame {
  enum class Result { needMore, frame, protocolError, tooBig };
  Result result = Result::needMore;
  bool fin = false;
  quint8 opcode = 0;
  QByteArray payload;
  qint64 consumed = 0;  // bytes of the input the frame took
};
// Reads one frame from the front of `input`; a frame whose payload exceeds
// `maxPayload` is tooBig before its payload has arrived.
ServerFrame parseServerFrame(const QByteArray& input, qint64 maxPayload);

// The Sec-WebSocket-Accept answer to `key`.
QByteArray acceptFor(const QByteArray& key);

}  // namespace websocketframe

// A websocket client of our own over a QTcpSocket (QSslSocket for wss, with
// the default TLS checks), on the thread it lives on. It writes frames the
// caller built (binary bodies are masked wherever they were read) with no
// further copy, answers pings, reassembles fragmented text and refuses any
// message over the cap. After `closed` it reports nothing more.
class ClientWebSocket final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ClientWebSocket)

 public:
  struct Handlers {
    std::function<void(const QString& text)> text;
    std::function<void()> closed;        // the connection failed or ended
    std::function<void()> bytesWritten;  // some queued bytes went out
  };

  ClientWebSocket(qint64 maxIncomingMessage, Handlers handlers, QObject* parent = nullptr);
  ~ClientWebSocket() override;

  // Connects and upgrades; `url` is ws or wss. False when it cannot start.
  bool open(const QUrl& url);
  bool isOpen() const { return m_state == State::open; }

  // A complete client frame (from clientFrame or FrameBuffer::finish).
  void sendFrame(const QByteArray& frame);
  void sendText(const QByteArray& utf8);
  void ping();
  // Sends a close frame after everything queued, then ends the connection
  // (cut after a few seconds if the peer does not take it). No handler runs
  // from here on; the object deletes itself once the connection is gone.
  void closeAndDelete(quint16 code);

  qint64 bytesToWrite() const;

 private:
  enum class State { connecting, upgrading, open, closed };

  void startUpgrade();
  void readIncoming();
  bool readUpgradeReply();
  bool readFrames();
  void fail(quint16 code);
  void lost();

  qint64 m_maxIncoming;
  Handlers m_handlers;
  QTcpSocket* m_socket = nullptr;
  State m_state = State::connecting;
  QByteArray m_target;
  QByteArray m_hostHeader;
  QByteArray m_key;
  QByteArray m_in;
  QByteArray m_message;  // a fragmented text message so far
  bool m_inMessage = false;
  bool m_messageIsText = false;
  QTimer* m_closeTimer = nullptr;
};

}  // namespace flicklet
