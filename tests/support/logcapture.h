/*
 * Swaps in a Qt message handler that appends each message's type and text to one static list
 * behind a mutex. The list is static because the handler is a plain function without an object, so
 * it outlives a capture and is emptied when the next one starts.
 */
#pragma once

#include <QMessageLogContext>
#include <QMutex>
#include <QStringList>

#include <utility>

namespace flicklet::test {

// Collects the log messages of its lifetime (all threads), with their types;
// the previous handler comes back when it goes. One at a time.
class LogCapture final {
 public:
  LogCapture() {
    clear();
    m_previous = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() { qInstallMessageHandler(m_previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static QStringList messages(QtMsgType atLeast = QtDebugMsg) {
    const QMutexLocker lock(&mutex());
    QStringList out;
    for (const auto& [type, text] : std::as_const(entries())) {
      if (severity(type) >= severity(atLeast)) {
        out << text;
      }
    }
    return out;
  }
  static void clear() {
    const QMutexLocker lock(&mutex());
    entries().clear();
  }

 private:
  // Qt's own enum values do not rise with severity (QtInfoMsg comes after QtFatalMsg), so they are
  // ranked here before comparing.
  static int severity(QtMsgType type) {
    switch (type) {
      case QtDebugMsg:
        return 0;
      case QtInfoMsg:
        return 1;
      case QtWarningMsg:
        return 2;
      case QtCriticalMsg:
        return 3;
      case QtFatalMsg:
        return 4;
    }
    return 0;
  }
  // Nothing is passed on to the previous handler.
  static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
    const QMutexLocker lock(&mutex());
    entries().append({type, text});
  }
  static QMutex& mutex() {
    static QMutex m;
    return m;
  }
  static QList<std::pair<QtMsgType, QString>>& entries() {
    static QList<std::pair<QtMsgType, QString>> e;
    return e;
  }

  QtMessageHandler m_previous = nullptr;
};

}  // namespace flicklet::test
