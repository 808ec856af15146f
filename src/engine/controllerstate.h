#pragma once

#include <QFile>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

#include "engine/protocol/peertables.h"
#include "platform/asyncsocket.h"
#include "platform/clock.h"

// The controller's fields, grouped by the role that owns them. The
// controller owns one of each and hands them to its role classes by
// reference; field names are the ones every role uses.
namespace flicklet {

struct IncomingPlacement;

inline constexpr double kFlickletVersion = 6.41;
inline constexpr quint16 kDefaultPeerPort = 5052;

using TimerHandle = std::unique_ptr<ClockTimer>;

// Platform and start-up state.
struct PlatformState {
  QString tmpDirectory;
  // On the supported systems every version flag but isTiger holds.
  bool isTiger = false;
  bool isLeopard = true;
  bool isLion = true;
  bool isMountainLion = true;
  bool isMavericks = true;
  bool isMonterey = true;
  QString chipPlatform = QStringLiteral("INTEL");
  bool notFirstRun = false;
  QString truncatedUserNameFromBonjour;
  quint16 sendingPort = kDefaultPeerPort;
  bool alertMeForIncomingFilesWasOn = false;
  TimerHandle dropCatcherTimer;
};

// Peers and destinations.
struct PeersAndDestinations {
  QStringList discoveredServices;
  QStringList additionalDestinations;
  // hostsDictionary, destinationVersionsDict, destinationCapsDict, customPortsDict
  PeerTables tables;
  QStringList trustedClients;
  QSizeF sizeOfLongestUsername{200, 20};

  bool justRescannedRendezvous = false;
  bool passingVariablesInServiceName = false;
  QString localUser;
  bool indicateBusy = false;
  bool alreadyShowedCustomHostMessage = false;
  bool showAgainAfterUpdate = false;
};

// Peer connections.
struct Connections {
  QPointer<AsyncSocket> acceptor;
  QPointer<AsyncSocket> mySocket;
  QPointer<AsyncSocket> myParallelSocket;
  QPointer<AsyncSocket> receivingSocket;
  QPointer<AsyncSocket> myChatSocket;
  QPointer<AsyncSocket> myClipboardSocket;
  bool raceSocketWon = false;
  int FlickletTakes = 0;  // connect retries left
  int socketConnectionAttempts = 1;
  TimerHandle couldNotConnectTimer;
  QPointer<AsyncSocket> couldNotConnectTimerSocket;  // the socket the connect timer tests
  TimerHandle tryListeningAgainTimer;
  TimerHandle cancelTimer;
};

// What a transfer in either direction shares: whether one runs, how it ends,
// the item's name and the peer's protocol generation.
struct TransferShared {
  bool transferInProgress = false;
  bool operationCancelled = false;
  bool transferDone = true;
  bool finishingUp = false;
  bool oldProtocol = false;
  QString fileName;
};

// The send road: the drop, the chosen destination and the payload going out.
struct SendState {
  bool preserveResourceForks = false;
  bool streamingTransfer = false;
  float destinationProtocolVersion = 0.0F;
  bool multipleFiles = false;
  bool useDITTO = false;
  bool setSCPCancelled = false;
  bool isSCPTransfer = false;
  QString whichArchiveFormat = QStringLiteral("izip");
  QString dataToSend;
  int currentDragRow = 100;  // no row
  QString messageBoxPlaceholder;
  QString myFilesFieldPlaceholder;
  QString chosenDestination;
  QString userName;
  QString userHost;
  QString machineName;
  QString userState;
  int droppedRow = -1;
  bool isRemoteDestination = false;
  bool isLocalDestination = false;
  bool isIphone = false;
  bool finishedWritingPayloadData = false;
  QString theIncomingPath;
  QString incomingDataName;
  bool dataObjectAlreadyReleased = true;
  int hoverCount = 0;
  bool FLActive = false;
  TimerHandle mainSocketDisconnectTimer;
  QString transferCompleteOutgoingSound;
};

// The receive road: the incoming item, its file and where it is placed.
struct ReceiveState {
  bool busyUnTarring = false;
  QString incomingFileSender;
  QString incomingDataType;
  quint64 targetFileSize = 0;
  quint64 incomingTotalFileSize = 0;
  quint64 incomingFileSizeIncremental = 0;
  int percentDoneValue = 0;
  bool isTarArchive = false;
  QString fileNameAsSavedIncludingDupsExtension;
  QString pathToArchive;
  QString locationToDelete;
  QString locationToWriteData;
  QString saveToLocationFromPrefs;
  bool customSaveLocationValidated = false;
  TimerHandle finishUpTimer;
  TimerHandle resetBonjourStatusTimer;
  TimerHandle filehandleReleaseTimer;
  std::unique_ptr<QFile> myHandle;  // the open incoming file; null when none
  // A file being unpacked that a stream's content goes straight into; it is
  // released with myHandle, so nothing still writing to it loses it.
  std::unique_ptr<QFile> entryHandle;
  // Where that file is written and the names it is placed under.
  std::shared_ptr<IncomingPlacement> incomingPlacement;
  QString pathToFileButNotIncludingFile;
  bool moreFilesToCome = false;
  QString transferCompleteIncomingSound;
};

// Chat and clipboard.
struct ChatAndClipboard {
  QString chatString;
  QString getClipboardString;
  QString chatRecipient;
  QString infoPanelFromSender;
  QString infoPanelSenderAddress;
  // The destination list was shown only to pick a chat recipient.
  bool temporarilyShowDestinationsList = false;
};

// Files handed in from the file manager or a script.
struct HandedInFiles {
  QStringList servicesFilesArray;
  bool contextualMenu = false;
  bool releaseContextualMenu = true;
};

// Wake-on-LAN.
struct WakeOnLanState {
  QVariantMap macAddressesForIP;
  QStringList broadcastArray;
};

// Interface state the engine reads and changes; the windows themselves live
// in the desktop layer behind the views of ports/desktopviews.h.
struct InterfaceState {
  bool inProgress = true;
  // The classic list is rebuilt at its next show (a destination was added).
  bool refreshWindow = false;
  bool keepDestinationWindowVisible = false;
  float animationFrame = 0.0F;
  bool noAlpha = false;
  bool customDropzone = false;
  bool iCloudGo = false;
  TimerHandle hideInfoWindowTimer;
  TimerHandle delayedFadeoutTimer;
};

}  // namespace flicklet
