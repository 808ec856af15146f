/*
 * Drives a receiving controller end to end over loopback and offers helpers to build its input and
 * inspect what it leaves on disk. A ReceiveRoadTest sets up the controller and a listener on a
 * free port; connectPeer() then opens a ScriptedPeer to it, and accept() passes the accepted
 * socket to the controller. The peer and the controller advance through signals, so tests wait on
 * conditions with waitUntil. All state is per test except the private mount namespace, which is
 * entered once per process.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <sys/mount.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "controllerfixture.h"
#include "engine/dealwiththedata.h"
#include "engine/workspace.h"
#include "eventloop.h"
#include "platform/asyncsocket.h"
#include "platform/settings.h"
#include "platform/temporarydirectory.h"
#include "recordingservices.h"

// Readable failure output for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

// Shared by the receive road's tests: archives written member by member
// (hostile ones included), a controller with recording services, a listener
// that hands accepted connections to it, and a scripted peer on loopback.
namespace flicklet::test {

// One entry for writeArchive(). Only File uses data, and only Symlink and Hardlink use target. The
// path goes to libarchive as given, so "../x" or an absolute path can be requested.
struct ArchiveMember {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo };
  ArchiveMember(QByteArray memberPath, Kind memberKind = File, QByteArray content = {},
                QByteArray linkTarget = {}, int permissions = 0644)
      : path(std::move(memberPath)),
        kind(memberKind),
        data(std::move(content)),
        target(std::move(linkTarget)),
        perm(permissions) {}
  QByteArray path;
  Kind kind = File;
  QByteArray data;
  QByteArray target;  // link target
  int perm = 0644;
};

enum class ArchiveFormat { Tar, Cpio, Zip };

// compress: a libarchive write filter (archive_write_add_filter_gzip, ...).
inline bool writeArchive(const QString& path, const std::vector<ArchiveMember>& members,
                         ArchiveFormat format = ArchiveFormat::Tar,
                         int (*compress)(struct archive*) = nullptr) {
  struct archive* a = archive_write_new();
  if (compress != nullptr) {
    compress(a);
  }
  switch (format) {
    case ArchiveFormat::Tar:
      archive_write_set_format_pax_restricted(a);
      break;
    case ArchiveFormat::Cpio:
      archive_write_set_format_cpio_odc(a);
      break;
    case ArchiveFormat::Zip:
      archive_write_set_format_zip(a);
      break;
  }
  // From here ok carries the first failure: later members are skipped, while the closing steps
  // below still run.
  bool ok = archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
  for (const ArchiveMember& m : members) {
    if (!ok) {
      break;
    }
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.path.constData());
    archive_entry_set_perm(e, mode_t(m.perm));
    // Zero is the default for every kind; only File raises it. A hardlink is typed as a regular
    // file too, but has no body, so its declared size must stay 0.
    archive_entry_set_size(e, 0);
    switch (m.kind) {
      case ArchiveMember::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, m.data.size());
        break;
      case ArchiveMember::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case ArchiveMember::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.target.constData());
        break;
      case ArchiveMember::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.target.constData());
        break;
      case ArchiveMember::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    ok = archive_write_header(a, e) == ARCHIVE_OK;
    if (ok && m.kind == ArchiveMember::File && !m.data.isEmpty()) {
      // Returns the number of bytes taken, so a short write counts as a failure just like a
      // negative error code.
      ok = archive_write_data(a, m.data.constData(), size_t(m.data.size())) == m.data.size();
    }
    archive_entry_free(e);
  }
  if (!ok) {
    // Read before the archive is closed and freed, since the error text belongs to the archive
    // object.
    ADD_FAILURE() << "archive writer: " << (archive_error_string(a) ? archive_error_string(a) : "");
  }
  // The close stands first in the && so that it runs even after an earlier error; it also writes
  // the end of the archive, so its own failure makes the result false.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

// An unreadable or absent file gives the same empty result as an empty one.
inline QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Lowercase hex, 64 characters, not the raw 32 bytes.
inline QByteArray sha256(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// A tmpfs of the given size at a fresh folder, mounted in a mount namespace
// of the calling thread's own: threads it starts later see it, the rest of
// the machine never does. Needs root; valid() is false otherwise.
class SmallFileSystem final {
 public:
  explicit SmallFileSystem(qint64 bytes) {
    if (!m_dir.isValid() || !enterPrivateMountNamespace()) {
      return;
    }
    // For 65536 bytes this gives "size=65536,mode=0755".
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    m_mounted = ::mount("flicklet-test", QFile::encodeName(m_dir.path()).constData(), "tmpfs",
                        MS_NOSUID | MS_NODEV, options.constData()) == 0;
  }
  // The unmount runs before m_dir is destroyed, so the folder is a plain directory again when it
  // is removed. MNT_DETACH lets it succeed even while files on the mount are still open.
  ~SmallFileSystem() {
    if (m_mounted) {
      ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
  }
  Q_DISABLE_COPY_MOVE(SmallFileSystem)

  bool valid() const { return m_mounted; }
  QString path() const { return m_dir.path(); }

 private:
  static bool enterPrivateMountNamespace() {
    // Static, so the process unshares once and later instances reuse the result. The second call
    // turns off mount propagation for the whole tree; without it, mounts on shared points would
    // still spread to the original namespace.
    static const bool entered = ::unshare(CLONE_NEWNS) == 0 &&
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered;
  }

  QTemporaryDir m_dir;
  bool m_mounted = false;
};

// Every entry below the folder, as relative paths ("a", "d/", "d/x").
inline QStringList treeOf(const QString& folder) {
  QStringList out;
  const QDir root(folder);
  // A std::function, because the lambda has to call itself by name.
  std::function<void(const QString&)> walk = [&](const QString& path) {
    const QDir dir(path);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDir::Name | QDir::IgnoreCase)) {
      const QString rel = root.relativeFilePath(info.filePath());
      // isDir() follows links, so the symlink test keeps a link to a folder from being walked,
      // which could loop or leave the tree. With d holding x, and l linking to d, the result is
      // "d/", "d/x", "l".
      if (info.isDir() && !info.isSymLink()) {
        out.append(rel + QLatin1Char('/'));
        walk(info.filePath());
      } else {
        out.append(rel);
      }
    }
  };
  walk(folder);
  return out;
}

// The entries of the receive road's own hidden names in a folder: partial
// files and staging folders.
inline QStringList ourHiddenEntries(const QString& folder) {
  // The names start with a dot, so QDir::Hidden is needed to see them. Subfolders are not
  // searched.
  return QDir(folder).entryList({QStringLiteral(".flicklet-*")},
                                QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
}

class RecordingWorkspace final : public Workspace {
 public:
  void revealItem(const QString& absolutePath) override { revealed.append(absolutePath); }
  QStringList revealed;
};

// A peer on loopback: everything it reads is kept; it can write and close.
class ScriptedPeer final : public QObject {
 public:
  explicit ScriptedPeer(quint16 port) {
    QObject::connect(&socket, &AsyncSocket::readCompleted, this,
                     [this](const QByteArray& data, long) {
                       received += data;
                       // Each completed read requests the next, so received keeps growing as
                       // chunks arrive.
                       socket.readData(-1, 0);
                     });
    QObject::connect(&socket, &AsyncSocket::connectedToHost, this,
                     [this](const QString&, quint16) { socket.readData(-1, 0); });
    QObject::connect(&socket, &AsyncSocket::disconnected, this, [this] { closed = true; });
    // Connects last, once the handlers are in place. EXPECT is used because ASSERT returns from
    // the function, which a constructor does not allow.
    EXPECT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), port, 5).has_value());
  }
  void send(const QByteArray& bytes) { socket.writeData(bytes, -1, 1); }
  // Waits for the local write queue to drain; it does not show that the controller has processed
  // the bytes.
  bool waitForWritten() {
    return waitUntil([this] { return socket.pendingWriteBytes() == 0; });
  }
  AsyncSocket socket;
  QByteArray received;
  bool closed = false;
};

class ReceiveRoadTest : public ::testing::Test, protected ControllerFakes {
 protected:
  ReceiveRoadTest() = default;
  explicit ReceiveRoadTest(const QString& settingsPath) : ControllerFakes(settingsPath) {}

  void SetUp() override {
    ASSERT_TRUE(base.isValid() && saveDir.isValid());
    // Set before the controller is created, so that its temporary files can land in this test's
    // folder.
    setTemporaryDirectoryBaseForTesting(base.path());
    dealWithTheData::destroyForTesting();
    controller = makeController();
    controller->setWorkspace(&workspace);
    settings.setString(QStringLiteral("incomingDestination"), saveDir.path());
    settings.setBool(QStringLiteral("alertMeForIncomingFiles"), true);
    // Port 0 lets the system pick a free port, which connectPeer() reads back with localPort().
    ASSERT_TRUE(listener.acceptOnAddress(QHostAddress::LocalHost, 0).has_value());
    QObject::connect(&listener, &AsyncSocket::newSocketAccepted, &context,
                     [this](AsyncSocket* socket) { accept(socket); });
  }
  void TearDown() override {
    // The controller goes first, while the workspace, sockets and folders it was given still
    // exist.
    dealWithTheData::destroyForTesting();
    setTemporaryDirectoryBaseForTesting(QString());
  }

  // What the listener does with a new connection: dropped while a transfer
  // runs, else handed over. A close during a receive cancels it; an orderly
  // close with nothing under way does nothing.
  void accept(AsyncSocket* socket) {
    // Gives the socket an owner: one not deleted earlier goes with context at the end of the test.
    socket->setParent(&context);
    if (controller->transfer.transferInProgress) {
      socket->deleteLater();
      return;
    }
    // Connected before receiving starts, so an early close is not missed. The comparison with
    // receivingSocket keeps the close of an older connection from cancelling a transfer that runs
    // on another.
    QObject::connect(
        socket, &AsyncSocket::willDisconnect, &context, [this, socket](const SocketError&) {
          if (socket == controller->connections.receivingSocket &&
              controller->transfer.transferInProgress && controller->transfer.operationCancelled) {
            controller->cancelTransfer();
          }
        });
    controller->startReceivingOn(socket);
  }

  std::unique_ptr<ScriptedPeer> connectPeer() {
    auto peer = std::make_unique<ScriptedPeer>(listener.localPort());
    // Returns once the controller has a receiving socket. If one is already set from an earlier
    // peer, this passes at once and says nothing about the new connection.
    EXPECT_TRUE(waitUntil([&] { return controller->connections.receivingSocket != nullptr; }));
    return peer;
  }

  QString savedPath(const QString& name) const { return saveDir.filePath(name); }

  QTemporaryDir base;
  QTemporaryDir saveDir;
  RecordingWorkspace workspace;
  // Not owned through this pointer: it is set in SetUp() and dangles after TearDown().
  dealWithTheData* controller = nullptr;
  // Parent of accepted sockets and receiver of the lambdas above. Declared before listener, it is
  // destroyed after it.
  QObject context;
  AsyncSocket listener;
};

}  // namespace flicklet::test
