/*
 * Runs small system tools through CommandRunner and checks the result handed to the callback: the
 * merged output, whether the tool started, and whether the time or output limit cut it short.
 * runCommand returns at once and the result comes later through the event loop, so each test waits
 * or spins before it looks. The last tests cover the caller staying responsive, the limits, and a
 * runner or receiver destroyed while a result is outstanding.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "eventloop.h"
#include "platform/commandrunner.h"

namespace flicklet {
namespace {

using namespace std::chrono_literals;

// Turns the callback into a return value by waiting up to 20 seconds. An empty optional means that
// no result came, so callers assert on it before reading it. The runner doubles as the receiver
// object of the callback.
std::optional<CommandResult> runAndWait(CommandRunner& runner, const QString& path,
                                        const QStringList& arguments,
                                        CommandRunner::Limits limits = {}) {
  std::optional<CommandResult> result;
  QThread* deliveredOn = nullptr;
  runner.runCommand(
      path, arguments, &runner,
      [&](const CommandResult& r) {
        result = r;
        deliveredOn = QThread::currentThread();
      },
      limits);
  test::waitUntil([&result] { return result.has_value(); }, 20000);
  // Whatever thread does the work, the callback must run on the application's thread. With no
  // result there is no thread to compare, and the caller's own assertion reports that.
  EXPECT_TRUE(!result || deliveredOn == QCoreApplication::instance()->thread());
  return result;
}

TEST(CommandRunner, MergesBothStreamsAsUtf8AndPassesArgumentsAsTheyAre) {
  CommandRunner runner;
  // In the third case "sh" becomes $0 and the three arguments after it form "$@"; printf repeats
  // its format for each, giving "a b|;echo injected|$(id)|". Had a shell parsed the arguments
  // again, the semicolon or $(id) would have been acted on. The last case shows that a non-zero
  // exit still counts as started.
  const struct {
    QStringList arguments;
    QString output;
  } cases[] = {
      {{QStringLiteral("-c"), QStringLiteral("printf 'Grüße/\\n'; printf 'ß €\\n' >&2")},
       QStringLiteral("Grüße/\nß €\n")},
      {{QStringLiteral("-c"), QStringLiteral("printf 'only the error stream' >&2")},
       QStringLiteral("only the error stream")},
      {{QStringLiteral("-c"), QStringLiteral("printf '%s|' \"$@\""), QStringLiteral("sh"),
        QStringLiteral("a b"), QStringLiteral(";echo injected"), QStringLiteral("$(id)")},
       QStringLiteral("a b|;echo injected|$(id)|")},
      {{QStringLiteral("-c"), QStringLiteral("exit 3")}, QString()},
  };
  for (const auto& c : cases) {
    const auto result = runAndWait(runner, QStringLiteral("/bin/sh"), c.arguments);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->started);
    EXPECT_FALSE(result->timedOut || result->truncated);
    EXPECT_EQ(result->output, c.output) << c.arguments.join(u' ').toStdString();
  }
  // A tool that cannot be started still produces a result; otherwise a caller would wait for ever.
  const auto missing = runAndWait(runner, QStringLiteral("/nonexistent/tool"), {});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->started);
  EXPECT_TRUE(missing->output.isEmpty());
}

// The tool waits for a file that only the caller's event loop makes: a
// runner that blocked its caller would run into the time limit.
TEST(CommandRunner, TheCallerKeepsRunningWhileTheToolDoes) {
  QTemporaryDir dir;
  const QString flag = dir.filePath(QStringLiteral("flag"));
  CommandRunner runner;
  std::optional<CommandResult> result;
  // The receiver is null here, and the result is still expected. The runner's limit of 10 seconds
  // is shorter than the 15-second wait below, so a blocked caller shows up as timedOut and not as
  // a missing result.
  runner.runCommand(
      QStringLiteral("/bin/sh"),
      {QStringLiteral("-c"),
       QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done; echo seen").arg(flag)},
      nullptr, [&result](const CommandResult& r) { result = r; }, {10000ms, 1 << 20});
  QTimer::singleShot(50, [&flag] {
    QFile file(flag);
    file.open(QIODevice::WriteOnly);
  });
  ASSERT_TRUE(test::waitUntil([&result] { return result.has_value(); }, 15000));
  EXPECT_FALSE(result->timedOut);
  EXPECT_EQ(result->output, QStringLiteral("seen\n"));
}

TEST(CommandRunner, TimeAndOutputAreBounded) {
  CommandRunner runner;
  // exec replaces the shell with sleep, so the process to kill is the one that was started and no
  // child is left holding the output open. What was printed before the limit is kept.
  const auto slow = runAndWait(runner, QStringLiteral("/bin/sh"),
                               {QStringLiteral("-c"), QStringLiteral("echo begun; exec sleep 60")},
                               {300ms, 1 << 20});
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->started);
  EXPECT_TRUE(slow->timedOut);
  EXPECT_EQ(slow->output, QStringLiteral("begun\n"));

  // yes never ends by itself, so reaching the output limit has to end the run, well before the 10
  // seconds. Its output is ASCII, so 64 * 1024 bytes are also 65536 characters.
  const auto endless = runAndWait(runner, QStringLiteral("/usr/bin/yes"), {}, {10000ms, 64 * 1024});
  ASSERT_TRUE(endless);
  EXPECT_TRUE(endless->truncated);
  EXPECT_FALSE(endless->timedOut);
  EXPECT_EQ(endless->output.size(), 64 * 1024);
  EXPECT_TRUE(endless->output.startsWith(QStringLiteral("y\ny\n")));

  // Exactly the limit is not cut.
  const auto exact =
      runAndWait(runner, QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("printf 12345678")}, {10000ms, 8});
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->truncated);
  EXPECT_EQ(exact->output, QStringLiteral("12345678"));
}

TEST(CommandRunner, GoingAwayKillsTheToolAndDeliversNothing) {
  QTemporaryDir dir;
  const QString pidFile = dir.filePath(QStringLiteral("pid"));
  bool delivered = false;
  auto runner = std::make_unique<CommandRunner>();
  // $$ is the shell's process id, and exec keeps it, so the file names the later sleep process
  // too.
  runner->runCommand(
      QStringLiteral("/bin/sh"),
      {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec sleep 60").arg(pidFile)}, nullptr,
      [&delivered](const CommandResult&) { delivered = true; });
  // The redirection creates the file empty before echo fills it, so the size is awaited and not
  // the existence.
  ASSERT_TRUE(test::waitUntil([&pidFile] { return QFileInfo(pidFile).size() > 0; }, 10000));
  QFile file(pidFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString proc = QStringLiteral("/proc/") + QString::fromLatin1(file.readAll().trimmed());
  ASSERT_TRUE(QFileInfo::exists(proc));
  runner.reset();
  // A killed process that nobody has waited for keeps its /proc entry. Its absence right after
  // reset() shows that the destructor itself waits for the end.
  EXPECT_FALSE(QFileInfo::exists(proc));  // killed and reaped
  test::spinFor(50);
  EXPECT_FALSE(delivered);

  // A result whose receiver went is dropped.
  CommandRunner other;
  auto context = std::make_unique<QObject>();
  bool late = false;
  other.runCommand(QStringLiteral("/bin/true"), {}, context.get(),
                   [&late](const CommandResult&) { late = true; });
  // The receiver goes before the event loop turns again, so the result cannot have been delivered
  // yet. The spin then gives it ample time to arrive wrongly.
  context.reset();
  test::spinFor(300);
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace flicklet
