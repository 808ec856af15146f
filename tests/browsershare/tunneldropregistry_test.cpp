/*
 * Checks how tunnel drops survive on disk: registering one writes its entry to drops.json in the
 * tunnel folder, and loadTunnelDrops() on a new registry reads that file back into a new server's
 * table. The fixture rebuilds server and registry together, so a restored drop can have come from
 * the file alone. Tests either register real ciphertexts or write drops.json by hand, then inspect
 * the table, the saved ids and the files left behind.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "browsershare/encrypteddrop.h"
#include "browsershare/tunneldropregistry.h"
#include "linkserverfixture.h"

namespace flicklet::test {
namespace {

// The marker text tells an unopenable file from an empty one. It is not valid JSON, so savedIDs()
// turns it into an empty list.
QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class TunnelDropRegistryTest : public LinkServerTest {
 protected:
  void SetUp() override {
    LinkServerTest::SetUp();
    m_tunnel = path("data/FlickletTunnel");
    restart();
  }
  void TearDown() override { m_registry.reset(); }

  // A new server and registry on the same folder, as after a relaunch.
  void restart(const QString& folder = {}) {
    // The registry was built on *m_server, so it has to go before makeServer() replaces that
    // server.
    m_registry.reset();
    makeServer({});
    m_registry = std::make_unique<TunnelDropRegistry>(*m_server, m_clock,
                                                      folder.isEmpty() ? m_tunnel : folder);
  }

  qint64 now() const { return m_clock.now().toSecsSinceEpoch(); }
  QString inTunnel(const QString& name) const { return QDir(m_tunnel).filePath(name); }
  QString dropsJson() const { return inTunnel(QStringLiteral("drops.json")); }

  EncryptedDrop encrypt(const QByteArray& content) {
    writeFile(path("plain.txt"), content);
    auto drop = EncryptedDrops::makeEncryptedDrop(path("plain.txt"), m_tunnel);
    EXPECT_TRUE(drop.has_value());
    return drop ? *drop : EncryptedDrop{};
  }

  // A drops.json object; `extra` replaces or adds members.
  static QJsonObject entry(const QString& id, const QString& file, qint64 exp,
                           const QJsonObject& extra = {}) {
    QJsonObject object{{"id", id},   {"name", "bmFtZQ"}, {"type", "text/plain"},
                       {"size", 33}, {"exp", exp},       {"file", file}};
    // Inserting under an existing key replaces the value: {{"size", "12"}} turns the number 33
    // into a string, and {{"exp", 1.5}} overrides the exp argument.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
      object.insert(it.key(), it.value());
    }
    return object;
  }
  void writeDrops(const QJsonArray& array) {
    writeFile(dropsJson(), QJsonDocument(array).toJson(QJsonDocument::Compact));
  }
  QStringList savedIDs() const {
    QStringList ids;
    // Duplicates are kept, so comparing the whole list also exposes an id saved twice. Sorting
    // makes the comparison independent of the order of writing.
    for (const QJsonValue& v : QJsonDocument::fromJson(readBytes(dropsJson())).array()) {
      ids << v.toObject().value("id").toString();
    }
    ids.sort();
    return ids;
  }

  QString m_tunnel;
  std::unique_ptr<TunnelDropRegistry> m_registry;
};

TEST_F(TunnelDropRegistryTest, ARegisteredDropIsSavedWithSixMembersAndNoKey) {
  // A local drop in the table never reaches the file.
  Drop local;
  local.fileURL = path("plain.txt");
  local.expires = m_clock.now().addSecs(60);
  m_server->insertDropWithNewID(local);

  const EncryptedDrop encrypted = encrypt("hello");
  const std::optional<QString> id = m_registry->registerTunnelDrop(encrypted);
  ASSERT_TRUE(id);
  EXPECT_TRUE(QRegularExpression("^[A-HJ-NP-Z2-9]{7}$").match(*id).hasMatch());

  const QJsonArray array = QJsonDocument::fromJson(readBytes(dropsJson())).array();
  ASSERT_EQ(array.size(), 1);
  const QJsonObject saved = array[0].toObject();
  QStringList keys = saved.keys();
  keys.sort();
  EXPECT_EQ(keys, QStringList({"exp", "file", "id", "name", "size", "type"}));
  EXPECT_EQ(saved["id"].toString(), *id);
  EXPECT_EQ(saved["file"].toString(), QFileInfo(encrypted.ciphertextURL).fileName());
  EXPECT_EQ(saved["name"].toString(), encrypted.encName);
  EXPECT_EQ(saved["type"].toString(), "text/plain");
  EXPECT_EQ(saved["size"].toInteger(), QFileInfo(encrypted.ciphertextURL).size());
  EXPECT_EQ(saved["exp"].toInteger(), now() + 86400);

  // The key in none of its forms anywhere in the folder.
  const QByteArray key =
      QByteArray::fromBase64(encrypted.keyB64.toLatin1(), QByteArray::Base64UrlEncoding);
  ASSERT_EQ(key.size(), 32);
  // Hidden files are listed too, so a dot file left by a save is also searched. The forms are
  // URL-safe base64, ordinary base64, hex and raw bytes.
  for (const QString& name : QDir(m_tunnel).entryList(QDir::Files | QDir::Hidden)) {
    const QByteArray bytes = readBytes(inTunnel(name));
    for (const QByteArray& form : {encrypted.keyB64.toLatin1(), key.toBase64(), key.toHex(), key}) {
      EXPECT_FALSE(bytes.contains(form)) << name.toStdString();
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(m_tunnel).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(TunnelDropRegistryTest, ARestartRestoresLiveDropsAndDeletesExpiredOnes) {
  const EncryptedDrop live = encrypt("live");
  const EncryptedDrop old = encrypt("old");
  const EncryptedDrop mistyped = encrypt("mistyped");
  const EncryptedDrop first = encrypt("first");
  const QString liveFile = QFileInfo(live.ciphertextURL).fileName();
  writeDrops({
      entry("LVE2345", liveFile, now() + 600),
      entry("QLD2345", QFileInfo(old.ciphertextURL).fileName(), now()),
      entry("SZESTR2", QFileInfo(mistyped.ciphertextURL).fileName(), now() + 600, {{"size", "12"}}),
      entry("MSSNG23", "fltun-ABCDEFGHJKLM.bin", now() + 600),
      entry("TWCE234", QFileInfo(first.ciphertextURL).fileName(), now() + 600),
      entry("TWCE234", liveFile, now() + 700),
  });
  restart();
  EXPECT_TRUE(m_registry->loadTunnelDrops());

  const auto restored = m_server->lookupDrop("LVE2345");
  ASSERT_TRUE(restored);
  EXPECT_TRUE(restored->isTunnel);
  EXPECT_EQ(restored->fileURL, live.ciphertextURL);
  EXPECT_EQ(restored->expires.toSecsSinceEpoch(), now() + 600);
  EXPECT_EQ(restored->name, "bmFtZQ");
  // The later of two entries with one id wins.
  ASSERT_TRUE(m_server->lookupDrop("TWCE234"));
  EXPECT_EQ(m_server->lookupDrop("TWCE234")->expires.toSecsSinceEpoch(), now() + 700);
  EXPECT_FALSE(m_server->lookupDrop("QLD2345"));
  EXPECT_FALSE(m_server->lookupDrop("SZESTR2"));
  // Expired at this very second: its file goes.
  EXPECT_FALSE(QFile::exists(old.ciphertextURL));
  // A mistyped entry is dropped from the file but its ciphertext stays.
  EXPECT_TRUE(QFile::exists(mistyped.ciphertextURL));
  // Loading also rewrites drops.json: the expired, the mistyped and the fileless entry are gone,
  // and TWCE234 is there once.
  EXPECT_EQ(savedIDs(), QStringList({"LVE2345", "TWCE234"}));
}

TEST_F(TunnelDropRegistryTest, FilesThatAreNotAnArrayOfObjectsAreLeftAlone) {
  EXPECT_FALSE(m_registry->loadTunnelDrops());
  EXPECT_FALSE(QFile::exists(dropsJson()));  // no file, none made
  // The wrong top-level type, an array with one non-object and truncated JSON are each refused as
  // a whole, with the bytes left untouched.
  for (const QByteArray& bytes :
       {QByteArray("{}"), QByteArray("[{},1]"), QByteArray("[{"), QByteArray("null")}) {
    writeFile(dropsJson(), bytes);
    EXPECT_FALSE(m_registry->loadTunnelDrops());
    EXPECT_EQ(readBytes(dropsJson()), bytes);
  }
  // An empty array is valid, so the file is rewritten although nothing is restored and the result
  // is false. The odd spacing makes the rewrite visible.
  writeFile(dropsJson(), " [ ] ");
  EXPECT_FALSE(m_registry->loadTunnelDrops());
  EXPECT_EQ(readBytes(dropsJson()), "[]");
}

// Entries written by someone else: they can name a file outside the folder,
// a symlink out of it, or values that would reach the relay's headers.
TEST_F(TunnelDropRegistryTest, HostileEntriesDeleteAndServeNothingOutsideTheFolder) {
  writeFile(path("data/victim"), "keep me");
  writeFile(path("data/.ssh/id_ed25519"), "secret");
  const QString victim = path("data/victim");
  QDir().mkpath(m_tunnel);
  // With this file present, a check of the last path component alone would find "../victim" in the
  // folder and accept it.
  writeFile(inTunnel("victim"), "a name that is also in the folder");
  // Both links have names shaped like real ciphertexts, so the name alone can't show that they
  // lead out of the folder.
  ASSERT_TRUE(QFile::link(victim, inTunnel("fltun-AAAAAAAAAAAA.bin")));
  ASSERT_TRUE(QFile::link(victim, inTunnel("fltun-BBBBBBBBBBBB.bin")));
  const QString realFile = QFileInfo(encrypt("real").ciphertextURL).fileName();
  const qint64 past = now() - 10;
  const qint64 live = now() + 600;
  // A past exp tries the deleting path, a live one the serving path. Among the numbers, 1e300 and
  // 9.3e18 exceed the qint64 maximum of about 9.22e18, and 1.5 is not whole. Several malformed
  // entries are expired and name realFile, so it would vanish if expiry were acted on before the
  // entry is validated.
  writeDrops({
      entry("AAAAAA3", "../victim", live),
      entry("AAAAAA2", "../victim", past),
      entry("AAAAAA4", "../.ssh/id_ed25519", past),
      entry("AAAAAA5", victim, past),
      entry("AAAAAA6", "fltun-AAAAAAAAAAAA.bin", past),
      entry("AAAAAA7", "fltun-BBBBBBBBBBBB.bin", live),
      entry("AAAAAA8", "fltun-AAAAAAAAAAAA.bin/../../victim", past),
      entry("../../x", realFile, past),
      entry("AAAAAA9", realFile, past, {{"name", "bmFt\r\nZQ"}}),
      entry("AAAAABA", realFile, past, {{"type", "text/html\r\nSet-Cookie: a=b"}}),
      entry("AAAAABB", realFile, past, {{"size", 1e300}}),
      entry("AAAAABC", realFile, past, {{"exp", -1e300}}),
      entry("AAAAABD", realFile, live, {{"size", -1}}),
      entry("AAAAABE", realFile, past, {{"exp", 1.5}}),
      entry("AAAAABF", realFile, live, {{"exp", 9.3e18}}),
  });
  restart();
  EXPECT_FALSE(m_registry->loadTunnelDrops());
  EXPECT_EQ(readBytes(victim), "keep me");
  EXPECT_EQ(readBytes(path("data/.ssh/id_ed25519")), "secret");
  EXPECT_TRUE(QFileInfo(inTunnel("fltun-AAAAAAAAAAAA.bin")).isSymLink());
  EXPECT_TRUE(QFile::exists(inTunnel(realFile)));  // only malformed entries named it
  EXPECT_TRUE(m_server->drops().empty());
  EXPECT_EQ(readBytes(dropsJson()), "[]");

  // A drops.json that is a symlink is neither read nor written through.
  const QByteArray other =
      QJsonDocument(QJsonArray{entry("AAAAABH", realFile, live)}).toJson(QJsonDocument::Compact);
  writeFile(path("data/other"), other);
  QFile::remove(dropsJson());
  ASSERT_TRUE(QFile::link(path("data/other"), dropsJson()));
  EXPECT_FALSE(m_registry->loadTunnelDrops());
  EXPECT_TRUE(m_server->drops().empty());
  // Saving has to put a regular file in place of the link. The single id afterwards is the new
  // drop's, not AAAAABH from the linked file.
  ASSERT_TRUE(m_registry->registerTunnelDrop(encrypt("x")));
  EXPECT_EQ(readBytes(path("data/other")), other);
  EXPECT_FALSE(QFileInfo(dropsJson()).isSymLink());
  EXPECT_EQ(savedIDs().size(), 1);

  // A tunnel folder that is a symlink is not used at all.
  QDir().mkpath(path("planted"));
  writeFile(path("planted/fltun-CCCCCCCCCCCC.bin"), "x");
  // This entry is well-formed and expired, so following the linked folder would delete the .bin
  // file that the last check expects to find.
  writeFile(path("planted/drops.json"),
            QJsonDocument(QJsonArray{entry("AAAAABG", "fltun-CCCCCCCCCCCC.bin", past)})
                .toJson(QJsonDocument::Compact));
  ASSERT_TRUE(QFile::link(path("planted"), path("data/linked")));
  restart(path("data/linked"));
  EXPECT_FALSE(m_registry->loadTunnelDrops());
  EXPECT_TRUE(QFile::exists(path("planted/fltun-CCCCCCCCCCCC.bin")));
}

TEST_F(TunnelDropRegistryTest, ThePurgeDeletesExpiredDropsAndRewritesTheFile) {
  const EncryptedDrop encrypted = encrypt("short-lived");
  ASSERT_TRUE(m_registry->registerTunnelDrop(encrypted));
  EXPECT_EQ(savedIDs().size(), 1);
  // One second past the 86400-second lifetime, in milliseconds. The test makes no further call to
  // the registry and polls for the effects of the purge.
  m_clock.advance(86401 * 1000);
  EXPECT_TRUE(waitUntil([&] { return !QFile::exists(encrypted.ciphertextURL); }, 5000));
  EXPECT_TRUE(waitUntil([&] { return readBytes(dropsJson()) == "[]"; }, 5000));
  EXPECT_TRUE(m_server->drops().empty());
}

// A save on another thread (as a purge saves on the server's thread) that
// took its snapshot before a registration must not write after it.
TEST_F(TunnelDropRegistryTest, AnOlderSnapshotIsNeverWrittenLast) {
  const EncryptedDrop encrypted = encrypt("x");
  ASSERT_TRUE(m_registry->registerTunnelDrop(encrypted));
  std::atomic<int> saves{0};
  std::atomic<bool> paused{false};
  m_registry->setAfterSnapshotHookForTesting([&] {
    // The counter makes the first save alone pause, its snapshot taken but not yet written. The
    // 300 ms give the registration below a chance to overtake it.
    if (saves++ == 0) {
      paused = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  std::thread purgeSave([&] { m_registry->saveTunnelDrops(); });
  // Registering before the snapshot is taken could put the new drop into it, and the test would
  // pass without any overlap.
  while (!paused) {
    std::this_thread::yield();
  }
  // The same ciphertext registered again gets a second id, so the correct file has two entries.
  // The paused snapshot holds one, and writing it last would lose this id.
  const std::optional<QString> id = m_registry->registerTunnelDrop(encrypted);
  purgeSave.join();
  ASSERT_TRUE(id);
  EXPECT_EQ(savedIDs().size(), 2);
  EXPECT_TRUE(savedIDs().contains(*id));
}

}  // namespace
}  // namespace flicklet::test
