#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <thread>

#include <tl/expected.hpp>

#include "engine/archive/archivers.h"
#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"
#include "engine/ports/transferstatus.h"
#include "engine/protocol/destinationentries.h"
#include "platform/alerts.h"

namespace flicklet {

// Turns a request to send items to a destination into something the
// connection can send: reads the destination entry, then per item kind and
// peer kind hands the items to the cloud folder or to a secure copy, sends
// one file unchanged, archives first, or streams a folder. Two roads come in:
// a drop on a row of a destination table and the menu road (menus, panels,
// files handed in).
class SendDecisions final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SendDecisions)

 public:
  enum class Road { RowDrop, Menu };
  enum class ArchiveKind { Tar, ZipFiles, ZipDir, Ditto };

  static constexpr quint64 kLargeItemBytes = 52428801;          // warn at or above
  static constexpr quint64 kOldPeerLimitBytes = 2147483648ULL;  // refuse above
  static constexpr float kBigFileVersion = 6.0F;
  static constexpr int kTarFinishDelayMs = 500;

  // The state a drop decides on and the roles a decision hands over to.
  struct Context {
    const ControllerServices& services;
    PlatformState& platform;
    PeersAndDestinations& peers;
    TransferShared& transfer;
    SendState& send;
    InterfaceState& ui;
    std::function<void(bool)> setTransferInProgress;
    std::function<void(TransferPhase)> setMenubarState;
    std::function<void()> cancelTransfer;
    std::function<void()> finishUp;
    std::function<void(const QString&)> connectToHost;
    std::function<void(const QString&)> noteArchiveWeMade;
    std::function<void()> rescanRendezvousManually;
  };
  explicit SendDecisions(Context context);
  ~SendDecisions() override;

  bool tableViewValidateDrop(int row);
  bool tableViewAcceptDrop(const QStringList& paths, int row);
  bool sendFilesFromServiceMenu(const QStringList& paths, int clickedIndex);
  void readyToSend(const QString& pathToData);
  void dragActive();
  void dragInactive();
  void checkForWelcomeWindow();

  // Stops a running archive job (its tool is killed and its output removed)
  // and forgets the pending request.
  void cancelArchiving();
  // The secure-copy window's cancel: noted for the send road, and an archive
  // job under way stops (the setting's change is watched for that).
  void setSCPCancelled();
  bool isArchiving() const { return m_worker.joinable() && m_runCancel != nullptr; }

  // The device-kind tests of the last drop.
  bool isLastDroppedUserICloud() const;
  bool isLastDroppedUserIOS() const;

  static quint64 sizeOfFolderAtPath(const QString& path);
  static bool isDirAtPath(const QString& path);
  // No resource forks on Linux.
  static bool HasResourceFork(const QString& path);
  // No file packages on Linux: a folder is a folder.
  static bool isFilePackageAtPath(const QString& path);

 private:
  struct Request {
    Road road = Road::RowDrop;
    QStringList paths;
    QString name;
    DestinationEntry entry;
    bool stored = false;  // the entry came from additionalDestinations
    bool mobile = false;
    QString lookupHost;  // host for the peer-table look-ups
    quint64 generation = 0;
  };

  void handleDropWithServiceInformation(const DestinationEntry& entry, const QStringList& paths);
  void readEntry(Request& request);
  void decide(const Request& request);
  void sendToCloud(const Request& request);
  void sendSeveralItems(const Request& request);
  void sendFolder(const Request& request);
  void sendFolderAfterWarnings(const Request& request, quint64 size);
  void sendFile(const Request& request);
  void sendFileArchived(const Request& request, const QString& dataToSend);
  void endOfProcessing(const Request& request);
  void handOver(const Request& request, const QString& path);
  void tarThreadFinished(const Request& request, const QString& path);
  bool isRemoteForSecureCopy(const Request& request) const;
  bool peerTakesBigItems(const Request& request, bool consultCaps) const;
  bool stillCurrent(const Request& request) const { return request.generation == m_generation; }

  // Asks; the proceed button continues, any other cancels the transfer.
  void ask(const Request& request, const AlertRequest& alert, int proceedIndex,
           std::function<void()> proceed);
  void refuse(const Request& request, const AlertRequest& alert);

  void startArchiveRun(const Request& request, ArchiveKind kind, const QStringList& paths,
                       const QStringList& names, std::function<void(const QString&)> then);
  void archiveRunEnded(const Request& request, quint64 run,
                       const tl::expected<QString, ArchiveError>& result,
                       const std::function<void(const QString&)>& then);
  void joinWorker();

  Context m_c;
  quint64 m_generation = 0;
  quint64 m_run = 0;
  std::thread m_worker;
  CancelToken m_runCancel;
  TimerHandle m_tarFinishTimer;
  QString m_pendingArchive;     // made, not yet handed to the connection
  bool m_cloudCopying = false;  // copies into the cloud folder under way
};

}  // namespace flicklet
