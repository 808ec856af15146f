#include "app/composition.h"

#include "app/testseam.h"

#include <QCoreApplication>
#include <QString>

#include "browsershare/browserdropserver.h"
#include "browsershare/ui/browsershare.h"
#include "engine/dealwiththedata.h"
#include "engine/desktopport.h"
#include "platform/canberrasoundplayer.h"
#include "platform/clock.h"
#include "platform/dbususernotifier.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/temporarydirectory.h"
#include "platform/widgets/widgetalertpresenter.h"
#include "securecopy/desktopportdisplay.h"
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

}  // namespace

struct Composition::Impl {
  Settings settings{Settings::defaultFilePath()};
  SystemClock clock;
  WidgetAlertPresenter alerts;
  DBusUserNotifier notifier;
  CanberraSoundPlayer sounds{QStringLiteral(":/sounds")};
  // The classic interface takes this place once it is wired; until then the
  // engine's interface calls do nothing.
  DesktopPort desktop;

  SecretServiceKeychain keychain;
  PasswordPanelWindow passwordPanel;
  DesktopPortDisplay secureCopyDisplay{desktop};
  SCPController secureCopy{settings, alerts, keychain, passwordPanel, secureCopyDisplay};
  SSHTunnelWindow tunnelWindow;
  SSHTunnel tunnel{settings, alerts, keychain, tunnelWindow};

  BrowserDropServer linkServer{linkServerOptions(clock)};
  BrowserShare browserShare{linkServer, alerts, clock};

  dealWithTheData* controller = nullptr;
  std::unique_ptr<TestSeam> testSeam;

  Impl() {
    settings.registerDefaults(Settings::startupDefaults());
    BrowserDropServer::setShared(&linkServer);

    ControllerServices services;
    services.settings = &settings;
    services.clock = &clock;
    services.alerts = &alerts;
    services.notifier = &notifier;
    services.sounds = &sounds;
    services.desktop = &desktop;
    services.secureCopy = &secureCopy;
    services.browserShare = &browserShare;
    controller = dealWithTheData::init(services);
    secureCopy.setHost(controller);

    notifier.setClickHandler([this](const QVariantMap& userInfo) {
      if (userInfo.value(QStringLiteral("reveal")).toBool()) {
        controller->findFileInFinder();
      }
    });

    if (TestSeam::isEnabled()) {
      testSeam = std::make_unique<TestSeam>(*controller, browserShare);
      testSeam->registerOnSessionBus();
    }
  }

  ~Impl() { BrowserDropServer::setShared(nullptr); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

Composition::Composition() : d(std::make_unique<Impl>()) {}

Composition::~Composition() = default;

dealWithTheData& Composition::controller() {
  return *d->controller;
}

void Composition::start() {
  d->controller->loadStoredManualDestinations();
  d->controller->listenForIncomingConnections();
  qCInfo(lcApp, "Flicklet %.2f started (pid %lld), settings in %s", kFlickletVersion,
         static_cast<long long>(QCoreApplication::applicationPid()),
         qPrintable(d->settings.filePath()));
}

void Composition::terminate() {
  qCInfo(lcApp, "app will terminate");
  d->controller->abandonIncomingTransferForQuit();
}

}  // namespace flicklet
