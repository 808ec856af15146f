/*
 * Wraps Qt's event delivery in one catch for standard exceptions. The log lines must come first,
 * because _exit then ends the process without running destructors or exit handlers; a parent
 * process sees status 255.
 */
#include "app/flickletapplication.h"

#include <exception>

#include <unistd.h>

#include "platform/logging.h"

namespace flicklet {

FlickletApplication::FlickletApplication(int& argc, char** argv) : QApplication(argc, argv) {}

FlickletApplication::~FlickletApplication() = default;

bool FlickletApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    logUncaughtException(e.what());
    ::_exit(-1);
  }
}

void logUncaughtException(const char* description) {
  qCCritical(lcApp, "Uncaught exception: %s", description);
  qCCritical(lcApp).noquote() << QStringLiteral("Stack trace: %1").arg(callStackSymbols());
}

}  // namespace flicklet
