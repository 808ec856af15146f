#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "eventloop.h"
#include "platform/idletimesource.h"
#include "privatebus.h"
#include "privatexserver.h"

namespace flicklet {
namespace {

using namespace std::chrono_literals;

// A desktop's screen-saver service on the bus, answering a fixed idle time.
class FakeScreenSaver final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  uint idleMs = 0;
  int calls = 0;

 public slots:
  uint GetSessionIdleTime() {
    ++calls;
    return idleMs;
  }
};

// A compositor's idle monitor on the bus.
class FakeIdleMonitor final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")

 public:
  quint64 idleMs = 0;

 public slots:
  quint64 GetIdletime() { return idleMs; }
};

class SystemIdleTimeSourceTest : public test::PrivateBusTest {
 protected:
  bool startScreenSaver() {
    return m_server->registerObject(QString::fromLatin1(SystemIdleTimeSource::kScreenSaverPath),
                                    &m_screenSaver, QDBusConnection::ExportAllSlots) &&
           m_server->registerService(
               QString::fromLatin1(SystemIdleTimeSource::kScreenSaverService));
  }

  bool startIdleMonitor() {
    return m_server->registerObject(QString::fromLatin1(SystemIdleTimeSource::kIdleMonitorPath),
                                    &m_idleMonitor, QDBusConnection::ExportAllSlots) &&
           m_server->registerService(
               QString::fromLatin1(SystemIdleTimeSource::kIdleMonitorService));
  }

  // The answer of one request, waiting for it as long as the bus may take.
  static std::optional<IdleTimeSource::IdleTime> ask(IdleTimeSource& source) {
    std::optional<IdleTimeSource::IdleTime> answer;
    source.requestIdleTime([&answer](IdleTimeSource::IdleTime idle) { answer = idle; });
    test::waitUntil([&answer] { return answer.has_value(); },
                    SystemIdleTimeSource::kDBusTimeoutMs + 3000);
    return answer;
  }

  FakeScreenSaver m_screenSaver;
  FakeIdleMonitor m_idleMonitor;
};

TEST_F(SystemIdleTimeSourceTest, TheXServerAnswersAndInputResetsIt) {
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  test::PrivateXServer x;
  if (x.display().isEmpty() || xdotool.isEmpty()) {
    GTEST_SKIP() << "needs Xvfb and xdotool";
  }
  m_screenSaver.idleMs = 987654321;  // never what the X server says here
  ASSERT_TRUE(startScreenSaver());
  SystemIdleTimeSource source(*m_client, x.display(), false);

  test::spinFor(600);
  const auto before = ask(source);
  ASSERT_TRUE(before.has_value() && before->has_value());
  EXPECT_GE(**before, 500ms);
  EXPECT_LT(**before, 600000ms);

  QProcess move;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display()));
  move.setProcessEnvironment(env);
  move.start(xdotool, {QStringLiteral("mousemove"), QStringLiteral("17"), QStringLiteral("23")});
  ASSERT_TRUE(move.waitForFinished(5000));
  const auto after = ask(source);
  ASSERT_TRUE(after.has_value() && after->has_value());
  EXPECT_LT(**after, 500ms);
  EXPECT_EQ(m_screenSaver.calls, 0);

  // The X server goes away: the bus answers from then on.
  x.stop();
  const auto fallback = ask(source);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(*fallback, std::optional(987654321ms));
}

TEST_F(SystemIdleTimeSourceTest, WithoutXTheBusAnswersAndWithoutEitherItIsUnknown) {
  SystemIdleTimeSource source(*m_client, QByteArray(), false);
  const auto nobody = ask(source);
  ASSERT_TRUE(nobody.has_value());
  EXPECT_EQ(*nobody, std::nullopt);

  m_screenSaver.idleMs = 45000;
  ASSERT_TRUE(startScreenSaver());
  const auto answered = ask(source);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, std::optional(45000ms));

  // A display that does not exist counts as no X server.
  SystemIdleTimeSource noServer(*m_client, QByteArrayLiteral(":4711"), false);
  const auto viaBus = ask(noServer);
  ASSERT_TRUE(viaBus.has_value());
  EXPECT_EQ(*viaBus, std::optional(45000ms));

  // The compositor's idle monitor is asked first.
  m_idleMonitor.idleMs = quint64(1) << 33;  // beyond 32 bits
  ASSERT_TRUE(startIdleMonitor());
  const auto monitor = ask(source);
  ASSERT_TRUE(monitor.has_value());
  EXPECT_EQ(*monitor, std::optional(std::chrono::milliseconds(qint64(1) << 33)));
}

// Xwayland sees only the input of X clients: in a Wayland session its idle
// time would call a typing user away.
TEST_F(SystemIdleTimeSourceTest, AWaylandSessionAsksTheBusNotXwayland) {
  test::PrivateXServer x;
  if (x.display().isEmpty()) {
    GTEST_SKIP() << "needs Xvfb";
  }
  m_screenSaver.idleMs = 1200;
  ASSERT_TRUE(startScreenSaver());
  SystemIdleTimeSource source(*m_client, x.display(), true);
  test::spinFor(300);
  const auto answer = ask(source);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::optional(1200ms));
  EXPECT_EQ(m_screenSaver.calls, 1);
}

}  // namespace
}  // namespace flicklet

#include "idletimesource_test.moc"
