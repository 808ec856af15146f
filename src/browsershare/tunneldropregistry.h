#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

#include "browsershare/drop.h"
#include "browsershare/encrypteddrop.h"

namespace flicklet {

class BrowserDropServer;
class Clock;

// The tunnel drops of the link server's table and their record, drops.json
// in the tunnel folder, so that global links outlive a restart until they
// expire. Only the ciphertext files and the entries are stored, never a key.
//
// drops.json is outside input at launch (another program, or another user
// where the folder is a temporary one, may have written it): an entry names
// a ciphertext file of this folder by its bare name and nothing else, and a
// symlink is never followed, so no entry can delete or serve a file outside
// the folder.
class TunnelDropRegistry final {
 public:
  static constexpr qint64 kMaxDropsFileBytes = 16 * 1024 * 1024;

  // Installs itself as the server's saver for purges; `clock` must be the
  // server's. Both outlive the registry.
  TunnelDropRegistry(BrowserDropServer& server, Clock& clock, QString tunnelFolder);
  ~TunnelDropRegistry();
  TunnelDropRegistry(const TunnelDropRegistry&) = delete;
  TunnelDropRegistry& operator=(const TunnelDropRegistry&) = delete;

  // Adds the encrypted drop under a new 7-symbol id for 24 hours, rewrites
  // drops.json and arms the purge. Any thread.
  std::optional<QString> registerTunnelDrop(const EncryptedDrop& encrypted);

  // Rewrites drops.json (atomically) from the table's tunnel drops. One
  // lock is held from the snapshot to the rename, so the last file written
  // always holds the newest table. Any thread; never with the table's lock.
  void saveTunnelDrops();

  // At launch: restores the live entries of drops.json under their ids,
  // deletes the files of expired ones, rewrites the file and arms the purge.
  // True when anything came back.
  bool loadTunnelDrops();

  QString dropsFilePath() const;

  // One drops.json object as a drop of this folder, when every member has
  // its type and shape ("file" a bare ciphertext name, "size" and "exp"
  // whole numbers in range); nothing otherwise. The file is not looked at.
  static std::optional<Drop> parseEntry(const QJsonObject& object, const QString& tunnelFolder);

  static QByteArray serialize(const std::vector<Drop>& tunnelDrops);

  // Test seam: runs between a save's snapshot and its write. Set it before
  // any save can run.
  void setAfterSnapshotHookForTesting(std::function<void()> hook) {
    m_afterSnapshot = std::move(hook);
  }

 private:
  BrowserDropServer& m_server;
  Clock& m_clock;
  const QString m_folder;
  std::mutex m_saveLock;
  std::function<void()> m_afterSnapshot;
};

}  // namespace flicklet
