#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "eventloop.h"

namespace flicklet::test {

// A dbus-daemon of the test's own (never the user's session or system
// bus), started and stopped by the test. address() is empty when it could
// not start. serviceDir, when given, holds the .service files of the names
// the bus starts on demand.
class PrivateBus final {
 public:
  explicit PrivateBus(const QString& serviceDir = QString()) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !m_dir.isValid()) {
      return;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
      return;
    }
    file.write(
        QStringLiteral("<busconfig><type>session</type>"
                       "<listen>unix:dir=%1</listen><auth>EXTERNAL</auth>%2"
                       "<policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                       "</policy></busconfig>")
            .arg(m_dir.path(), serviceDir.isEmpty()
                                   ? QString()
                                   : QStringLiteral("<servicedir>%1</servicedir>").arg(serviceDir))
            .toUtf8());
    file.close();
    m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000) ||
        !waitUntil([this] { return m_daemon.canReadLine(); }, 5000)) {
      return;
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (const QString& name : m_names) {
      QDBusConnection::disconnectFromBus(name);
    }
    if (m_daemon.state() != QProcess::NotRunning) {
      m_daemon.terminate();
      if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
      }
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  QString address() const { return m_address; }
  QDBusConnection connect(const QString& name) {
    m_names.append(name);
    return QDBusConnection::connectToBus(m_address, name);
  }

 private:
  QTemporaryDir m_dir;
  QProcess m_daemon;
  QString m_address;
  QStringList m_names;
};

// A test on a private bus with two connections to it: the program's side
// (client) and the services the test stands in for (server). The test is
// skipped where no dbus-daemon is installed.
class PrivateBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
      GTEST_SKIP() << "dbus-daemon is not installed";
    }
    m_bus = std::make_unique<PrivateBus>();
    ASSERT_FALSE(m_bus->address().isEmpty());
    m_client = std::make_unique<QDBusConnection>(m_bus->connect(QStringLiteral("test-client")));
    m_server = std::make_unique<QDBusConnection>(m_bus->connect(QStringLiteral("test-server")));
    ASSERT_TRUE(m_client->isConnected());
    ASSERT_TRUE(m_server->isConnected());
  }

  // The connections go before the bus, which closes them and stops its daemon.
  void TearDown() override {
    m_client.reset();
    m_server.reset();
    m_bus.reset();
  }

  std::unique_ptr<PrivateBus> m_bus;
  std::unique_ptr<QDBusConnection> m_client;
  std::unique_ptr<QDBusConnection> m_server;
};

}  // namespace flicklet::test
