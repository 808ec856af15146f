#include "app/application.h"

#include <csignal>
#include <exception>
#include <memory>

#include "app/composition.h"
#include "app/flickletapplication.h"
#include "platform/logging.h"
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
  UnixSignalWatcher quitSignals({SIGTERM, SIGINT, SIGHUP});
  QObject::connect(&quitSignals, &UnixSignalWatcher::signalReceived, &app, [](int signalNumber) {
    qCInfo(lcApp, "quit on signal %d", signalNumber);
    QCoreApplication::quit();
  });

  auto composition = std::make_unique<Composition>();
  composition->start();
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
