#pragma once

#include <functional>

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>

#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"
#include "engine/protocol/streamendscanner.h"
#include "engine/transfer/receiveratefloor.h"

namespace flicklet {

class AsyncSocket;
class PeerTrust;
class PeerWindows;
class PeerRequests;
class IncomingMessages;
class TransferFinisher;
class IncomingFileSetup;

// The one read callback of every peer socket: recognises each chunk by the
// protocol's rules in their fixed order and acts on it, and appends the
// payload of the file being received. Once the receive file is open, every
// byte of receivingSocket is payload. The bytes of a streamed tar also go to
// its streaming unpacker; while that holds too much, no read is armed.
class ReceiveDispatcher final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ReceiveDispatcher)

 public:
  // The progress text is refreshed at most this often.
  static constexpr qint64 kProgressIntervalMs = 100;
  static constexpr qint64 kFinishUpDelayMs = 5000;
  // A sender that goes silent this long in the middle of a file ends the
  // receive (the connection closes with a read time-out). Long before that
  // the rate floor (ReceiveRateFloor) cancels a receive that only trickles.
  static constexpr double kPayloadIdleTimeoutSeconds = 300.0;

  // The receive state it dispatches on and the roles each line goes to.
  struct Context {
    const ControllerServices& services;
    Connections& connections;
    TransferShared& transfer;
    ReceiveState& receive;
    InterfaceState& ui;
    PeerWindows& peerWindows;
    PeerTrust& trust;
    IncomingFileSetup& incomingFileSetup;
    TransferFinisher& finisher;
    IncomingMessages& incomingMessages;
    PeerRequests& peerRequests;
    std::function<bool()> sendAwaitsReceiverVerdict;
    std::function<void()> receiverAcceptedSend;
  };
  explicit ReceiveDispatcher(Context context);
  ~ReceiveDispatcher() override;

  void startReceivingOn(AsyncSocket* socket);
  void onSocketDidReadData(AsyncSocket* socket, const QByteArray& data, long tag);
  // A chat line on the receiving connection: the message panel shows it and
  // the exchange ends.
  void handleIncomingChatLine(const QString& text);
  // Payload that the socket wrote into the receive file itself.
  void onSocketDidReadIntoFile(AsyncSocket* socket, quint64 bytes, int fileError);

  // Progress texts: "%i%%" for a sized receive, "%.0f MB" / "%.1f GB" for a
  // stream.
  static QString sizedProgressText(int percent);
  static QString streamProgressText(quint64 bytes);

 private:
  // The next raw read on receivingSocket; with a receive file open it has
  // the idle time-out.
  void armRawRead();
  // The next read of a sized receive's payload: into the file by the socket.
  void armPayloadRead();
  // The next read of a stream: a large file's content goes into the archive
  // file by the socket (and its unpacker copies it from there), the rest
  // through a raw read.
  void armStreamRead();
  // A stream's file content the socket wrote into the archive file.
  void streamDataTaken(quint64 bytes, int fileError);
  void handleMetaData(AsyncSocket* socket, const QString& text);
  void acceptMetaData(const QString& text);
  void handleMessageReceipt(AsyncSocket* socket, const QString& text);
  void handleConfirmation(AsyncSocket* socket);
  void handleProgressEcho(AsyncSocket* socket, const QString& text);
  void handlePayload(const QByteArray& data);
  bool writePayload(QByteArrayView bytes);
  // After each piece of payload: a failed write cancels, else progress and
  // the next read, or the end.
  void afterPayload(bool stream, bool ended, bool written);
  // A sized receive has taken `bytes` more of its file.
  bool sizedPayloadTaken(quint64 bytes);
  // Hands the bytes of a stream to its unpacker, if one runs.
  void unpackPayload(const QByteArray& chunk, const StreamEndScanner::Step& step, bool ended);
  // The unpacker has room again: the reads paused for it go on.
  void resumePausedReads();
  void showProgress(bool force);
  // The rate floor watches the receive that has just begun, from now on.
  void startRateFloor();
  void armRateFloorTimer();
  void checkRateFloor();

  Context m_c;
  StreamEndScanner m_streamEnd;
  qint64 m_lastProgressMs = -1;
  quint64 m_approvalGeneration = 0;
  // No read is armed until the streaming unpacker drains (TCP holds the
  // sender back meanwhile).
  bool m_readsPaused = false;
  // Where the socket writes the current file's content in the stream, once
  // it has begun to: the rest of it goes the same way.
  enum class ContentGoes { Undecided, IntoArchive, IntoEntryFile };
  ContentGoes m_contentGoes = ContentGoes::Undecided;
  ReceiveRateFloor m_rateFloor;
  TimerHandle m_rateFloorTimer;
  QPointer<AsyncSocket> m_rateFloorSocket;  // the connection of the watched receive
};

}  // namespace flicklet
