#include "app/composition.h"

#include "app/testseam.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QString>

#include "browsershare/browserdropserver.h"
#include "browsershare/encrypteddrop.h"
#include "browsershare/tunnelclient.h"
#include "browsershare/tunneldropregistry.h"
#include "browsershare/ui/browsershare.h"
#include "browsershare/usagereport.h"
#include "desktop/classicinterface.h"
#include "desktop/desktopactions.h"
#include "desktop/incomingmessagepanel.h"
#include "engine/dealwiththedata.h"
#include "engine/discovery/destinationlist.h"
#include "engine/messages/clipboardsyncmanager.h"
#include "engine/ports/transferstatus.h"
#include "engine/startupsequence.h"
#include "panels/dropshelf.h"
#include "platform/avahimdnsservice.h"
#include "platform/canberrasoundplayer.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/dbususernotifier.h"
#include "platform/logging.h"
#include "platform/logindwatcher.h"
#include "platform/mdnshostresolver.h"
#include "platform/netlinkwatcher.h"
#include "platform/settings.h"
#include "platform/temporarydirectory.h"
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

// The version step of the preferences' load: every launch stores the running
// version in "versionNumber" (the send progress poll reads it), and an older
// stored one is logged. (The rest of the new-version step belongs to the
// preferences window.)
void storeRunningVersion(Settings& settings) {
  const float stored = float(settings.value(settingkeys::versionNumber));
  if (stored != 0.0F && stored < float(kFlickletVersion)) {
    qCInfo(lcApp, "new Flicklet version detected");
  }
  settings.set(settingkeys::versionNumber, kFlickletVersion);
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
    if (QFileInfo(target).size() != source.size()) {
      QFile::remove(target);
      QFile::copy(source.filePath(), target);
    }
  }
  return folder;
}

}  // namespace

struct Composition::Impl {
  Settings settings{Settings::defaultFilePath()};
  SystemClock clock;
  WidgetAlertPresenter alerts;
  DBusUserNotifier notifier;
  CanberraSoundPlayer sounds{soundFolder()};
  ControllerDesktopActions desktopActions;
  // The engine publishes the transfer's status here; the interface follows it.
  TransferStatusModel transferStatus;
  ClassicInterface desktop{desktopActions, transferStatus, settings, clock, alerts};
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
  TunnelClient tunnelClient{TunnelClient::Options{
      &settings, &clock, &tunnelTokens,
      [this](const QString& path) { return linkServer.handleTunnelRequest(path); },
      [this] { return tunnelDrops.loadTunnelDrops(); }}};
  QNetworkAccessManager network;
  UsageReport usage{settings, network};
  BrowserShare browserShare{linkServer, alerts, clock};

  Clipboard clipboard;
  ClipboardSyncManager clipboardSync{clipboard, settings, clock};
  NetlinkWatcher netlink;
  LogindWatcher logind;

  AvahiMdnsService mdns;
  // Sockets resolve ".local" names through the daemon, not the system resolver.
  MdnsHostResolver hostResolver{mdns};
  dealWithTheData* controller = nullptr;
  std::unique_ptr<TestSeam> testSeam;

  Impl() {
    settings.registerDefaults(Settings::startupDefaults());
    BrowserDropServer::setShared(&linkServer);
    TunnelClient::setShared(&tunnelClient);
    browserShare.setGlobalServices({&tunnelDrops, &tunnelClient, &usage, tunnelFolder});

    ControllerServices services;
    services.settings = &settings;
    services.clock = &clock;
    services.alerts = &alerts;
    services.notifier = &notifier;
    services.sounds = &sounds;
    services.desktop = desktop.views();
    services.secureCopy = &secureCopy;
    services.browserShare = &browserShare;
    services.dropShelf = &dropShelf;
    desktop.setDropShelf(&dropShelf);
    controller = dealWithTheData::init(services);
    ClipboardSyncManager::install(&clipboardSync);
    desktopActions.setController(controller);
    desktopActions.setSSHTunnelOpener([this] { tunnel.displayWindow(); });
    controller->setMdnsService(&mdns);
    MdnsHostResolver::install(&hostResolver);
    controller->destinationList().setKeychain(&keychain);
    secureCopy.setHost(controller);

    notifier.setClickHandler([this](const QVariantMap& userInfo) {
      if (userInfo.value(QStringLiteral("reveal")).toBool()) {
        controller->findFileInFinder();
      }
    });

    IncomingMessagePanel& panel = desktop.incomingMessagePanel();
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

    if (TestSeam::isEnabled()) {
      testSeam = std::make_unique<TestSeam>(*controller, browserShare, clipboard);
      testSeam->registerOnSessionBus();
    }
  }

  ~Impl() {
    MdnsHostResolver::install(nullptr);
    ClipboardSyncManager::install(nullptr);
    TunnelClient::setShared(nullptr);
    BrowserDropServer::setShared(nullptr);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

Composition::Composition() : d(std::make_unique<Impl>()) {}

Composition::~Composition() = default;

dealWithTheData& Composition::controller() {
  return *d->controller;
}

void Composition::start() {
  StartupOptions options;
  // The reset prompt: Ctrl+Alt held at launch where the display tells, or
  // the --reset-prefs argument.
  const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
  options.resetPrefsRequested =
      QCoreApplication::arguments().contains(QStringLiteral("--reset-prefs")) ||
      ((held & Qt::ControlModifier) && (held & Qt::AltModifier));
  dealWithTheData* controller = d->controller;
  StartupHooks hooks;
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

  storeRunningVersion(d->settings);
  d->desktop.start();
  controller->startupSequence().launch(options);
  // Links restored from the last run keep working.
  d->tunnelClient.restoreOnLaunch();
  d->netlink.start();
  d->logind.start();
  qCInfo(lcApp, "Flicklet %.2f started (pid %lld), settings in %s", kFlickletVersion,
         static_cast<long long>(QCoreApplication::applicationPid()),
         qPrintable(d->settings.filePath()));
}

void Composition::terminate() {
  d->controller->applicationWillTerminate();
}

}  // namespace flicklet
