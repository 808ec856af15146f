#include "browsershare/tunnellink.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QWebSocketProtocol>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "browsershare/clientwebsocket.h"
#include "browsershare/tunnelclient.h"

namespace flicklet {
namespace {

constexpr int kReaderThreads = 4;
// Pieces of one stream read ahead of the one the socket takes next.
constexpr int kReadAhead = 4;

}  // namespace

// One file body on its way to the relay. Workers read its pieces at their
// own offsets (a few ahead, so the socket never waits for the disk); the
// link's thread sends them in file order. The descriptor is opened by the
// first read, before any other starts; the hand-overs are queued calls.
struct TunnelLink::Stream {
  quint32 id = 0;
  QString path;
  int fd = -1;
  qint64 nextRead = 0;  // offset of the next piece to read
  qint64 nextSend = 0;  // offset of the next piece to send
  int reading = 0;      // reads under way
  bool opened = false;  // the first read has come back
  bool lastRead = false;
  std::map<qint64, Piece> ready;  // read, waiting for their turn
  bool dead = false;              // its connection went away: nothing more is sent

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

TunnelLink::TunnelLink(Events events, Limits limits)
    : m_events(std::move(events)), m_limits(limits) {
  m_readers.setMaxThreadCount(kReaderThreads);
}

TunnelLink::~TunnelLink() {
  stopStreams();
  // Finished reads post to this object; none may outlive it.
  m_readers.waitForDone();
  delete m_socket;
}

void TunnelLink::open(quint64 generation, const QUrl& url) {
  dropSocket();
  m_generation = generation;
  ClientWebSocket::Handlers handlers;
  handlers.text = [this, generation](const QString& text) {
    if (generation != m_generation || handleStreamControl(text)) {
      return;
    }
    if (m_events.text) {
      m_events.text(generation, text);
    }
  };
  handlers.closed = [this, generation] {
    if (generation != m_generation) {
      return;
    }
    // The streams go first: whoever hears of the loss finds none left.
    stopStreams();
    if (m_socket) {
      m_socket->deleteLater();
      m_socket = nullptr;
    }
    m_queuedBytes.store(0);
    if (m_events.lost) {
      m_events.lost(generation);
    }
  };
  handlers.bytesWritten = [this] {
    noteQueued();
    pumpStreams();
  };
  m_socket = new ClientWebSocket(m_limits.maxIncomingMessage, std::move(handlers), this);
  if (!m_socket->open(url)) {
    m_socket->deleteLater();
    m_socket = nullptr;
    if (m_events.lost) {
      m_events.lost(generation);
    }
  }
}

void TunnelLink::dropSocket() {
  stopStreams();
  m_paused.clear();
  m_canceled.clear();
  m_queuedBytes.store(0);
  if (m_socket) {
    ClientWebSocket* socket = m_socket;
    m_socket = nullptr;
    socket->closeAndDelete(QWebSocketProtocol::CloseCodeGoingAway);
  }
}

void TunnelLink::close(quint64 generation) {
  if (generation == m_generation) {
    dropSocket();
  }
}

void TunnelLink::shutdown() {
  m_generation = 0;
  stopStreams();
  m_socket = nullptr;
  // The current socket and any still closing go here, on their own thread.
  qDeleteAll(findChildren<ClientWebSocket*>(Qt::FindDirectChildrenOnly));
  m_readers.waitForDone();
}

void TunnelLink::noteQueued() {
  m_queuedBytes.store(m_socket ? m_socket->bytesToWrite() : 0);
}

void TunnelLink::sendText(quint64 generation, const QByteArray& utf8) {
  if (current(generation)) {
    m_socket->sendText(utf8);
    noteQueued();
  }
}

void TunnelLink::sendData(quint64 generation, quint32 id, const QByteArray& bytes) {
  if (!current(generation)) {
    return;
  }
  websocketframe::FrameBuffer buffer(4 + bytes.size());
  qToBigEndian(id, buffer.payload());
  std::copy(bytes.begin(), bytes.end(), buffer.payload() + 4);
  m_socket->sendFrame(buffer.finish(websocketframe::kBinary, 4 + bytes.size()));
  noteQueued();
}

void TunnelLink::ping(quint64 generation) {
  if (current(generation)) {
    m_socket->ping();
  }
}

void TunnelLink::sendEnd(quint32 id) {
  if (m_socket) {
    m_socket->sendText(QJsonDocument(QJsonObject{{QStringLiteral("t"), QStringLiteral("end")},
                                                 {QStringLiteral("id"), static_cast<qint64>(id)}})
                           .toJson(QJsonDocument::Compact));
  }
  m_paused.erase(id);
  m_canceled.erase(id);
}

bool TunnelLink::handleStreamControl(const QString& text) {
  // Anything else (and anything that does not parse) is the client's to judge.
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  const QJsonValue kind = document.object().value(QLatin1String("t"));
  const bool control = kind == QLatin1String("pause") || kind == QLatin1String("resume") ||
                       kind == QLatin1String("cancel");
  if (!document.isObject() || !control) {
    return false;
  }
  const std::optional<quint32> id =
      TunnelClient::requestID(document.object().value(QLatin1String("id")));
  if (!id) {
    return true;
  }
  if (kind == QLatin1String("pause")) {
    m_paused.insert(*id);
  } else if (kind == QLatin1String("resume")) {
    m_paused.erase(*id);
    pumpStreams();
  } else {
    m_canceled.insert(*id);
    pumpStreams();
  }
  return true;
}

void TunnelLink::streamFile(quint64 generation, quint32 id, const QString& path) {
  if (!current(generation)) {
    return;
  }
  auto stream = std::make_shared<Stream>();
  stream->id = id;
  stream->path = path;
  m_streams.push_back(stream);
  m_streamCount.store(static_cast<int>(m_streams.size()));
  requestPiece(stream);
}

void TunnelLink::requestPiece(const std::shared_ptr<Stream>& stream) {
  if (stream->dead) {
    return;
  }
  if (m_canceled.count(stream->id) != 0) {
    finishStream(stream);
    return;
  }
  // Resumed by "resume", or by the socket draining below the mark.
  if (m_paused.count(stream->id) != 0) {
    return;
  }
  for (auto next = stream->ready.find(stream->nextSend); next != stream->ready.end();
       next = stream->ready.find(stream->nextSend)) {
    const Piece piece = std::move(next->second);
    stream->ready.erase(next);
    // A read error ends the body where it is; the browser sees it short.
    if (!piece.frame.isEmpty() && m_socket) {
      m_socket->sendFrame(piece.frame);
      noteQueued();
    }
    stream->nextSend += piece.length;
    if (piece.failed || piece.length < m_limits.pieceBytes) {
      finishStream(stream);
      return;
    }
  }
  const auto pending = [&] {
    // Counted as the frames they become.
    const qint64 frame = websocketframe::kMaxHeaderBytes + 4 + m_limits.pieceBytes;
    return static_cast<qint64>(stream->reading + stream->ready.size()) * frame;
  };
  while (!stream->lastRead && stream->reading < kReadAhead &&
         (stream->opened || stream->reading == 0) &&
         (!m_socket || m_socket->bytesToWrite() + pending() <= m_limits.maxQueuedBytes)) {
    const qint64 offset = stream->nextRead;
    stream->nextRead += m_limits.pieceBytes;
    ++stream->reading;
    m_readers.start([this, stream, offset, pieceBytes = m_limits.pieceBytes] {
      Piece piece = readPiece(*stream, offset, pieceBytes);
      QMetaObject::invokeMethod(
          this,
          [this, stream, offset, piece = std::move(piece)]() mutable {
            pieceRead(stream, offset, std::move(piece));
          },
          Qt::QueuedConnection);
    });
  }
}

TunnelLink::Piece TunnelLink::readPiece(Stream& stream, qint64 offset, qint64 pieceBytes) {
  Piece piece;
  if (stream.fd < 0) {
    stream.fd =
        ::open(QFile::encodeName(stream.path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (stream.fd < 0) {
      piece.failed = true;
      return piece;
    }
  }
  // The frame is laid out around the piece: the bytes land where they are
  // sent from, and the mask is applied here, off the link's thread.
  websocketframe::FrameBuffer buffer(4 + pieceBytes);
  char* data = buffer.payload() + 4;
  qint64 filled = 0;
  while (filled < pieceBytes) {
    const ssize_t n = ::pread(stream.fd, data + filled, static_cast<size_t>(pieceBytes - filled),
                              static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      piece.failed = true;
      break;
    }
    if (n == 0) {
      break;
    }
    filled += n;
  }
  piece.length = filled;
  if (filled > 0) {
    qToBigEndian(stream.id, buffer.payload());
    piece.frame = buffer.finish(websocketframe::kBinary, 4 + filled);
  }
  return piece;
}

void TunnelLink::pieceRead(const std::shared_ptr<Stream>& stream, qint64 offset, Piece piece) {
  --stream->reading;
  stream->opened = true;
  if (stream->dead) {
    return;
  }
  if (piece.failed || piece.length < m_limits.pieceBytes) {
    stream->lastRead = true;  // nothing lies past this piece
  }
  stream->ready.emplace(offset, std::move(piece));
  requestPiece(stream);
}

void TunnelLink::finishStream(const std::shared_ptr<Stream>& stream) {
  stream->dead = true;
  std::erase(m_streams, stream);
  m_streamCount.store(static_cast<int>(m_streams.size()));
  sendEnd(stream->id);
}

void TunnelLink::pumpStreams() {
  const std::vector<std::shared_ptr<Stream>> streams = m_streams;
  for (const auto& stream : streams) {
    requestPiece(stream);
  }
}

void TunnelLink::stopStreams() {
  // Streams belong to their connection: the relay of the next one knows
  // nothing of their ids.
  for (const auto& stream : m_streams) {
    stream->dead = true;
  }
  m_streams.clear();
  m_streamCount.store(0);
}

}  // namespace flicklet
