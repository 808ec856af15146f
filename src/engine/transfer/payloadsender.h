#pragma once

#include <functional>

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <thread>
#include <vector>

#include "engine/archive/tarstreamwriter.h"
#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"
#include "engine/ports/transferstatus.h"

namespace flicklet {

class OwnHost;

class AsyncSocket;

// Moves the bytes of a send once the item is prepared and the connection is
// up: the metadata line, the file from disk in one queued file write, or a
// folder as a tar stream in pieces with its end line; the write completions
// that finish a send; the receipts; and the removal of our own archive of
// the last send.
class PayloadSender final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(PayloadSender)

 public:
  // Pieces of the stream queued on the socket at most (each kPeerStreamPieceBytes).
  static constexpr int kStreamPiecesInFlight = 4;
  static constexpr int kArchiveRemovalDelayMs = 1000;

  // The state of a send and the roles the payload steps call.
  struct Context {
    const ControllerServices& services;
    PlatformState& platform;
    PeersAndDestinations& peers;
    Connections& connections;
    TransferShared& transfer;
    SendState& send;
    const ReceiveState& receive;  // read: whether a receive holds its file
    ChatAndClipboard& chat;
    OwnHost& ownHost;
    std::function<void()> beginTransfer;  // the finisher's, before the payload steps
    std::function<void(bool)> setTransferInProgress;
    std::function<void(TransferPhase)> setMenubarState;
    std::function<void(bool)> getGoing;
    std::function<void()> cancelTransfer;
    std::function<void()> finishUp;
    // The end of a chat line or receipt of ours: a peer's connection to us
    // stays open.
    std::function<void()> finishUpLeavingIncoming;
    std::function<void(const QString&)> removeArchiveAtPath;
    std::function<AsyncSocket*()> makePeerSocket;
    std::function<void()> connectToChosenDestination;
  };
  explicit PayloadSender(Context context);
  ~PayloadSender() override;

  // The payload steps of a send, then the connection steps.
  void connectToHost(const QString& path);
  void sendMetaData();
  void sendData();
  void streamTarToSocket(const QStringList& paths);
  void onSocketDidWriteDataWithTag(AsyncSocket* socket, long tag);
  void onSocketWriteProgress(AsyncSocket* socket, long tag, quint64 done, quint64 total);

  // From the metadata line until the receiver has given its verdict on the
  // payload (or the end line) handed to the kernel.
  bool sendIsUnderway() const { return m_underway; }
  // The payload is out; only the receiver's close (success) or its cancel
  // line or a reset (cancelled) is awaited.
  bool awaitsReceiverVerdict() const { return m_underway && m_awaitingVerdict; }
  // The connection of a send that awaits its verdict ended: an orderly close
  // is the receiver's acceptance, anything else a cancel.
  void receiverClosedConnection(bool orderly);
  // The receiver said it has everything (a complete progress echo).
  void receiverAccepted();
  // A cancel: the stream stops, its tool is killed.
  void stopSending();

  void checkToSeeIfWeNeedToDeleteOldArchive();
  // Archives this program made for a send; only these are ever removed.
  void noteArchiveWeMade(const QString& path);
  bool isArchiveWeMade(const QString& path) const;

  void sendFileReturnReceipt(const QString& host);
  void sendReturnReceipt(const QString& host);

  static QString collapseDoubleSlashes(const QString& path);
  static bool hasArchiveName(const QString& path);

 private:
  struct Stream;
  class StreamSink;
  void sendReceipt(const QString& host, const QByteArray& line);
  // Queues what the stream holds on the socket as far as kStreamPiecesInFlight
  // allows, and its end line once the worker has handed over everything.
  void pumpStream(const std::shared_ptr<Stream>& stream);
  void streamEnded(const std::shared_ptr<Stream>& stream, bool ok, const QString& message);
  void joinStreamThread();
  bool liesInTemporaryFolder(const QString& path) const;
  void scheduleRemoval(const QString& path);

  Context m_c;
  quint64 m_payloadSize = 0;
  bool m_underway = false;
  bool m_awaitingVerdict = false;
  bool m_verdictForStream = false;
  std::shared_ptr<Stream> m_stream;
  std::thread m_streamThread;
  QSet<QString> m_madeArchives;
  std::vector<TimerHandle> m_removalTimers;
};

}  // namespace flicklet
