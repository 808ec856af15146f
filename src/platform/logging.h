#pragma once

#include <QLoggingCategory>
#include <QString>

// One category per module; the message text is the program's own log line.
// Info and above are on by default; QT_LOGGING_RULES changes that as usual
// (e.g. "flicklet.socket.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcSocket)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
Q_DECLARE_LOGGING_CATEGORY(lcProtocol)
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)
Q_DECLARE_LOGGING_CATEGORY(lcPanels)
Q_DECLARE_LOGGING_CATEGORY(lcBrowserShare)
Q_DECLARE_LOGGING_CATEGORY(lcSecureCopy)

namespace flicklet {

// Sends every log message to stderr as one line:
//   "2026-12-18 18:30:00.123 flicklet[4242] <message>"
// with one write(2) per line, so lines of several threads never interleave.
// Messages of a category other than "flicklet.*" (and Qt's "default") keep
// their category name: "... flicklet[4242] qt.network: <message>".
void installLogMessageHandler();

// Formats one line as the handler writes it (without the trailing newline).
QString formatLogLine(QtMsgType type, const char* category, const QString& message);

// The calling thread's stack, one frame a line, innermost first (without
// this function's own frame); names demangled where the binary exports them.
QString callStackSymbols();

}  // namespace flicklet
