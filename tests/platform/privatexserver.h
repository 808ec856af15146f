#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include "eventloop.h"

namespace flicklet::test {

// An Xvfb of the test's own, so no other test's input reaches it. display()
// is empty when it could not start. It does not reset when its last client
// leaves, so a client that comes right after finds it listening.
class PrivateXServer final {
 public:
  PrivateXServer() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty() || !m_dir.isValid()) {
      return;
    }
    m_server.setStandardOutputFile(m_dir.filePath(QStringLiteral("display")));
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(xvfb,
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("320x240x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_server.waitForStarted(5000)) {
      return;
    }
    // Xvfb writes the display number and a line break once it listens.
    const QString numberFile = m_dir.filePath(QStringLiteral("display"));
    QByteArray digits;
    waitUntil(
        [&numberFile, &digits] {
          QFile file(numberFile);
          digits = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
          return digits.endsWith('\n');
        },
        10000);
    digits = digits.trimmed();
    if (!digits.isEmpty()) {
      m_display = QByteArray(":") + digits;
    }
  }
  ~PrivateXServer() { stop(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  QByteArray display() const { return m_display; }
  // Runs xdotool (XTEST input) on this display; its error text, empty when
  // it succeeded.
  QString xdotool(const QStringList& args) const {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(5000)) {
      return QStringLiteral("xdotool did not finish");
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
      return QStringLiteral("xdotool failed: ") +
             QString::fromLocal8Bit(tool.readAllStandardError());
    }
    return {};
  }
  void stop() {
    if (m_server.state() != QProcess::NotRunning) {
      m_server.terminate();
      if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
      }
    }
  }

 private:
  QTemporaryDir m_dir;
  QProcess m_server;
  QByteArray m_display;
};

}  // namespace flicklet::test
