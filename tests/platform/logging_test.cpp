/*
 * Tests the log line format, the category defaults, the message handler and the call stack text.
 * The handler is exercised end to end: standard error is pointed at a temporary file, several
 * threads log at once, and the file is read back line by line. Filter rules, handler and standard
 * error belong to the whole process, so the tests put the rules and the descriptor back, while the
 * handler stays installed for whatever runs later.
 */
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/logging.h"

namespace flicklet::test {

// Has external linkage and is not inlined, so it shows by name in a stack.
__attribute__((noinline)) QString flickletStackMarkerFrame() {
  QString stack = callStackSymbols();
  asm volatile("" ::: "memory");  // keeps this frame from becoming a tail call
  return stack;
}

}  // namespace flicklet::test

namespace flicklet {
namespace {

// Anchored at the start only; callers append the expected text and the closing "$". The process id
// is filled in, so a line carrying another id does not match.
QString linePrefixPattern() {
  return QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} flicklet\[%1\] )")
      .arg(::getpid());
}

TEST(Logging, FormatsOneLineWithTimeAndProcess) {
  struct Case {
    const char* category;
    const char* expectedTail;
  };
  // The program's own categories, "default" and a null category leave no trace in the line;
  // another one, such as qt.network.ssl, is put before the message.
  const Case cases[] = {
      {"flicklet.engine", "File sent successfully."},
      {"flicklet.socket", "File sent successfully."},
      {"default", "File sent successfully."},
      {nullptr, "File sent successfully."},
      {"qt.network.ssl", "qt.network.ssl: File sent successfully."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category ? c.category : "(null)");
    const QString line =
        formatLogLine(QtInfoMsg, c.category, QStringLiteral("File sent successfully."));
    const QRegularExpression re(linePrefixPattern() +
                                QRegularExpression::escape(QString::fromLatin1(c.expectedTail)) +
                                QStringLiteral("$"));
    EXPECT_TRUE(re.match(line).hasMatch()) << line.toStdString();
  }
}

TEST(Logging, CategoriesLogInfoByDefaultAndFollowRules) {
  const QLoggingCategory* categories[] = {
      &lcApp(),      &lcPlatform(), &lcSocket(), &lcSettings(),     &lcEngine(),
      &lcProtocol(), &lcDesktop(),  &lcPanels(), &lcBrowserShare(), &lcSecureCopy()};
  QStringList names;
  for (const QLoggingCategory* c : categories) {
    SCOPED_TRACE(c->categoryName());
    names.append(QString::fromLatin1(c->categoryName()));
    EXPECT_TRUE(c->isInfoEnabled());
    EXPECT_TRUE(c->isWarningEnabled());
    EXPECT_FALSE(c->isDebugEnabled());
  }
  // The set drops duplicates, so equal sizes mean that no two categories share a name.
  EXPECT_EQ(names.size(), QSet<QString>(names.cbegin(), names.cend()).size())
      << "category names must differ";
  EXPECT_EQ(names.filter(QRegularExpression(QStringLiteral("^flicklet\\.[a-z]+$"))).size(),
            names.size());

  // The same rules QT_LOGGING_RULES sets.
  QLoggingCategory::setFilterRules(
      QStringLiteral("flicklet.socket.debug=true\nflicklet.app.info=false"));
  EXPECT_TRUE(lcSocket().isDebugEnabled());
  EXPECT_FALSE(lcApp().isInfoEnabled());
  // Empty rules bring the defaults back; otherwise the changed ones would carry over into later
  // tests.
  QLoggingCategory::setFilterRules(QString());
  EXPECT_FALSE(lcSocket().isDebugEnabled());
  EXPECT_TRUE(lcApp().isInfoEnabled());
}

TEST(Logging, HandlerWritesWholeLinesFromManyThreads) {
  QTemporaryFile capture;
  ASSERT_TRUE(capture.open());
  // Keeps the real standard error so it can be put back. No ASSERT may stand between the
  // redirection and the restoring dup2, as its early return would leave the process writing to the
  // file.
  const int savedStderr = ::dup(STDERR_FILENO);
  ASSERT_GE(savedStderr, 0);
  ASSERT_GE(::dup2(capture.handle(), STDERR_FILENO), 0);

  installLogMessageHandler();
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  const QString payload(300, u'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < kLines; ++i) {
        qCInfo(lcEngine).noquote()
            << QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(payload);
      }
    });
  }
  // Joined before the warning is logged, which makes the warning the last line of the file.
  for (auto& thread : threads) {
    thread.join();
  }
  qCWarning(lcEngine).noquote() << QStringLiteral("Uncaught exception: boom");
  ::dup2(savedStderr, STDERR_FILENO);
  ::close(savedStderr);

  // Opened anew to read from the start: the descriptor in capture shares its offset with the
  // redirected standard error, which has moved to the end.
  QFile file(capture.fileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines =
      QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // 4 * 200 thread lines plus the warning make 801. Lines torn or run together would change this
  // count or fail the pattern below, which accepts the threads in any order.
  ASSERT_EQ(lines.size(), kThreads * kLines + 1);
  const QRegularExpression re(linePrefixPattern() + QStringLiteral("thread \\d line \\d+ p{300}$"));
  int whole = 0;
  for (int i = 0; i < kThreads * kLines; ++i) {
    whole += re.match(lines[i]).hasMatch() ? 1 : 0;
  }
  EXPECT_EQ(whole, kThreads * kLines);
  EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] Uncaught exception: boom")));
}

TEST(Logging, CallStackSymbolsNamesTheCallers) {
  const QString stack = test::flickletStackMarkerFrame();
  const QStringList frames = stack.split(QLatin1Char('\n'));
  EXPECT_GE(frames.size(), 3);
  // The first frame is the function that asked for the stack, since callStackSymbols leaves itself
  // out.
  EXPECT_TRUE(frames.first().contains(QStringLiteral("flickletStackMarkerFrame")))
      << stack.toStdString();
  EXPECT_FALSE(stack.contains(QStringLiteral("callStackSymbols")));
}

}  // namespace
}  // namespace flicklet
