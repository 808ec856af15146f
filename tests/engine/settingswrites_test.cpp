#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <iostream>

#include "platform/settings.h"
#include "receiveroadfixture.h"

namespace flicklet {
namespace {

// The receive road with its settings in a real file.
class SettingsWritesTest : public test::ReceiveRoadTest {
 protected:
  SettingsWritesTest() : ReceiveRoadTest(settingsPath()) {}
  static QString settingsPath() {
    static const QTemporaryDir dir;
    return dir.path() + QStringLiteral("/Flicklet/settings.json");
  }
};

// Each receive changes a few settings (the transfer count, the last file's
// place, scratch values of the road); a hundred of them in a row are still
// only a handful of writes of the file, and the file ends up with the last
// values.
TEST_F(SettingsWritesTest, AHundredReceivedFilesWriteTheFileAHandfulOfTimes) {
  constexpr int kFiles = 100;
  ASSERT_TRUE(settings.flush());
  const quint64 before = settings.writeCount();
  for (int i = 0; i < kFiles; ++i) {
    clock.advance(1000);  // past the finishing guard
    auto peer = connectPeer();
    const QByteArray name = "small-" + QByteArray::number(i) + ".txt";
    peer->send("FlickletIO - MetaData|" + name + "|3|Bea\n");
    peer->send("abc");
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; })) << name.constData();
    ASSERT_EQ(test::readAll(savedPath(QString::fromLatin1(name))), "abc");
  }
  ASSERT_TRUE(settings.flush());
  const quint64 writes = settings.writeCount() - before;
  std::cout << "settings.json writes for " << kFiles << " received files: " << writes << "\n";
  EXPECT_LE(writes, 20u);

  Settings reloaded{settingsPath()};
  EXPECT_EQ(reloaded.value(settingkeys::totalTransferCount), kFiles);
  EXPECT_TRUE(reloaded.value(settingkeys::locationToWriteData).endsWith("small-99.txt"));
}

}  // namespace
}  // namespace flicklet
