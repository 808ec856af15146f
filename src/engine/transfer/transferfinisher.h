#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <vector>

#include "engine/archive/streamingunpacker.h"
#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"
#include "engine/ports/transferstatus.h"
#include "engine/workspace.h"

namespace flicklet {

class PeerWindows;

class AsyncSocket;
class FolderDescriptor;
struct IncomingPlacement;

// How every exchange ends: finishUp for one that went through (counting,
// sound, unpacking a received archive, the announcement, putting state and
// interface back to rest) and cancelTransfer for one abandoned (telling the
// sender, removing partial files and temporary archives). Also the small
// methods around them.
class TransferFinisher final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TransferFinisher)

 public:
  static constexpr int kFinishUpGuardMs = 1000;
  static constexpr int kRemovalDelayMs = 1000;
  static constexpr int kFileHandleReleaseAfterFinishMs = 0;
  static constexpr int kFileHandleReleaseAfterCancelMs = 2000;
  static constexpr int kResetBonjourStatusMs = 5000;
  static constexpr int kMainSocketDisconnectMs = 4000;
  static constexpr int kHideInfoWindowMs = 2000;

  // Both roads' state, which it ends, and the send road's steps it calls.
  struct Context {
    const ControllerServices& services;
    Connections& connections;
    TransferShared& transfer;
    SendState& send;
    ReceiveState& receive;
    HandedInFiles& handedIn;
    InterfaceState& ui;
    PeerWindows& peerWindows;
    std::function<void(bool)> getGoing;
    std::function<void()> stopSendRoad;
    std::function<void()> checkToSeeIfWeNeedToDeleteOldArchive;
    std::function<void(const QString&)> sendFileReturnReceipt;
  };
  explicit TransferFinisher(Context context);
  ~TransferFinisher() override;

  // Whether a transfer runs; "Cancel Current Transfer" is live exactly
  // while one does.
  void setTransferInProgress(bool inProgress);
  // The phase the status item and the data window show.
  void setMenubarState(TransferPhase state);
  // What the end of an exchange does with a peer's connection to us that is
  // still open: it ends with a receive, but a line of ours going out (a chat
  // line or receipt) has no part in it, and the peer's line may still come.
  enum class IncomingConnection { Close, LeaveOpen };
  void finishUp(IncomingConnection incoming = IncomingConnection::Close);
  void finishUpWithDelay();
  void resetFinishUpBool();
  // A new transfer starts: the re-entry guard of the one before no longer
  // applies, so a transfer that follows within a second still finishes.
  void beginTransfer();
  void cancelTransfer();
  void removeArchiveAtPath(const QString& path);
  void refreshTransferSounds();
  void findFileInFinder();
  void findFileInFinder(const QString& menuItemTitle);
  void setServicesFileArray(const QStringList& paths);
  void releaseFileHandleWithDelay(const QFile* handle);
  void disconnectMainSocketWithDelay();
  void abandonIncomingTransferForQuit();
  void setWorkspace(Workspace* workspace);

  // Closes a connection the controller lets go of once its queued writes
  // are out, and frees it then.
  static void closeAfterWriting(AsyncSocket* socket);

  // Whether the path lies inside the program's private temporary folder.
  static bool isInPrivateTemporaryFolder(const QString& path);

  // A streamed tar starts arriving: it is unpacked as it comes, into a
  // staging folder that finishUp places into the save folder. False when
  // that cannot start (finishUp then unpacks the archive file as for a
  // sized one).
  bool beginStreamingUnpack();
  // The unpacker the receive feeds; null when none runs.
  StreamingUnpacker* streamingUnpacker() const { return m_streamUnpack.get(); }
  // Test seam: the bounds and hook of the next streaming unpacks.
  void setStreamingUnpackOptionsForTesting(const StreamingUnpacker::Options& options);

 signals:
  // The streaming unpacker has room again after it asked to pause.
  void streamingUnpackDrained();
  void transferInProgressChanged(bool inProgress);

 private:
  struct UnpackResult;

  void unpackThenFinish(bool receivedFile);
  void finishRest(bool receivedFile, bool expandedArchive,
                  IncomingConnection incoming = IncomingConnection::Close);
  void announceReceivedFile(bool expandedArchive);
  // Removes the item of our own name in that folder after kRemovalDelayMs.
  void scheduleRemoval(std::shared_ptr<const FolderDescriptor> folder, const QString& name);
  // A complete plain file takes its final name; what is reported follows.
  void placeCompletedFile(IncomingPlacement& placement);
  void reveal(QString path);
  TimerHandle& newRemovalTimer();
  // Stops a streaming unpack that will not be finished; its worker is
  // waited for and its staging folder removed on a pool thread.
  void dropStreamingUnpack();

  Context m_c;
  FreedesktopWorkspace m_defaultWorkspace;
  Workspace* m_workspace = &m_defaultWorkspace;
  TimerHandle m_resetFinishUpTimer;
  std::vector<TimerHandle> m_removalTimers;
  quint64 m_transferGeneration = 0;  // moves on with each cancel
  StreamingUnpacker::Options m_streamOptions;
  std::shared_ptr<StreamingUnpacker> m_streamUnpack;
  std::shared_ptr<IncomingPlacement> m_streamPlacement;  // the receive it unpacks
};

}  // namespace flicklet
