#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

namespace flicklet {

class AddingWindowsPort;
class AlertPresenter;
class BrowserShareService;
class Clock;
class DesktopDestinationsOverlay;
class ClassicWindowsPort;
class CloudPort;
class DataWindowPort;
class DestinationListPort;
class DestinationPanelsPort;
class DropZonePort;
class IncomingFilePanelPort;
class MessageWindowsPort;
class NotificationPermissionPort;
class PreferencesWindowPort;
class RecentTransfersPort;
class StatusItemPort;
class StatusMenuPort;
class TransferStatusModel;
class UpdateCheckPort;
class VortexRenderPort;
class WelcomeWindowPort;
class DropShelfService;
class SecureCopyService;
class Settings;
class SoundPlayer;
class TunnelClientService;
class UserNotifier;

// The interface as the engine reaches it: the status it publishes and the
// views it asks things of (see desktopviews.h and featureports.h).
struct DesktopViews {
  TransferStatusModel* status = nullptr;
  StatusItemPort* statusItem = nullptr;
  DropZonePort* dropZone = nullptr;
  DataWindowPort* dataWindow = nullptr;
  ClassicWindowsPort* classicWindows = nullptr;
  DestinationListPort* destinationList = nullptr;
  StatusMenuPort* statusMenu = nullptr;
  MessageWindowsPort* messageWindows = nullptr;
  AddingWindowsPort* addingWindows = nullptr;
  // Not built yet; AbsentFeatures stands in.
  PreferencesWindowPort* preferences = nullptr;
  WelcomeWindowPort* welcome = nullptr;
  RecentTransfersPort* recentTransfers = nullptr;
  CloudPort* cloud = nullptr;
  DestinationPanelsPort* destinationPanels = nullptr;
  UpdateCheckPort* updateCheck = nullptr;
  IncomingFilePanelPort* incomingFilePanel = nullptr;
  NotificationPermissionPort* notificationPermission = nullptr;
  VortexRenderPort* vortexRender = nullptr;
};

// Everything the controller reaches outside the engine. The composition root
// fills it with the real implementations; tests with fakes. A member left
// null is replaced by a stand-in (see NullServices), so the controller never
// tests for null: a do-nothing one for a service this run lacks, one that
// logs for a part of the interface not built yet.
struct ControllerServices {
  Settings* settings = nullptr;
  Clock* clock = nullptr;
  AlertPresenter* alerts = nullptr;
  UserNotifier* notifier = nullptr;
  SoundPlayer* sounds = nullptr;
  DesktopViews desktop;
  DesktopDestinationsOverlay* overlay = nullptr;
  DropShelfService* dropShelf = nullptr;
  BrowserShareService* browserShare = nullptr;
  TunnelClientService* tunnelClient = nullptr;
  SecureCopyService* secureCopy = nullptr;
  // The port the peer listener binds in place of the customPort setting (for
  // tests): 0 lets the system pick a free one, which is then kept for every
  // later bind and published.
  std::optional<quint16> peerListenPort;
};

}  // namespace flicklet
