#pragma once

#include <QApplication>

namespace flicklet {

// The application object. An exception that escapes an event handler is
// logged with a stack trace and ends the process with result -1, since Qt's
// event loop cannot be unwound safely.
class FlickletApplication final : public QApplication {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(FlickletApplication)

 public:
  FlickletApplication(int& argc, char** argv);
  ~FlickletApplication() override;

  bool notify(QObject* receiver, QEvent* event) override;
};

// Writes the two log lines for an exception that reached the top.
void logUncaughtException(const char* description);

}  // namespace flicklet
