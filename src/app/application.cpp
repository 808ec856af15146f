#include "app/application.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <exception>
#include <memory>

#include "app/flickletapplication.h"
#include "engine/dealwiththedata.h"
#include "platform/canberrasoundplayer.h"
#include "platform/clock.h"
#include "platform/dbususernotifier.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/unixsignalwatcher.h"
#include "platform/widgets/widgetalertpresenter.h"

namespace flicklet {
namespace {

// The process-wide objects, made once here and handed to the controller.
struct Composition {
  Settings settings{Settings::defaultFilePath()};
  SystemClock clock;
  WidgetAlertPresenter alerts;
  DBusUserNotifier notifier;
  CanberraSoundPlayer sounds{QStringLiteral(":/sounds")};
};

int runEventLoop(int argc, char** argv) {
  FlickletApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Flicklet"));
  QApplication::setApplicationVersion(QStringLiteral("6.41"));
  QApplication::setOrganizationName(QStringLiteral("Flicklet"));
  QApplication::setQuitOnLastWindowClosed(false);

  UnixSignalWatcher quitSignals({SIGTERM, SIGINT, SIGHUP});
  QObject::connect(&quitSignals, &UnixSignalWatcher::signalReceived, &app, [](int signalNumber) {
    qCInfo(lcApp, "quit on signal %d", signalNumber);
    QCoreApplication::quit();
  });

  auto composition = std::make_unique<Composition>();
  composition->settings.registerDefaults(Settings::startupDefaults());

  ControllerServices services;
  services.settings = &composition->settings;
  services.clock = &composition->clock;
  services.alerts = &composition->alerts;
  services.notifier = &composition->notifier;
  services.sounds = &composition->sounds;
  dealWithTheData* controller = dealWithTheData::init(services);
  qCInfo(lcApp, "Flicklet %.2f started (pid %lld), settings in %s", kFlickletVersion,
         static_cast<long long>(QCoreApplication::applicationPid()),
         qPrintable(composition->settings.filePath()));
  Q_UNUSED(controller);

  const int result = QApplication::exec();
  qCInfo(lcApp, "app will terminate");
  return result;
}

}  // namespace

int runApplication(int argc, char** argv) {
  installLogMessageHandler();
  try {
    return runEventLoop(argc, argv);
  } catch (const std::exception& e) {
    logUncaughtException(e.what());
    return -1;
  }
}

}  // namespace flicklet
