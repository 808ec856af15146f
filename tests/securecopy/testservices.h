#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace flicklet::test {

// A private session bus with gnome-keyring's Secret Service on it,
// unlocked, started once per test process (libsecret keeps its first bus).
class KeyringService final {
 public:
  static KeyringService* shared();  // nullptr when it cannot start
  static void stopShared();
  ~KeyringService();

  // Through secret-tool, as a user would look.
  QByteArray lookup(const QString& service, const QString& account) const;
  void clear(const QString& service, const QString& account) const;
  QString busAddress() const { return m_address; }

 private:
  KeyringService() = default;
  bool start();

  QTemporaryDir m_dir;
  QProcess m_bus;
  QProcess m_keyring;
  QString m_address;
};

// sshd on 127.0.0.1 on a free port with its own config and host key, a test
// user with a password, and scp/ssh wrappers that point the real tools at it
// (port, known-hosts file) and log their arguments. Needs root.
class SshdService final {
 public:
  static constexpr char kUser[] = "flicktest";

  static SshdService* shared();  // nullptr when not root or it cannot start
  static void stopShared();
  ~SshdService();

  QString root() const { return m_dir.path(); }
  QString toolFolder() const { return m_dir.path() + QStringLiteral("/bin"); }
  QString knownHostsFile() const { return m_dir.path() + QStringLiteral("/known_hosts"); }
  QString argvLog() const { return m_dir.path() + QStringLiteral("/argv.log"); }
  QString password() const { return m_password; }
  quint16 port() const { return m_port; }

  // Empties known_hosts, or fills it with the server's key.
  void forgetHostKey() const;
  void trustHostKey() const;
  // A fresh folder owned by the test user, with mode 0755 up the tree.
  QString makeRemoteFolder(const QString& name) const;

 private:
  SshdService() = default;
  bool start();
  bool lockTestUser();

  QTemporaryDir m_dir;
  QProcess m_sshd;
  QString m_password;
  quint16 m_port = 0;
  int m_userLock = -1;         // held while the test user is ours (across worktrees too)
  bool m_createdUser = false;  // removed again when the service stops
};

// Stops the shared services after the last test.
class SecureCopyTestEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override;
};

// A free TCP port on 127.0.0.1 (bound once, then released).
quint16 freeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:port.
bool loopbackPortAnswers(quint16 port, QByteArray* greeting = nullptr);

}  // namespace flicklet::test
