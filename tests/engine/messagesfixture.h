/*
 * Builds and tears down the common ground of the message tests. SetUp first replaces process-wide
 * state (temporary directory base, controller instance, clipboard sync manager), then makes the
 * controller and starts listening; TearDown clears that state again. Each accepted connection gets
 * a record that its socket's signals go on filling while the event loop runs.
 */
#pragma once

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QObject>
#include <QTemporaryDir>

#include <memory>

#include "controllerfixture.h"
#include "engine/dealwiththedata.h"
#include "engine/messages/clipboardsyncmanager.h"
#include "eventloop.h"
#include "platform/asyncsocket.h"
#include "platform/clipboard.h"
#include "platform/settings.h"
#include "platform/temporarydirectory.h"
#include "recordingservices.h"

namespace flicklet::test {

// A controller with recording services, an installed clipboard sync manager
// over an in-memory clipboard, and a loopback listener standing in for a
// peer: every connection it accepts is kept with what it read.
class MessagesTest : public ::testing::Test, protected ControllerFakes {
 protected:
  struct Accepted {
    AsyncSocket* socket = nullptr;
    QByteArray received;
    bool closed = false;
  };

  void SetUp() override {
    ASSERT_TRUE(base.isValid());
    setTemporaryDirectoryBaseForTesting(base.path());
    dealWithTheData::destroyForTesting();
    ClipboardSyncManager::install(&sync);
    services.overlay = &overlay;
    controller = makeController();
    // Port 0 lets the system pick a free port, which peerTarget() then reports.
    ASSERT_TRUE(peer.acceptOnAddress(QHostAddress::LocalHost, 0).has_value());
    QObject::connect(&peer, &AsyncSocket::newSocketAccepted, &context, [this](AsyncSocket* s) {
      s->setParent(&context);
      // The signal handlers share ownership, so the record stays valid when the vector grows.
      auto entry = std::make_shared<Accepted>();
      entry->socket = s;
      accepted.push_back(entry);
      QObject::connect(s, &AsyncSocket::readCompleted, &context,
                       [entry](const QByteArray& data, long) {
                         entry->received += data;
                         // Asks for the next read, as was done for the first, to go on collecting.
                         entry->socket->readData(-1, 0);
                       });
      QObject::connect(s, &AsyncSocket::disconnected, &context, [entry] { entry->closed = true; });
      s->readData(-1, 0);
    });
  }
  void TearDown() override {
    dealWithTheData::destroyForTesting();
    // The installed pointer refers to a member, so it must be cleared before the fixture is
    // destroyed.
    ClipboardSyncManager::install(nullptr);
    setTemporaryDirectoryBaseForTesting(QString());
  }
  QString peerTarget() const { return QStringLiteral("127.0.0.1:%1").arg(peer.localPort()); }

  QTemporaryDir base;
  RecordingOverlay overlay;
  Clipboard clipboard;
  ClipboardSyncManager sync{clipboard, settings, clock};
  dealWithTheData* controller = nullptr;
  QObject context;
  AsyncSocket peer;
  std::vector<std::shared_ptr<Accepted>> accepted;
};

}  // namespace flicklet::test
