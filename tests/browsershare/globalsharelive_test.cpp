// The relay's side of a global share made by a running Flicklet on a test
// host (tests/e2e/share_global.sh): the program is asked through its test
// seam, the link is checked, the ciphertext is fetched through the tunnel
// and opened with the link's key by an independent reader; then the script
// restarts the program and the restored drop is served again.
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include "fakerelay.h"
#include "linkserverfixture.h"
#include "platform/clock.h"

namespace flicklet::test {
namespace {

constexpr quint16 kRelayPort = 47070;
constexpr quint16 kStatPort = 47071;

class GlobalShareLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("FLICKLET_TESTHOST")) {
      GTEST_SKIP() << "runs on a test host beside a running Flicklet";
    }
  }

  // Calls the running program's test seam, waiting for it to be there.
  QVariant seam(const QString& method, const QVariantList& args = {}) {
    QVariant value;
    const bool answered = waitUntil(
        [&] {
          QDBusInterface iface(
              QStringLiteral("com.Orvanta.Flicklet.Testing"), QStringLiteral("/Testing"),
              QStringLiteral("com.Orvanta.Flicklet.Testing"), QDBusConnection::sessionBus());
          if (!iface.isValid()) {
            return false;
          }
          const QDBusMessage reply = iface.callWithArgumentList(QDBus::Block, method, args);
          if (reply.type() != QDBusMessage::ReplyMessage) {
            return false;
          }
          value = reply.arguments().value(0);
          return true;
        },
        30000);
    EXPECT_TRUE(answered) << method.toStdString();
    return value;
  }

  // The ciphertext of a drop, fetched through the tunnel under a new id.
  QByteArray fetch(FakeRelay& relay, const QString& path) {
    const quint32 id = ++m_nextID;
    relay.send({{"t", "req"}, {"id", static_cast<qint64>(id)}, {"path", path}});
    EXPECT_TRUE(waitUntil([&] { return relay.ended(id); }, 60000));
    return relay.payloadOf(id);
  }

  quint32 m_nextID = 0;
};

TEST_F(GlobalShareLiveTest, AShareIsServedThroughTheTunnelAndAgainAfterARestart) {
  SystemClock clock;
  FakeRelay relay(clock, kRelayPort);
  StatEndpoint stat(kStatPort);
  relay.ready = {{"t", "ready"}, {"url", relay.base()}, {"session", "S1"}, {"token", "T1"}};
  QTemporaryDir dir;
  QByteArray plain(5 * 1024 * 1024, Qt::Uninitialized);
  for (qsizetype i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<char>((i * 131) ^ (i >> 11));
  }
  const QString file = dir.filePath(QStringLiteral("holiday.mov"));
  writeFile(file, plain);

  seam(QStringLiteral("ShareGlobally"), {QStringList{file}});
  QString link;
  ASSERT_TRUE(waitUntil(
      [&] {
        link = seam(QStringLiteral("LastShareLink")).toString();
        return !link.isEmpty();
      },
      60000));
  ASSERT_TRUE(link.startsWith(relay.base())) << "not the relay's base";
  const QString rest = link.mid(relay.base().size());
  ASSERT_EQ(rest.size(), 7 + 1 + 43);
  const QString id = rest.left(7);
  const QString key = rest.mid(8);
  ASSERT_EQ(relay.connectURLs.size(), 1);
  EXPECT_FALSE(relay.connectURLs[0].hasQuery());

  const QJsonObject meta = QJsonDocument::fromJson(fetch(relay, "/api/meta/" + id)).object();
  const QByteArray cipher = fetch(relay, "/api/blob/" + id);
  EXPECT_EQ(meta.value("size").toInteger(), cipher.size());
  const QString cipherPath = dir.filePath(QStringLiteral("blob"));
  writeFile(cipherPath, cipher);
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral(FLICKLET_BROWSERSHARE_TEST_DATA "/read_drop.py"), key, cipherPath,
                meta.value("name").toString(), dir.filePath(QStringLiteral("out"))});
  ASSERT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0);
  EXPECT_EQ(python.readAllStandardOutput(), "holiday.mov");
  QFile out(dir.filePath(QStringLiteral("out")));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_TRUE(out.readAll() == plain);
  ASSERT_TRUE(waitUntil([&] { return !stat.requests().isEmpty(); }));
  EXPECT_TRUE(stat.requests()[0].startsWith("POST /api/stat?kind=global&size=5242880 "));
  for (const Frame& frame : relay.frames) {
    EXPECT_FALSE(frame.isText && QJsonDocument(frame.json).toJson().contains(key.toUtf8()));
  }

  // The script restarts the program now; the drop comes back with it.
  std::printf("restart now\n");
  std::fflush(stdout);
  ASSERT_TRUE(waitUntil([&] { return relay.connectURLs.size() == 2; }, 90000));
  EXPECT_EQ(relay.connectURLs[1].query(), QStringLiteral("session=S1&token=T1"));
  ASSERT_TRUE(waitUntil([&] { return relay.socket() != nullptr; }));
  EXPECT_TRUE(fetch(relay, "/api/blob/" + id) == cipher);
}

}  // namespace
}  // namespace flicklet::test
