/*
 * Writes a bus configuration into a temporary folder, starts the daemon on it and takes the bus
 * address from the first line the daemon prints. connect() opens named connections to that address
 * and remembers the names, so that the destructor can close them before it ends the process.
 */
#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "eventloop.h"

namespace flicklet::test {

// A dbus-daemon of the test's own (never the user's session or system
// bus), started and stopped by the test. address() is empty when it could
// not start.
class PrivateBus final {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !m_dir.isValid()) {
      return;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
      return;
    }
    file.write(QStringLiteral("<busconfig><type>session</type>"
                              "<listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                              "</policy></busconfig>")
                   .arg(m_dir.path())
                   .toUtf8());
    file.close();
    m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    // A started process is not yet a listening bus. The address counts only once a whole line can
    // be read, and a timeout leaves m_address empty.
    if (!m_daemon.waitForStarted(5000) ||
        !waitUntil([this] { return m_daemon.canReadLine(); }, 5000)) {
      return;
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
  }
  ~PrivateBus() {
    // Qt keeps named connections in a process-wide table, so they outlive the QDBusConnection
    // copies handed out and have to be closed by name.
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
  // Declared before m_daemon and so destroyed after it: the folder with the configuration and
  // socket outlasts the process.
  QTemporaryDir m_dir;
  QProcess m_daemon;
  QString m_address;
  QStringList m_names;
};

}  // namespace flicklet::test
