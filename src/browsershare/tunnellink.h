#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace flicklet {

class ClientWebSocket;

// The tunnel's websocket and its file bodies, on a thread of their own so
// that the main thread's work and the body's bytes do not wait for each
// other. The TunnelClient drives it with queued calls, each naming the
// connection (generation) it is meant for; a call for any other connection
// is dropped. What the relay sends comes back through `Events`, called on
// the link's thread (the client queues them over), except the streams'
// pause, resume and cancel, which the link acts on itself.
//
// A file body is read in pieces on worker threads, each piece read straight
// into its frame and masked there, so this thread only hands finished frames
// to the socket. A stream reads no further piece while the socket and its
// reads under way hold more than `maxQueuedBytes`, and sends none while its
// id is paused.
class TunnelLink final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TunnelLink)

 public:
  struct Events {
    std::function<void(quint64 generation, const QString& text)> text;
    std::function<void(quint64 generation)> lost;  // its streams are gone already
  };
  struct Limits {
    qint64 maxIncomingMessage = 0;
    qint64 pieceBytes = 0;
    qint64 maxQueuedBytes = 0;
  };

  TunnelLink(Events events, Limits limits);
  ~TunnelLink() override;

  void open(quint64 generation, const QUrl& url);
  // A close frame ("going away") when the websocket is open, else a cut;
  // the streams end without a word.
  void close(quint64 generation);
  void sendText(quint64 generation, const QByteArray& utf8);
  // One binary message: [u32 BE id][bytes].
  void sendData(quint64 generation, quint32 id, const QByteArray& bytes);
  void ping(quint64 generation);
  // Streams the file as binary messages, then the "end" message.
  void streamFile(quint64 generation, quint32 id, const QString& path);
  // Ends everything before the link's thread stops.
  void shutdown();

  // From any thread.
  qint64 queuedBytes() const { return m_queuedBytes.load(); }
  int streamCount() const { return m_streamCount.load(); }

 private:
  struct Stream;
  struct Piece {
    QByteArray frame;  // empty when nothing was read
    qint64 length = 0;
    bool failed = false;
  };

  // Acts on a "pause", "resume" or "cancel" at once, on this thread, so
  // that flow control never waits for the client's thread; false for any
  // other message.
  bool handleStreamControl(const QString& text);
  bool current(quint64 generation) const { return m_socket && generation == m_generation; }
  void dropSocket();
  void sendEnd(quint32 id);
  void requestPiece(const std::shared_ptr<Stream>& stream);
  static Piece readPiece(Stream& stream, qint64 offset, qint64 pieceBytes);
  void pieceRead(const std::shared_ptr<Stream>& stream, qint64 offset, Piece piece);
  void finishStream(const std::shared_ptr<Stream>& stream);
  void pumpStreams();
  void stopStreams();
  void noteQueued();

  Events m_events;
  Limits m_limits;
  QThreadPool m_readers;
  ClientWebSocket* m_socket = nullptr;
  quint64 m_generation = 0;
  std::set<quint32> m_paused;
  std::set<quint32> m_canceled;
  std::vector<std::shared_ptr<Stream>> m_streams;
  std::atomic<qint64> m_queuedBytes{0};
  std::atomic<int> m_streamCount{0};
};

}  // namespace flicklet
