#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/socket.h>

#include <memory>

#include "controllerfixture.h"
#include "engine/dealwiththedata.h"
#include "eventloop.h"
#include "platform/settings.h"
#include "platform/temporarydirectory.h"
#include "recordingservices.h"

namespace flicklet::test {

// A peer on loopback that takes one connection and keeps every byte it
// receives; it reads only while `reading` is on (TCP flow control holds the
// sender meanwhile). Like a real receiver it closes the connection once the
// announced file (or a stream's end line) is in, unless `closesWhenComplete`
// is off.
class FakeReceiver final : public QObject {
 public:
  explicit FakeReceiver(const QHostAddress& address = QHostAddress::LocalHost) {
    server.listen(address, 0);
    QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* next = server.nextPendingConnection()) {
        ++connections;
        if (socket != nullptr) {
          next->close();
          continue;
        }
        socket = next;
        socket->setReadBufferSize(256 * 1024);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { pump(); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] {
          pump();
          closedByPeer = true;
        });
      }
    });
  }
  // The socket goes first: its last signals must not reach members already gone.
  ~FakeReceiver() override {
    if (socket != nullptr) {
      QObject::disconnect(socket, nullptr, this, nullptr);
      delete socket;
    }
  }
  void pump() {
    if (socket != nullptr && reading) {
      received += socket->readAll();
      if (closesWhenComplete && holdsWholeItem()) {
        finish();
      }
    }
  }
  // The metadata line and then the announced bytes, or for a stream the end line.
  bool holdsWholeItem() const {
    const QList<QByteArray> fields = firstLine().split('|');
    if (!firstLine().startsWith("FlickletIO - MetaData|") || fields.size() < 4) {
      return false;
    }
    const qint64 size = fields.at(2).toLongLong();
    return size > 0 ? payload().size() >= size : received.endsWith("FlickletIO - EOF\n");
  }
  void setReading(bool on) {
    reading = on;
    pump();
  }
  quint16 port() const { return server.serverPort(); }
  QByteArray firstLine() const { return received.left(received.indexOf('\n') + 1); }
  QByteArray payload() const { return received.mid(received.indexOf('\n') + 1); }
  bool hasLine() const { return received.contains('\n'); }
  void send(const QByteArray& bytes) {
    socket->write(bytes);
    socket->flush();
  }
  // A reset: a zero linger time makes close(2) send RST, not FIN.
  void close() {
    if (socket != nullptr) {
      const linger reset{1, 0};
      ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      socket->abort();
    }
  }
  // An orderly close, as a receiver ends a transfer.
  void finish() {
    if (socket != nullptr && socket->state() == QAbstractSocket::ConnectedState) {
      socket->disconnectFromHost();
    }
  }

  QTcpServer server;
  QTcpSocket* socket = nullptr;
  QByteArray received;
  int connections = 0;
  bool reading = true;
  bool closesWhenComplete = true;
  bool closedByPeer = false;
};

// A controller with recording services, a fake clock and its own private
// temporary folder.
class SendRoadTest : public ::testing::Test, protected ControllerFakes {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tempBase.isValid());
    ASSERT_TRUE(work.isValid());
    setTemporaryDirectoryBaseForTesting(tempBase.path());
    dealWithTheData::destroyForTesting();
    c = makeController();
    c->platform.truncatedUserNameFromBonjour = QStringLiteral("Alex");
  }
  void TearDown() override {
    dealWithTheData::destroyForTesting();
    spinFor(20);
  }

  QString workPath(const QString& name) const { return work.filePath(name); }
  QString makeFile(const QString& name, const QByteArray& data) const {
    const QString path = workPath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
  }
  QString makeSparseFile(const QString& name, qint64 size) const {
    const QString path = makeFile(name, {});
    EXPECT_TRUE(QFile::resize(path, size));
    return path;
  }
  // A destination in the list, stored as the user's own when stored is set.
  int addDestination(const QString& entry, bool stored = false) {
    c->peers.discoveredServices.append(entry);
    if (stored) {
      c->peers.additionalDestinations.append(entry);
    }
    return int(c->peers.discoveredServices.size() - 1);
  }
  // A Bonjour-style peer at 127.0.0.1 on the receiver's port.
  int addPeer(const FakeReceiver& receiver, const QString& version = QStringLiteral("6.41"),
              const QStringList& caps = {}) {
    c->peers.tables.customPortsDict.insert(QStringLiteral("127.0.0.1"), receiver.port());
    c->peers.tables.destinationVersionsDict.insert(QStringLiteral("127.0.0.1"), version.toFloat());
    c->peers.tables.destinationCapsDict.insert(QStringLiteral("127.0.0.1"), caps);
    return addDestination(QStringLiteral("127.0.0.1,Bob,0,%1").arg(version));
  }

  QTemporaryDir tempBase;
  QTemporaryDir work;
  dealWithTheData* c = nullptr;
};

}  // namespace flicklet::test
