/*
 * A watch hooked to the controller's change signal notes each change and compares it with what the
 * recording desktop last got for the menu item. Because it looks during the signal, an item
 * updated only afterwards counts as a mismatch. One test receives from a connected peer and the
 * other sends to a fake receiver, each first to the end and then with a cancel halfway.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QObject>

#include "receiveroadfixture.h"
#include "sendroadfixture.h"

// "Cancel Current Transfer" is enabled exactly while a transfer runs: at every
// change of the controller's transferInProgress during a send and a receive,
// ended by finishing or by a cancel, the item already shows the new state.
namespace flicklet {
namespace {

bool cancelItemEnabled(const test::RecordingDesktop& desktop) {
  // Before the first call there are no arguments to read, and the item counts as disabled.
  return desktop.count("setCancelMenuItemEnabled") > 0 &&
         desktop.lastArgs("setCancelMenuItemEnabled").value(0).toBool();
}

// Watches every change of transferInProgress and what the item showed then.
struct CancelItemWatch {
  CancelItemWatch(dealWithTheData& controller, const test::RecordingDesktop& desktop) {
    QObject::connect(&controller, &dealWithTheData::transferInProgressChanged, &context,
                     [this, &desktop](bool inProgress) {
                       changes += inProgress ? "on " : "off ";
                       // Signal and context live in the same thread, so Qt runs this inside the
                       // emit and it sees the state of that very moment.
                       if (cancelItemEnabled(desktop) != inProgress) {
                         mismatches += inProgress ? "on " : "off ";
                       }
                     });
  }
  // The connection is tied to this object. It goes with the watch, so the lambda cannot run later
  // with a dangling pointer.
  QObject context;
  std::string changes;
  std::string mismatches;
};

class CancelItemReceiveTest : public test::ReceiveRoadTest {};

TEST_F(CancelItemReceiveTest, FollowsAReceiveThatFinishesAndOneThatIsCancelled) {
  CancelItemWatch watch(*controller, desktop);
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "finished");
    clock.advance(1000);  // past the finishing guard of the one before
    auto peer = connectPeer();
    peer->send("FlickletIO - MetaData|part.bin|1000|Bea\n");
    // 400 of the 1000 announced bytes keep the receive open; the other 600 finish it in the round
    // without a cancel.
    peer->send(QByteArray(400, 'p'));
    ASSERT_TRUE(
        test::waitUntil([&] { return controller->receive.incomingFileSizeIncremental == 400; }));
    EXPECT_TRUE(cancelItemEnabled(desktop));

    if (cancel) {
      controller->cancelTransfer();
    } else {
      peer->send(QByteArray(600, 'q'));
    }
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
    ASSERT_TRUE(test::waitUntil([&] { return !controller->transfer.transferInProgress; }));
    EXPECT_FALSE(cancelItemEnabled(desktop));
    clock.advance(2000);
  }
  EXPECT_EQ(watch.changes, "on off on off ");
  EXPECT_EQ(watch.mismatches, "");
}

class CancelItemSendTest : public test::SendRoadTest {};

TEST_F(CancelItemSendTest, FollowsASendThatFinishesAndOneThatIsCancelled) {
  CancelItemWatch watch(*c, desktop);
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "finished");
    test::FakeReceiver receiver;
    // 64 MiB keeps the send running long enough to be cancelled, while 1024 bytes are enough for
    // one that finishes.
    const QByteArray content(cancel ? 64 * 1024 * 1024 : 1024, 'x');
    const QString file = makeFile(QStringLiteral("out.bin"), content);
    const int row = addPeer(receiver);
    // transferInProgress is also false before the send has begun. The wait below therefore needs
    // new entries in the watch as well, or it could end at once.
    const std::string before = watch.changes;
    ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, row));
    if (cancel) {
      ASSERT_TRUE(test::waitUntil([&] { return receiver.received.size() > 1024; }, 10000));
      EXPECT_TRUE(cancelItemEnabled(desktop));
      c->cancelTransfer();
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return watch.changes.size() > before.size() && !c->transfer.transferInProgress; },
        20000));
    EXPECT_FALSE(cancelItemEnabled(desktop));
    clock.advance(3000);
    QFile::remove(file);
  }
  EXPECT_EQ(watch.mismatches, "");
}

}  // namespace
}  // namespace flicklet
