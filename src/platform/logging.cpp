/*
 * Formats log messages into single lines for stderr and renders the calling thread's stack as
 * text. Once installLogMessageHandler has run, Qt passes messages to handleMessage, which builds
 * the line with formatLogLine and writes it with writeAll. callStackSymbols works apart from that
 * path: it returns its text to the caller and logs nothing.
 */
#include "platform/logging.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcApp, "flicklet.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "flicklet.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSocket, "flicklet.socket", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "flicklet.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcEngine, "flicklet.engine", QtInfoMsg)
Q_LOGGING_CATEGORY(lcProtocol, "flicklet.protocol", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDesktop, "flicklet.desktop", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPanels, "flicklet.panels", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBrowserShare, "flicklet.browsershare", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSecureCopy, "flicklet.securecopy", QtInfoMsg)

namespace flicklet {

namespace {

constexpr int kMaxStackFrames = 128;
constexpr int kMaxOwnFrames = 4;

void writeAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are tried again.
      if (errno == EINTR) {
        continue;
      }
      return;  // nowhere left to report it
    }
    // A write may take only part of the bytes; the next one goes on from where it stopped.
    p += n;
    left -= n;
  }
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  QByteArray line = formatLogLine(type, context.category, message).toUtf8();
  line.append('\n');
  writeAll(STDERR_FILENO, line);
}

// "binary(_ZN3foo3barEv+0x1c) [0x...]" -> "binary(foo::bar()+0x1c) [0x...]"
QString demangledFrame(const char* symbol) {
  const QByteArray text(symbol);
  const qsizetype open = text.indexOf('(');
  const qsizetype plus = text.indexOf('+', open + 1);
  const qsizetype close = text.indexOf(')', open + 1);
  // A frame without a symbol name, such as "binary(+0x1c)", has the plus right after the
  // parenthesis and is kept as it is.
  if (open < 0 || plus < 0 || close < 0 || plus > close || plus == open + 1) {
    return QString::fromLocal8Bit(text);
  }
  // In the example above, open is 6 and plus is 20, so this takes the 13 characters from 7 on.
  const QByteArray mangled = text.mid(open + 1, plus - open - 1);
  int status = 0;
  char* name = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
  // A plain C name such as "main" does not demangle, and its frame stays as it was.
  if (status != 0 || name == nullptr) {
    std::free(name);
    return QString::fromLocal8Bit(text);
  }
  QByteArray out = text.left(open + 1);
  out.append(name);
  out.append(text.mid(plus));
  std::free(name);
  return QString::fromLocal8Bit(out);
}

}  // namespace

void installLogMessageHandler() {
  qInstallMessageHandler(handleMessage);
}

QString formatLogLine(QtMsgType /*type*/, const char* category, const QString& message) {
  const qint64 pid = qint64(::getpid());
  QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  line += QStringLiteral(" flicklet[%1] ").arg(pid);
  // The 9 is the length of "flicklet."; the null test must come first, as strncmp needs a real
  // string.
  if (category != nullptr && std::strncmp(category, "flicklet.", 9) != 0 &&
      std::strcmp(category, "default") != 0 && category[0] != '\0') {
    line += QString::fromUtf8(category);
    line += QStringLiteral(": ");
  }
  line += message;
  return line;
}

QString callStackSymbols() {
  void* frames[kMaxStackFrames];
  const int count = ::backtrace(frames, kMaxStackFrames);
  char** symbols = ::backtrace_symbols(frames, count);
  if (symbols == nullptr) {
    return {};
  }
  // Leave out this function's frame (and a sanitizer's frame above it).
  int first = 1;
  // Frame 0 is skipped even when the binary exports no name for this function. With a sanitizer's
  // frame at 0 and this function at 1, first becomes 2. The search ends after kMaxOwnFrames so
  // that it stays near the top of the stack.
  for (int i = 0; i < count && i < kMaxOwnFrames; ++i) {
    if (std::strstr(symbols[i], "callStackSymbols") != nullptr) {
      first = i + 1;
      break;
    }
  }
  QStringList lines;
  for (int i = first; i < count; ++i) {
    lines.append(demangledFrame(symbols[i]));
  }
  // backtrace_symbols returns one block that holds the pointers and the texts, so one free
  // releases both; the lines above are copies.
  std::free(symbols);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace flicklet
