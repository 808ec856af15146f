/*
 * Builds the long-lived parts of the program, joins them to the controller and sets the order of
 * start and stop. Impl's members are built first; its constructor body then fills
 * ControllerServices, gets the controller from dealWithTheData::init() and wires up menus, panels
 * and hooks. Parts built before the controller reach it through lambdas that read the pointer only
 * when they run. start() belongs before the event loop, terminate() after it and before
 * destruction, and the destructor clears the shared pointers to members before those members go.
 */
#include "app/composition.h"

#include "app/testseam.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

#include "browsershare/browserdropserver.h"
#include "browsershare/encrypteddrop.h"
#include "browsershare/tunnelclient.h"
#include "browsershare/tunneldropregistry.h"
#include "browsershare/ui/browsershare.h"
#include "browsershare/usagereport.h"
#include "desktop/classicinterface.h"
#include "desktop/cloudfolder.h"
#include "desktop/customview.h"
#include "desktop/datawindow.h"
#include "desktop/datawindowfields.h"
#include "desktop/desktopactions.h"
#include "desktop/incomingmessagepanel.h"
#include "desktop/informationwindows.h"
#include "desktop/notificationpermissionalert.h"
#include "desktop/prefscontroller.h"
#include "desktop/recenttransfersmenu.h"
#include "desktop/statusitem.h"
#include "desktop/statusmenu.h"
#include "desktop/troubleshootingwindow.h"
#include "desktop/updatecheckwindow.h"
#include "desktop/welcomewindow.h"
#include "engine/dealwiththedata.h"
#include "engine/discovery/bonjourbrowser.h"
#include "engine/discovery/destinationlist.h"
#include "engine/discovery/networkchanges.h"
#include "engine/messages/clipboardsyncmanager.h"
#include "engine/ports/absentfeatures.h"
#include "engine/ports/transferstatus.h"
#include "engine/startupsequence.h"
#include "engine/workspace.h"
#include "panels/desktopdestinationspanelcontroller.h"
#include "panels/destinationpanelsbridge.h"
#include "panels/destinationspanelcontroller.h"
#include "panels/dropshelf.h"
#include "platform/avahimdnsservice.h"
#include "platform/canberrasoundplayer.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/dbususernotifier.h"
#include "platform/idleholdingnotifier.h"
#include "platform/idletimesource.h"
#include "platform/linkopener.h"
#include "platform/logging.h"
#include "platform/logindwatcher.h"
#include "platform/mdnshostresolver.h"
#include "platform/netlinkwatcher.h"
#include "platform/settings.h"
#include "platform/speechsynthesizer.h"
#include "platform/temporarydirectory.h"
#include "platform/widgets/appearance.h"
#include "platform/widgets/widgetalertpresenter.h"
#include "securecopy/desktopviewsdisplay.h"
#include "securecopy/keychaintunneltokenstore.h"
#include "securecopy/scpcontroller.h"
#include "securecopy/secretservicekeychain.h"
#include "securecopy/sshtunnel.h"
#include "securecopy/ui/passwordpanelwindow.h"
#include "securecopy/ui/sshtunnelwindow.h"

namespace flicklet {
namespace {

BrowserDropServer::Options linkServerOptions(Clock& clock) {
  BrowserDropServer::Options options;
  options.clock = &clock;
  options.temporaryDirectory = temporaryDirectory();
  return options;
}

QStringList addressesOf(const AddressTable& table) {
  QStringList addresses;
  for (const InterfaceAddress& row : table) {
    addresses << row.address;
  }
  return addresses;
}

// The sound player plays files, so the bundled sounds are copied once into
// the user's cache folder; the resource folder itself is used when that
// cannot be written.
QString soundFolder() {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/Flicklet/sounds";
  if (!QDir().mkpath(folder)) {
    return QStringLiteral(":/sounds");
  }
  QDirIterator bundled(QStringLiteral(":/sounds"), QDir::Files);
  while (bundled.hasNext()) {
    const QFileInfo source(bundled.next());
    const QString target = folder + QLatin1Char('/') + source.fileName();
    // A target that doesn't exist reports size 0 and so gets copied; one of the same size is left
    // alone. QFile::copy() won't overwrite, so an outdated file has to be removed first.
    if (QFileInfo(target).size() != source.size()) {
      QFile::remove(target);
      QFile::copy(source.filePath(), target);
    }
  }
  return folder;
}

}  // namespace

// The order of declaration matters: members are built from top to bottom and destroyed from bottom
// to top, and many take references to ones above them. A new member belongs below everything its
// initialiser uses; placed higher, it would be handed something not yet built and would outlive it
// at the end.
struct Composition::Impl {
  Settings settings{Settings::defaultFilePath()};
  SystemClock clock;
  WidgetAlertPresenter alerts;
  DBusUserNotifier notifier;
  // Held while the user is away, posted when they are back.
  SystemIdleTimeSource idleTime;
  IdleHoldingNotifier notifications{notifier, idleTime, clock};
  NotificationPermissionAlert notificationPermission{notifications, alerts};
  CanberraSoundPlayer sounds{soundFolder()};
  // Built without its targets, since the interface below needs a reference to it at once. The
  // constructor body hands it the overlay, panel bridge, controller, tunnel opener and welcome
  // window.
  ControllerDesktopActions desktopActions;
  // The engine publishes the transfer's status here; the interface follows it.
  TransferStatusModel transferStatus;
  ClassicInterface desktop{desktopActions, transferStatus, settings, clock, alerts};
  // Null until the constructor body sets it, so nothing that runs during member construction may
  // call a hook that uses it. Impl doesn't delete it.
  dealWithTheData* controller = nullptr;
  // prefsHooks() runs here while the members below don't exist yet. That works because it only
  // stores lambdas that capture this; their bodies touch those members later.
  PrefsController prefs{settings, sounds, alerts, prefsHooks()};
  AbsentFeatures absentFeatures;
  FreedesktopWorkspace workspace;
  XdgLinkOpener links;
  WelcomeWindow welcome{desktop.dropZoneWindow(),
                        desktop.customView(),
                        desktop,
                        settings,
                        clock,
                        alerts,
                        workspace,
                        welcomeHooks()};
  RecentTransfersMenu recentTransfers{
      desktop.statusItem().statusMenu().recentTransfersMenu(), settings,
      [this](const QString& title) { controller->findFileInFinder(title); }};
  UpdateCheckWindow updateCheck{desktop.statusItem().statusMenu()};
  DataWindowFields dataWindowFields{transferStatus};
  TroubleshootingWindow troubleshooting{troubleshootingSources(), clock};
  EspeakSpeechSynthesizer speech;
  InformationWindows information{settings, alerts, links, speech, informationHooks()};
  CloudFolder cloud{settings, alerts, cloudHooks()};
  // The drop catchers under the status item hand their drags to its view.
  DragViewDropTarget statusDrops{desktop.dragView()};
  DropShelf dropShelf{statusDrops, settings};

  SecretServiceKeychain keychain;
  PasswordPanelWindow passwordPanel;
  DesktopViewsDisplay secureCopyDisplay{desktop.views()};
  SCPController secureCopy{settings, alerts, keychain, passwordPanel, secureCopyDisplay};
  SSHTunnelWindow tunnelWindow;
  SSHTunnel tunnel{settings, alerts, keychain, tunnelWindow};

  BrowserDropServer linkServer{linkServerOptions(clock)};
  // Global links: encrypted drops in the tunnel folder, served through the
  // relay's websocket.
  const QString tunnelFolder = EncryptedDrops::tunnelDirectory();
  TunnelDropRegistry tunnelDrops{linkServer, clock, tunnelFolder};
  KeychainTunnelTokenStore tunnelTokens{keychain};
  // Both callbacks use members declared above, linkServer and tunnelDrops, which are therefore
  // still there while the client is being destroyed. The settings, clock and token store, passed
  // by address, follow the same rule.
  TunnelClient tunnelClient{TunnelClient::Options{
      &settings, &clock, &tunnelTokens,
      [this](const QString& path) { return linkServer.handleTunnelRequest(path); },
      [this] { return tunnelDrops.loadTunnelDrops(); }}};
  QNetworkAccessManager network;
  UsageReport usage{settings, network};
  BrowserShare browserShare{linkServer, alerts, clock};
  Clipboard clipboard;
  ClipboardSyncManager clipboardSync{clipboard, settings, clock};
  // The destination panels: the overlay beside the drop zone takes the
  // classic list's place; the popover hangs below the status item.
  // Dark or light as the desktop says (the portal's colour scheme).
  Appearance panelAppearance;
  DesktopDestinationsPanelController overlay{settings, clock, browserShare, &panelAppearance};
  DestinationsPanelController popover{settings, browserShare, &panelAppearance, &clipboardSync};
  DestinationPanelsBridge panelBridge{
      desktopActions, desktop.rowActions(), settings, browserShare, overlay, popover};

  NetlinkWatcher netlink;
  LogindWatcher logind;

  AvahiMdnsService mdns;
  // Sockets resolve ".local" names through the daemon, not the system resolver.
  MdnsHostResolver hostResolver{mdns};
  // Declared last so that it is destroyed first, before the browserShare and clipboard it is built
  // with. Stays null unless TestSeam::isEnabled().
  std::unique_ptr<TestSeam> testSeam;

  // Runs once all members exist, in three stages: complete the parts the controller will be given,
  // make the controller, then connect whatever needs its pointer. A step that uses controller
  // can't move above init().
  Impl() {
    settings.registerDefaults(Settings::startupDefaults());
    // Given as a function, so that the popover gets the item's place at the time it asks, not the
    // one at startup.
    popover.setStatusItemRect([this] { return desktop.statusItem().statusItemRect(); });
    // These raw pointers are cleared again in ~Impl(); another install added here needs its
    // counterpart there.
    BrowserDropServer::setShared(&linkServer);
    TunnelClient::setShared(&tunnelClient);
    browserShare.setGlobalServices({&tunnelDrops, &tunnelClient, &usage, tunnelFolder});

    ControllerServices services;
    services.settings = &settings;
    services.clock = &clock;
    services.alerts = &alerts;
    // The idle-holding wrapper, not the bare notifier, so that the controller's notifications too
    // can wait for the user's return.
    services.notifier = &notifications;
    services.sounds = &sounds;
    // Assigns the whole desktop struct, so it has to come before the lines that set single fields
    // of it; further down it would overwrite preferences, welcome and the others.
    services.desktop = desktop.views();
    services.desktop.preferences = &prefs;
    services.desktop.welcome = &welcome;
    services.desktop.recentTransfers = &recentTransfers;
    services.desktop.updateCheck = &updateCheck;
    services.desktop.notificationPermission = &notificationPermission;
    services.desktop.cloud = &cloud;
    services.secureCopy = &secureCopy;
    services.browserShare = &browserShare;
    overlay.setAnchorWindow(PanelAnchor::DropZone, &desktop.dropZoneWindow());
    desktopActions.setOverlay(&overlay);
    desktopActions.setPanelBridge(&panelBridge);
    services.overlay = &overlay;
    services.desktop.destinationPanels = &panelBridge;
    services.dropShelf = &dropShelf;
    desktop.setDropShelf(&dropShelf);
    // From here on the hooks stored during member construction have a controller to call. Whatever
    // init() should find in services has to be set above.
    controller = dealWithTheData::init(services);
    ClipboardSyncManager::install(&clipboardSync);
    desktopActions.setController(controller);
    desktopActions.setSSHTunnelOpener([this] { tunnel.displayWindow(); });
    desktopActions.setWelcomeWindow(&welcome);
    controller->setMdnsService(&mdns);
    NetworkChangeHooks wakeHooks;
    wakeHooks.addICloudDestination = [this] { controller->addICloudDestination(); };
    controller->networkChanges().setHooks(std::move(wakeHooks));
    MdnsHostResolver::install(&hostResolver);
    controller->destinationList().setKeychain(&keychain);
    // The two need each other: init() was given secureCopy through services, so secureCopy learns
    // its host only now that there is one.
    secureCopy.setHost(controller);

    StatusMenu& statusMenu = desktop.statusItem().statusMenu();
    information.addMenuItems(statusMenu);
    QObject::connect(&statusMenu, &StatusMenu::preferencesRequested, &prefs,
                     [this] { prefs.bringPrefsWindowToFront(); });
    // The capture refers to the menu object inside desktop, not to the local name, so it stays
    // valid after the constructor returns. The menu is also the connection's context object, which
    // ends the connection when the menu goes.
    QObject::connect(
        &prefs, &PrefsController::prefsLabelChanged, &statusMenu,
        [&statusMenu](const QString& label) { statusMenu.preferencesAction().setText(label); });
    QObject::connect(statusMenu.addItemBeforeQuit(QStringLiteral("Flicklet Help")),
                     &QAction::triggered, &welcome, [this] { welcome.showHelpWindow(); });
    welcome.addPreferenceControls(prefs.window());

    IncomingMessagePanel& panel = desktop.incomingMessagePanel();
    // A local copy to capture by value, so the panel's lambdas don't depend on Impl. The
    // controller is also their context object.
    dealWithTheData* c = controller;
    QObject::connect(&panel, &IncomingMessagePanel::replyClicked, c,
                     [c] { c->incomingInfo_Reply(); });
    QObject::connect(&panel, &IncomingMessagePanel::copyTextClicked, c,
                     [c] { c->incomingInfo_CopyText(); });
    QObject::connect(&panel, &IncomingMessagePanel::openURLClicked, c,
                     [c] { c->incomingInfo_OpenURL(); });
    QObject::connect(&panel, &IncomingMessagePanel::openPhoneClicked, c,
                     [c] { c->incomingInfo_OpenPhone(); });
    QObject::connect(&panel, &IncomingMessagePanel::dismissClicked, c,
                     [c] { c->incomingInfo_Dismiss(); });

    // Comes at the end so that the registration on the session bus happens with a controller that
    // is already wired up.
    if (TestSeam::isEnabled()) {
      testSeam = std::make_unique<TestSeam>(*controller, browserShare, clipboard);
      testSeam->registerOnSessionBus();
    }
  }

  WelcomeWindow::Hooks welcomeHooks() {
    WelcomeWindow::Hooks hooks;
    hooks.firstLaunchSettings = [this] { prefs.firstLaunchSettings(); };
    hooks.startIdleCountdown = [this] { notifications.startIdleCountdown(); };
    hooks.showFAQPage = [this] { links.openLink(InformationWindows::kFAQPage); };
    hooks.activateApplication = [this] { desktop.bringApplicationForward(); };
    return hooks;
  }

  // The window gets functions instead of values because the controller doesn't exist yet when this
  // is called. They also let it ask for the current addresses and hosts.
  TroubleshootingWindow::Sources troubleshootingSources() {
    TroubleshootingWindow::Sources sources;
    sources.ownAddresses = [this] { return addressesOf(controller->getIPAddresses()); };
    sources.discoveredHostsText = [this] {
      return controller->bonjourBrowser().discoveredHostsText();
    };
    sources.discoveredFlickletHostsText = [this] {
      return controller->bonjourBrowser().discoveredFlickletHostsText();
    };
    sources.rescanRendezvous = [this] { controller->rescanRendezvous(); };
    sources.rescanDiscoveredHosts = [this] { controller->rescanDiscoveredHosts(); };
    return sources;
  }

  InformationWindows::Hooks informationHooks() {
    InformationWindows::Hooks hooks;
    hooks.statusItemCollapsed = [this] { return desktop.statusItem().isCollapsed(); };
    hooks.setStatusItemCollapsed = [this](bool collapsed) {
      desktop.statusItem().setCollapsed(collapsed);
    };
    hooks.turnOff = [this] { controller->stopService(); };
    hooks.showTroubleshootingWindow = [this] { troubleshooting.showTroubleshootingWindow(); };
    return hooks;
  }

  // The preferences reach the controller, made after them, through it.
  PrefsController::Hooks prefsHooks() {
    PrefsController::Hooks hooks;
    hooks.refreshTransferSounds = [this] { controller->refreshTransferSounds(); };
    hooks.setupService = [this] { controller->setupService(); };
    hooks.setupBrowser = [this] { controller->setupBrowser(); };
    hooks.sortDestinations = [this] { controller->sortDestinations(); };
    hooks.changeWindowLevel = [this] { desktop.changeWindowLevel(); };
    // A new port takes a new listener; the service is published again with
    // what was saved.
    hooks.identityChanged = [this](const QStringList& keys) {
      // With the port among the changed keys, the old listener stops before the new one starts,
      // and setupService() follows both; with other keys only setupService() runs.
      if (keys.contains(settingkeys::customPort)) {
        controller->stopListeningForIncomingConnections();
        controller->listenForIncomingConnections();
      }
      controller->setupService();
    };
    hooks.bringAppToForegroundOnFirstRun = [this] {
      controller->startupSequence().checkToSeeIfFirstRunAndWeNeedToBringAppToForeground();
    };
    hooks.resizeFonts = [this](bool larger) { desktop.dataWindow().setLargerFont(larger); };
    hooks.setupICloudFromPrefs = [this](bool on) { cloud.setupICloudFromPrefs(on); };
    hooks.openICloudFolder = [this] { cloud.openICloudFolder(); };
    return hooks;
  }

  CloudFolder::Hooks cloudHooks() {
    CloudFolder::Hooks hooks;
    hooks.addICloudDestination = [this] { controller->addICloudDestination(); };
    hooks.setICloudGo = [this](bool go) { controller->ui.iCloudGo = go; };
    return hooks;
  }

  // This body runs while all members still exist, so the shared pointers are cleared before their
  // targets go. Left set, they would point at destroyed members.
  ~Impl() {
    // The welcome window goes before the interface that calls it.
    desktopActions.setWelcomeWindow(nullptr);
    MdnsHostResolver::install(nullptr);
    ClipboardSyncManager::install(nullptr);
    TunnelClient::setShared(nullptr);
    BrowserDropServer::setShared(nullptr);
  }
  // The stored lambdas capture this and members hold references to each other, so a copy would
  // point back into the original.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

Composition::Composition() : d(std::make_unique<Impl>()) {}

// Defaulted here because deleting Impl through d needs its full definition.
Composition::~Composition() = default;

// Usable as soon as the constructor returns, before start(); runEventLoop() connects the
// single-instance signals to it in between.
dealWithTheData& Composition::controller() {
  return *d->controller;
}

// The order matters: hooks and signal connections first, then the interface, launch(), the
// restoring of the cloud row and links, and the watchers last. Watchers started earlier could
// bring a network or wake event to a controller that hasn't launched.
void Composition::start() {
  StartupOptions options;
  // The reset prompt: Ctrl+Alt held at launch where the display tells, or
  // the --reset-prefs argument.
  const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
  // Either the argument or the keys will do, but both keys must be down: Ctrl alone gives false.
  options.resetPrefsRequested =
      QCoreApplication::arguments().contains(QStringLiteral("--reset-prefs")) ||
      ((held & Qt::ControlModifier) && (held & Qt::AltModifier));
  dealWithTheData* controller = d->controller;
  StartupHooks hooks;
  // Only stored here, for the startup sequence to run. The broadcast callback is set before
  // start(), so that a clipboard change noticed at once has somewhere to go.
  hooks.startClipboardSync = [this, controller] {
    d->clipboardSync.setOnBroadcast(
        [controller] { controller->broadcastClipboardToSyncedHosts(); });
    d->clipboardSync.start();
  };
  controller->startupSequence().setHooks(std::move(hooks));

  // Network changes, sleep and wake, and fast user switching.
  QObject::connect(
      &d->netlink, &NetlinkWatcher::ipv4StateChanged, controller,
      [controller](const QString& /*settingkeys::versionNumber*/, const QVariantMap& info) {
        controller->newNetworkDiscovered(info);
      });
  QObject::connect(&d->netlink, &NetlinkWatcher::networkConfigurationChanged, controller,
                   [controller](const QString& name) { controller->networkChangeCallback(name); });
  QObject::connect(&d->logind, &LogindWatcher::didWake, controller,
                   [controller] { controller->machineJustAwokeFromSleep(); });
  QObject::connect(&d->logind, &LogindWatcher::sessionActiveChanged, controller,
                   [controller](bool active) { controller->switchHandler(active); });

  d->prefs.awakeFromNib();
  if (d->settings.value(settingkeys::largerFont)) {
    d->desktop.dataWindow().setLargerFont(true);
  }
  d->desktop.start();
  controller->startupSequence().launch(options);
  // The cloud folder's row comes back when the setting is on.
  d->cloud.restoreOnLaunch();
  // Links restored from the last run keep working.
  d->tunnelClient.restoreOnLaunch();
  d->netlink.start();
  d->logind.start();
  qCInfo(lcApp, "Flicklet %.2f started (pid %lld), settings in %s", kFlickletVersion,
         static_cast<long long>(QCoreApplication::applicationPid()),
         qPrintable(d->settings.filePath()));
}

// Has to run while Impl is still alive, because the controller holds on to services that live
// there; runEventLoop() calls it after exec() returns and before it resets the composition.
void Composition::terminate() {
  d->controller->applicationWillTerminate();
}

}  // namespace flicklet
