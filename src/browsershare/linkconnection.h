#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

#include "browsershare/drop.h"
#include "browsershare/linkstreampool.h"

namespace flicklet {

// What a connection needs of the link server.
struct LinkConnectionHost {
  std::function<std::optional<Drop>(const QString& id)> lookupDrop;
  std::function<QByteArray()> receivePage;
  // A reply whose bytes the peer has not taken for this long is abandoned.
  std::chrono::milliseconds sendStallTimeout{60000};
  // Where file replies are streamed; on the connection's own thread when unset.
  std::function<LinkStreamPool::Slot()> acquireStreamSlot;
};

// One browser connection on the link server's thread: reads one request
// head, answers it (a file by sendfile(2), from the page cache straight to
// the socket) and closes. Deletes itself when done. How long the head may
// take is the server's to decide (it closes the connection with abandon()).
class LinkConnection final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(LinkConnection)

 public:
  LinkConnection(int fd, const LinkConnectionHost& host, QObject* parent = nullptr);
  ~LinkConnection() override;

  // Closes at once, without a reply. On the connection's thread.
  void abandon() { cancel(); }

 signals:
  // The whole request head is in; emitted before it is answered.
  void headReceived();

 private:
  enum class State { ReadingHead, SendingHead, StreamingFile, Lingering, Closed };

  void handleReadable();
  void handleWritable();
  void handleRequest(QByteArrayView head);
  void sendReply(const QByteArray& bytes);
  void sendFileResponse(const Drop& drop);
  void moveToStreamThread(const QByteArray& head);
  void flushOutput();
  void streamFileChunk();
  void finishSending();
  void readWhileLingering();
  void cancel();
  void noteProgress();
  void checkStall();

  const LinkConnectionHost& m_host;
  int m_fd;
  State m_state = State::ReadingHead;
  QSocketNotifier m_readNotifier;
  QSocketNotifier m_writeNotifier;
  QTimer m_stallTimer;
  QTimer m_lingerTimer;
  QByteArray m_gathered;
  QByteArray m_output;
  qsizetype m_outputOffset = 0;
  int m_file = -1;
  qint64 m_fileOffset = 0;
  qint64 m_fileLeft = 0;
  qint64 m_lingerBytes = 0;
  bool m_corked = false;
  std::chrono::steady_clock::time_point m_lastProgress;
  std::shared_ptr<std::atomic<int>> m_streamLoad;
};

}  // namespace flicklet
