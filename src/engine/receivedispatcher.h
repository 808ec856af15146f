#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>

namespace flicklet {

class AsyncSocket;
class dealWithTheData;

// Finds the end line of a streamed tar inside the received bytes. The line
// only counts where a tar stream can end: at a 512-byte boundary of the
// stream, right after the two zero blocks that close an archive. Bytes that
// may be the start of the line are held back until the next chunk shows
// whether they are, so the line is found across chunk boundaries and
// content holding the same text passes untouched.
class StreamEndScanner final {
 public:
  static constexpr qint64 kTarBlockBytes = 512;
  static constexpr qint64 kEndOfArchiveZeroBytes = 1024;

  // What to write of one chunk: first `held` (bytes held back earlier), then
  // `body` (a view into the chunk passed in).
  struct Step {
    QByteArray held;
    QByteArrayView body;
    bool ended = false;  // the end line was found right after these bytes
  };

  Step feed(QByteArrayView chunk);
  void reset();
  qint64 heldBytes() const { return m_held.size(); }

 private:
  qint64 m_offset = 0;       // stream offset of the first held byte
  qint64 m_zerosBefore = 0;  // zero bytes right before it (at most kEndOfArchiveZeroBytes)
  QByteArray m_held;
};

// The one read callback of every peer socket: recognises each chunk by the
// protocol's rules in their fixed order and acts on it, and appends the
// payload of the file being received. Once the receive file is open, every
// byte of receivingSocket is payload.
class ReceiveDispatcher final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ReceiveDispatcher)

 public:
  // The progress text is refreshed at most this often.
  static constexpr qint64 kProgressIntervalMs = 100;
  static constexpr qint64 kFinishUpDelayMs = 5000;
  // A sender that goes silent this long in the middle of a file ends the
  // receive (the connection closes with a read time-out), so a stalled peer
  // cannot hold the one transfer slot for ever.
  static constexpr double kPayloadIdleTimeoutSeconds = 300.0;

  explicit ReceiveDispatcher(dealWithTheData& controller);
  ~ReceiveDispatcher() override;

  void startReceivingOn(AsyncSocket* socket);
  void onSocketDidReadData(AsyncSocket* socket, const QByteArray& data, long tag);

  // Progress texts: "%i%%" for a sized receive, "%.0f MB" / "%.1f GB" for a
  // stream.
  static QString sizedProgressText(int percent);
  static QString streamProgressText(quint64 bytes);

 private:
  // The next raw read on receivingSocket; with a receive file open it has
  // the idle time-out.
  void armRawRead();
  void handleMetaData(AsyncSocket* socket, const QString& text);
  void acceptMetaData(const QString& text);
  void handleMessageReceipt(const QString& text);
  void handleConfirmation(AsyncSocket* socket);
  void handleProgressEcho(AsyncSocket* socket, const QString& text);
  void handlePayload(const QByteArray& data);
  bool writePayload(QByteArrayView bytes);
  void showProgress(bool force);

  dealWithTheData& m_controller;
  StreamEndScanner m_streamEnd;
  qint64 m_lastProgressMs = -1;
  quint64 m_approvalGeneration = 0;
};

}  // namespace flicklet
