#include "app/application.h"

#include <csignal>
#include <exception>
#include <memory>

#include "app/composition.h"
#include "app/flickletapplication.h"
#include "engine/dealwiththedata.h"
#include "engine/handedinpaths.h"
#include "platform/logging.h"
#include "platform/singleinstance.h"
#include "platform/unixsignalwatcher.h"

namespace flicklet {
namespace {

int runEventLoop(int argc, char** argv) {
  FlickletApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Flicklet"));
  QApplication::setApplicationVersion(QStringLiteral("6.41"));
  QApplication::setOrganizationName(QStringLiteral("Flicklet"));
  QApplication::setDesktopFileName(QStringLiteral("flicklet"));
  QApplication::setQuitOnLastWindowClosed(false);

  // Quitting by signal (logout sends SIGTERM) runs the same orderly road as
  // quitting from the menu.
  // One Flicklet per session: a second one hands its paths to the first.
  const HandedInPaths::CommandLine commandLine =
      HandedInPaths::parseCommandLine(QCoreApplication::arguments());
  SingleInstance instance;
  if (!instance.becomePrimary()) {
    bool handedOver = true;
    if (commandLine.kind == HandedInPaths::CommandLine::Kind::Send) {
      handedOver = instance.handOffSend(commandLine.paths);
    } else if (commandLine.kind == HandedInPaths::CommandLine::Kind::Open) {
      handedOver = instance.handOffOpen(commandLine.paths);
    }
    qCInfo(lcApp, "Flicklet is already running%s", handedOver ? "" : "; the hand-over failed");
    return handedOver ? 0 : 1;
  }

  UnixSignalWatcher quitSignals({SIGTERM, SIGINT, SIGHUP});
  QObject::connect(&quitSignals, &UnixSignalWatcher::signalReceived, &app, [](int signalNumber) {
    qCInfo(lcApp, "quit on signal %d", signalNumber);
    QCoreApplication::quit();
  });

  auto composition = std::make_unique<Composition>();
  dealWithTheData* controller = &composition->controller();
  QObject::connect(
      &instance, &SingleInstance::sendFilesRequested, controller,
      [controller](const QStringList& paths) { controller->sendFileViaService(paths); });
  QObject::connect(&instance, &SingleInstance::openFilesRequested, controller,
                   [controller](const QStringList& paths) {
                     if (!paths.isEmpty()) {
                       controller->applicationOpenFile(paths.first());
                     }
                   });
  QObject::connect(&instance, &SingleInstance::chosenPathSet, controller,
                   [controller](const QString& text) { controller->setChosenPath(text); });
  composition->start();
  // This instance's own command line takes the same roads as a hand-over.
  if (commandLine.kind == HandedInPaths::CommandLine::Kind::Send) {
    controller->sendFileViaService(commandLine.paths);
  } else if (commandLine.kind == HandedInPaths::CommandLine::Kind::Open &&
             !commandLine.paths.isEmpty()) {
    controller->applicationOpenFile(commandLine.paths.first());
  }
  const int result = QApplication::exec();
  composition->terminate();
  // The controller lives until the process ends; the objects it calls go
  // here, after the event loop, when nothing calls it any more.
  composition.reset();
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
