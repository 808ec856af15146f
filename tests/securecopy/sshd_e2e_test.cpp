// Secure copy and tunnels against the real OpenSSH client and a real sshd on
// 127.0.0.1, with passwords in a real Secret Service. Needs root (for sshd
// and the test user); skipped otherwise.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>

#include "eventloop.h"
#include "fakes.h"
#include "platform/settings.h"
#include "securecopy/scpcontroller.h"
#include "securecopy/secretservicekeychain.h"
#include "securecopy/sshtunnel.h"
#include "securecopy/toollookup.h"
#include "testservices.h"

namespace flicklet::test {
namespace {

// Runs uploads and tunnels end to end: the OpenSSH client logs in to a local sshd, with passwords
// in a Secret Service, while panels, alerts, display and host are fakes. A test prepares the known
// hosts, keychain and remote folder it depends on, because the services are shared, and sets how
// the fakes answer. It then starts a run, waits for it to connect or end, and checks alerts,
// files, keychain and the logged arguments. A message handler collects the log during each test,
// so that it can be searched for the password.
const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QString::fromLatin1(SshdService::kUser);
// The limit for one run to connect or end, so a tool that hangs fails the test instead of blocking
// it.
constexpr int kRunTimeoutMs = 30000;

// Every log line of the test, to prove no password reaches the log.
std::mutex g_logMutex;
// Guarded by g_logMutex, because Qt calls the message handler on whichever thread logs.
QStringList g_log;
// Null means that SetUp did not get as far as installing captureLog; TearDown relies on this.
QtMessageHandler g_previousHandler = nullptr;

// Records the message and hands it on to the handler that was there before, so the normal log
// output is kept. The lock is released first, so other threads need not wait for that handler.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {
    std::lock_guard lock(g_logMutex);
    g_log << message;
  }
  if (g_previousHandler != nullptr) {
    g_previousHandler(type, context, message);
  }
}

// A file that cannot be opened reads as empty. The checks for an empty known-hosts file therefore
// also accept a missing one.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file is flushed and closed when f goes out of scope, so its content is complete before a
// tool reads it.
void writeAll(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

class SecureCopyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    m_sshd = SshdService::shared();
    if (m_sshd == nullptr) {
      GTEST_SKIP() << "needs root to run sshd on 127.0.0.1 with a test user";
    }
    m_keyring = KeyringService::shared();
    if (m_keyring == nullptr) {
      GTEST_SKIP() << "gnome-keyring could not be started on a private session bus";
    }
    ASSERT_TRUE(m_local.isValid());
    m_settings = std::make_unique<Settings>(m_local.path() + "/settings.json");
    // This folder holds the wrapper the tools run through. It logs their arguments and supplies
    // the test server's port, which is how a run logged with -oPort=22 reaches that server.
    m_settings->set(settingkeys::ExecutableSearchPath, m_sshd->toolFolder());
    m_controller =
        std::make_unique<SCPController>(*m_settings, m_alerts, m_keychain, m_panel, m_display);
    m_controller->setHost(&m_host);
    m_host.onCancelTransfer = [this] { m_controller->cancelSCP(); };
    // The host key is known by default; tests about the host-key question undo this with
    // forgetHostKey.
    m_sshd->trustHostKey();
    // Removes the arguments logged by an earlier test, so the ones checked later belong to this
    // test's run.
    QFile::remove(m_sshd->argvLog());
    {
      std::lock_guard lock(g_logMutex);
      g_log.clear();
    }
    g_previousHandler = qInstallMessageHandler(captureLog);
  }

  // Also runs after a skipped SetUp, when no handler was installed and the controller is null,
  // hence the check; resetting an empty pointer does nothing.
  void TearDown() override {
    if (g_previousHandler != nullptr) {
      qInstallMessageHandler(g_previousHandler);
      g_previousHandler = nullptr;
    }
    m_controller.reset();
  }

  // Runs until the controller reports the end of its next run.
  int waitForRunEnd(SCPController& controller) {
    // Call this right after starting the run, because an end signalled before the connection below
    // is made would be missed.
    std::optional<int> status;
    // The connection belongs to this local object and ends with it. The lambda writes to status by
    // reference, so it must not be called after the function returns.
    QObject context;
    QObject::connect(&controller, &SCPController::runEnded, &context,
                     [&status](int s) { status = s; });
    EXPECT_TRUE(waitUntil([&] { return status.has_value(); }, kRunTimeoutMs));
    // A timeout has already been recorded as a failure above; -1 then differs from the statuses
    // the tests expect.
    return status.value_or(-1);
  }

  // Searches the settings file, the logged tool arguments and the captured log. The log is read
  // under the lock, since another thread may still be adding to it.
  void expectPasswordNowhereButTheKeychain() {
    const QByteArray password = m_sshd->password().toUtf8();
    EXPECT_FALSE(readAll(m_settings->filePath()).contains(password));
    EXPECT_FALSE(readAll(m_sshd->argvLog()).contains(password));
    std::lock_guard lock(g_logMutex);
    for (const QString& line : g_log) {
      EXPECT_FALSE(line.contains(m_sshd->password())) << "password in the log";
    }
  }

  // Creates a file in the test's temporary folder, which is deleted with the fixture, and returns
  // its full path.
  QString localFile(const QString& name, const QByteArray& data) {
    const QString path = m_local.path() + QLatin1Char('/') + name;
    writeAll(path, data);
    return path;
  }

  SshdService* m_sshd = nullptr;
  KeyringService* m_keyring = nullptr;
  QTemporaryDir m_local;
  std::unique_ptr<Settings> m_settings;
  ScriptedAlerts m_alerts;
  SecretServiceKeychain m_keychain;
  FakePasswordPanel m_panel;
  FakeDisplay m_display;
  FakeHost m_host;
  // Declared last and reset in TearDown, so it is gone before the settings, fakes and keychain it
  // was given.
  std::unique_ptr<SCPController> m_controller;
};

TEST_F(SecureCopyE2E, ValidatesANewDestination) {
  // Undoes SetUp's preparation. Without a known key the tool asks its question, and without a
  // stored password the panel has to be shown.
  m_sshd->forgetHostKey();
  m_keyring->clear(kHost, kUser);
  const QString remote = m_sshd->makeRemoteFolder(QStringLiteral("validate"));
  const QByteArray testData = "Flicklet test file\n";
  const QString testFile = localFile(QStringLiteral("test.txt"), testData);
  m_panel.onShow = [this](const QString&) { m_panel.authenticate(m_sshd->password(), true); };

  m_controller->beginSCPUploadValidation(testFile, kUser, kHost, remote);
  // Marks the run as a validation. It has to be false again afterwards, or a later upload could be
  // handled as one.
  EXPECT_TRUE(m_controller->validationFlag());
  EXPECT_EQ(waitForRunEnd(*m_controller), 0);

  // The host-key question showed the key line the tool printed.
  ASSERT_FALSE(m_alerts.shown.empty());
  // The reference, and the pointer from find below, stay valid because the run is over and no
  // alert is added to the list any more.
  const AlertRequest& question = m_alerts.shown.front();
  EXPECT_TRUE(question.title.startsWith(QStringLiteral("The authenticity of host")));
  EXPECT_TRUE(
      question.informativeText.startsWith(QStringLiteral("ED25519 key fingerprint is SHA256:")));
  EXPECT_EQ(question.buttons, (QStringList{"Continue", "Abort"}));
  ASSERT_EQ(m_panel.prompts.size(), 1);
  EXPECT_TRUE(m_panel.prompts.first().contains(kUser + QStringLiteral("@127.0.0.1's password:")));
  const AlertRequest* validated = m_alerts.find(QStringLiteral("Server validated."));
  ASSERT_NE(validated, nullptr);
  EXPECT_EQ(validated->informativeText, QStringLiteral("Adding to destinations list..."));
  // A validation ends by adding the destination, while finishUp belongs to a normal upload and
  // must be absent.
  EXPECT_TRUE(m_host.calls.contains(QStringLiteral("addAdditionalRemoteDestination")));
  EXPECT_FALSE(m_host.calls.contains(QStringLiteral("finishUp")));
  EXPECT_EQ(m_display.addWindowClosed, 1);
  EXPECT_FALSE(m_controller->validationFlag());
  EXPECT_EQ(readAll(remote + "/test.txt"), testData);
  EXPECT_EQ(m_keyring->lookup(kHost, kUser), m_sshd->password().toUtf8());
  EXPECT_FALSE(readAll(m_sshd->knownHostsFile()).isEmpty());
  // The arguments as the worker built them, the operands after "--".
  const QList<QByteArray> argv = readAll(m_sshd->argvLog()).split('\n');
  // Indices up to 5 are read below, so six entries are needed. The comparison starts at 1, after
  // the first logged line.
  ASSERT_GE(argv.size(), 6);
  EXPECT_EQ(argv[1], "-r");
  EXPECT_EQ(argv[2], "-oPort=22");
  EXPECT_EQ(argv[3], "--");
  EXPECT_EQ(argv[4], testFile.toUtf8());
  EXPECT_EQ(argv[5], (kUser + "@127.0.0.1:" + remote).toUtf8());
  expectPasswordNowhereButTheKeychain();
}

TEST_F(SecureCopyE2E, AbortAtTheHostKeyQuestionFailsAndTrustsNothing) {
  m_sshd->forgetHostKey();
  const QString remote = m_sshd->makeRemoteFolder(QStringLiteral("abort"));
  const QString testFile = localFile(QStringLiteral("test.txt"), "x");
  // Chooses the second button only if it is Abort; other alerts get the first. For an alert with a
  // single button, value(1) gives an empty string instead of reading past the end.
  m_alerts.chooser = [](const AlertRequest& r) {
    return r.buttons.value(1) == QStringLiteral("Abort") ? 1 : 0;
  };

  m_controller->beginSCPUpload(testFile, kUser, kHost, remote);
  // 255 is the status ssh uses for its own connection errors, as opposed to the status of a remote
  // command.
  EXPECT_EQ(waitForRunEnd(*m_controller), 255);

  // Exactly two: the host-key question and the failure that follows from its answer.
  ASSERT_EQ(m_alerts.titles().size(), 2);
  EXPECT_EQ(m_alerts.titles().last(), QStringLiteral("Connection failed."));
  // The password must not be asked for once the host has been turned down.
  EXPECT_TRUE(m_panel.prompts.isEmpty());
  EXPECT_TRUE(m_host.calls.contains(QStringLiteral("cancelTransfer")));
  EXPECT_TRUE(readAll(m_sshd->knownHostsFile()).isEmpty());
  EXPECT_FALSE(QFile::exists(remote + "/test.txt"));
}

TEST_F(SecureCopyE2E, UploadsANameWithABlankIntoAPathWithABlank) {
  // Stored in advance, so the prompt can be answered from the keychain without the panel.
  ASSERT_EQ(m_keychain.keychainStorePassword(kHost, kUser, m_sshd->password().toUtf8()), 0);
  const QString remote = m_sshd->makeRemoteFolder(QStringLiteral("in dir"));
  // Three MiB of changing bytes, so a lost or shifted block alters the hash. For i = 1 the value
  // is 7919 >> 3 = 989, and the cast keeps its low byte, 221. The product grows to about 24.9
  // billion, more than 32 bits hold, so i needs the 64 bits of qsizetype.
  QByteArray data(3 * 1024 * 1024, '\0');
  for (qsizetype i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>((i * 7919) >> 3);
  }
  const QString file = localFile(QStringLiteral("a b.txt"), data);

  m_controller->beginSCPUpload(file, kUser, kHost, remote);
  EXPECT_EQ(waitForRunEnd(*m_controller), 0);

  EXPECT_TRUE(m_panel.prompts.isEmpty());
  EXPECT_TRUE(m_alerts.shown.empty()) << m_alerts.titles().join(", ").toStdString();
  // Comparing hashes keeps a failure message at 32 bytes instead of 3 MiB.
  EXPECT_EQ(QCryptographicHash::hash(readAll(remote + "/a b.txt"), QCryptographicHash::Sha256),
            QCryptographicHash::hash(data, QCryptographicHash::Sha256));
  // Compares the whole list in order, so an extra call, such as a cancel, would fail the test too.
  EXPECT_EQ(m_host.calls, (QStringList{"getGoing:1", "setTransferInProgress:1", "setMenubarState:0",
                                       "finishUp"}));
  EXPECT_EQ(m_display.vortex, 1);
  EXPECT_TRUE(m_display.messages.contains(QStringLiteral("contacting host...")));
  EXPECT_TRUE(m_display.percents.contains(QStringLiteral("100%")));
  EXPECT_TRUE(m_display.fileNames.contains(QStringLiteral("a b.txt")));
  expectPasswordNowhereButTheKeychain();
}

TEST_F(SecureCopyE2E, AWrongKeychainPasswordLeadsToThePanelAndIsReplaced) {
  ASSERT_EQ(m_keychain.keychainStorePassword(kHost, kUser, "not the password"), 0);
  const QString remote = m_sshd->makeRemoteFolder(QStringLiteral("wrong"));
  const QString file = localFile(QStringLiteral("w.txt"), "wrong keychain\n");
  m_alerts.answers[QStringLiteral("Error")] = 1;  // "Cancel" to Passwords and Keys
  m_panel.onShow = [this](const QString&) { m_panel.authenticate(m_sshd->password(), true); };

  m_controller->beginSCPUpload(file, kUser, kHost, remote);
  EXPECT_EQ(waitForRunEnd(*m_controller), 0);

  // The server's refusal is reported first, then comes the question about the stored password.
  // Only after both does the panel ask for a new one, once.
  ASSERT_EQ(m_alerts.titles(),
            (QStringList{"Your authentication credentials were not accepted.", "Error"}));
  EXPECT_EQ(m_alerts.shown[1].informativeText,
            QStringLiteral("Your current keychain password was rejected by the server.Would you "
                           "like to edit it?"));
  EXPECT_EQ(m_alerts.shown[1].buttons, (QStringList{"Open Passwords and Keys", "Cancel"}));
  EXPECT_EQ(m_panel.prompts.size(), 1);
  EXPECT_TRUE(m_host.calls.contains(QStringLiteral("finishUp")));
  EXPECT_EQ(readAll(remote + "/w.txt"), QByteArray("wrong keychain\n"));
  // The panel answered with true, so the password that worked has replaced the wrong one.
  EXPECT_EQ(m_keyring->lookup(kHost, kUser), m_sshd->password().toUtf8());
}

TEST_F(SecureCopyE2E, AMissingRemoteFolderFailsTheConnection) {
  ASSERT_EQ(m_keychain.keychainStorePassword(kHost, kUser, m_sshd->password().toUtf8()), 0);
  const QString file = localFile(QStringLiteral("m.txt"), "m");

  m_controller->beginSCPUpload(file, kUser, kHost, QStringLiteral("/nonexistent/dir"));
  // The login works, and the status 1 comes from the failed copy, not 255 as for a refused
  // connection. The user still sees the connection alert.
  EXPECT_EQ(waitForRunEnd(*m_controller), 1);

  const AlertRequest* failed = m_alerts.find(QStringLiteral("Connection failed."));
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->informativeText.contains(QStringLiteral("chosen server.  \rThe network")));
  EXPECT_TRUE(m_host.calls.contains(QStringLiteral("cancelTransfer")));
  EXPECT_FALSE(m_host.calls.contains(QStringLiteral("finishUp")));
  EXPECT_FALSE(m_host.calls.contains(QStringLiteral("addAdditionalRemoteDestination")));
  EXPECT_TRUE(m_controller->scpLog().contains(QStringLiteral("ended with status 1.")));
}

TEST_F(SecureCopyE2E, CancelAtThePasswordPromptEndsQuietlyAndTheNextUploadWorks) {
  m_keyring->clear(kHost, kUser);
  const QString remote = m_sshd->makeRemoteFolder(QStringLiteral("cancel"));
  const QString file = localFile(QStringLiteral("c.txt"), "after cancel\n");
  m_panel.onShow = [this](const QString&) { m_panel.cancel(); };

  m_controller->beginSCPUpload(file, kUser, kHost, remote);
  // The status of a cancelled run is left open; what counts is that the run ends and no failure is
  // shown.
  waitForRunEnd(*m_controller);

  EXPECT_EQ(m_alerts.find(QStringLiteral("Connection failed.")), nullptr);
  EXPECT_TRUE(m_host.calls.contains(QStringLiteral("cancelTransfer")));
  EXPECT_FALSE(m_host.calls.contains(QStringLiteral("finishUp")));
  EXPECT_FALSE(QFile::exists(remote + "/c.txt"));

  // Forgets the cancelled run's calls, so finishUp below can only come from the second upload.
  m_host.calls.clear();
  m_panel.onShow = [this](const QString&) { m_panel.authenticate(m_sshd->password(), false); };
  m_controller->beginSCPUpload(file, kUser, kHost, remote);
  EXPECT_EQ(waitForRunEnd(*m_controller), 0);
  EXPECT_TRUE(m_host.calls.contains(QStringLiteral("finishUp")));
  // The alerts were not cleared in between, so this covers the cancelled run as well.
  EXPECT_TRUE(m_alerts.shown.empty()) << m_alerts.titles().join(", ").toStdString();
  EXPECT_EQ(readAll(remote + "/c.txt"), QByteArray("after cancel\n"));
  // The panel answered with false, so even an accepted password must not be stored.
  EXPECT_TRUE(m_keyring->lookup(kHost, kUser).isEmpty());
}

// Adds a tunnel with a fake panel to the fixture. The forward leads from a free local port back to
// the test sshd, so an SSH greeting on the local port proves that data passes through it.
class TunnelE2E : public SecureCopyE2E {
 protected:
  void SetUp() override {
    SecureCopyE2E::SetUp();
    // A skip in the base SetUp returns from that function only. Without this check the code below
    // would dereference m_settings while it is still null.
    if (IsSkipped()) {
      return;
    }
    m_tunnel = std::make_unique<SSHTunnel>(*m_settings, m_alerts, m_keychain, m_tunnelPanel);
    // Fills the panel from the settings, so the test's own values are set after it.
    m_tunnel->displayWindow();
    m_localPort = freeLoopbackPort();
    // The tunnel port, last, stays empty; the logged arguments then show -oPort=22.
    m_tunnelPanel.values = SSHTunnelPanel::Fields{
        kHost, QString::number(m_sshd->port()), QString::number(m_localPort), kHost, kUser, {}};
  }
  void TearDown() override {
    // The tunnel works with the settings and the fakes, so it has to go before the base fixture is
    // taken down.
    m_tunnel.reset();
    SecureCopyE2E::TearDown();
  }

  FakeTunnelPanel m_tunnelPanel;
  std::unique_ptr<SSHTunnel> m_tunnel;
  quint16 m_localPort = 0;
};

TEST_F(TunnelE2E, OpensAndClosesALocalForward) {
  ASSERT_EQ(m_keychain.keychainStorePassword(kHost, kUser, m_sshd->password().toUtf8()), 0);
  EXPECT_EQ(m_tunnelPanel.title, QStringLiteral("Create SSH Tunnel"));
  m_tunnelPanel.actions.startTunnel();
  // Start is disabled at once, before the tool has answered, and comes back when the tunnel has
  // ended.
  EXPECT_FALSE(m_tunnelPanel.startEnabled);
  ASSERT_TRUE(waitUntil([&] { return m_tunnel->isTunnelCreated(); }, kRunTimeoutMs))
      << m_alerts.titles().join(", ").toStdString();

  EXPECT_EQ(m_tunnelPanel.infoTitle, QStringLiteral("Tunnel: local port %1 to port %2 of 127.0.0.1")
                                         .arg(m_localPort)
                                         .arg(m_sshd->port()));
  EXPECT_FALSE(m_tunnelPanel.panelVisible);
  EXPECT_EQ(m_settings->stringArrayForKey(QStringLiteral("tunneledhosts")).value(0), kHost);
  QByteArray greeting;
  // Polled for up to ten seconds, so the test does not depend on the exact moment the forward
  // starts to answer.
  ASSERT_TRUE(waitUntil([&] { return loopbackPortAnswers(m_localPort, &greeting); }, 10000));
  // This is the server's own banner, read through the forward. The version is part of the check,
  // so a different sshd release would fail here.
  EXPECT_TRUE(greeting.startsWith("SSH-2.0-OpenSSH_9.2p1")) << greeting.constData();
  const QList<QByteArray> argv = readAll(m_sshd->argvLog()).split('\n');
  ASSERT_GE(argv.size(), 6);
  // With -N no remote command runs, so the process exists for the forward alone and stays until it
  // is closed.
  EXPECT_EQ(argv[1], "-N");
  EXPECT_EQ(argv[2],
            QStringLiteral("-L%1:127.0.0.1:%2").arg(m_localPort).arg(m_sshd->port()).toUtf8());
  EXPECT_EQ(argv[3], (kUser + "@127.0.0.1").toUtf8());
  EXPECT_EQ(argv[4], "-oPort=22");
  EXPECT_EQ(argv[5], "-v");

  bool ended = false;
  // Connected before closeTunnel is called, so an end that comes at once is not missed.
  QObject::connect(m_tunnel.get(), &SSHTunnel::tunnelEnded, m_tunnel.get(),
                   [&ended](int) { ended = true; });
  m_tunnelPanel.actions.closeTunnel();
  ASSERT_TRUE(waitUntil([&] { return ended; }, kRunTimeoutMs));
  // Closing asks for confirmation first, which the scripted alerts answer without a chooser of the
  // test.
  EXPECT_NE(m_alerts.find(QStringLiteral("Are you sure you want to close this tunnel?")), nullptr);
  EXPECT_FALSE(m_tunnelPanel.infoVisible);
  EXPECT_EQ(m_tunnel->sshpid(), 0);
  EXPECT_TRUE(m_tunnelPanel.startEnabled);
  // The local port has to fall silent too, which shows that the ssh process has gone and not just
  // its window.
  EXPECT_FALSE(loopbackPortAnswers(m_localPort));
  expectPasswordNowhereButTheKeychain();
}

TEST_F(TunnelE2E, AsksAboutAnUnknownHostKeyAndStoresATypedPassword) {
  m_sshd->forgetHostKey();
  m_keyring->clear(kHost, kUser);
  // Both questions come up while waitUntil is running below, so the answers are given from the
  // fake panel's callbacks.
  m_tunnelPanel.onHostKey = [this] { m_tunnelPanel.actions.acceptHost(); };
  m_tunnelPanel.onPassword = [this](const QString&) {
    m_tunnelPanel.actions.authenticate(m_sshd->password(), true);
  };
  m_tunnelPanel.actions.startTunnel();
  ASSERT_TRUE(waitUntil([&] { return m_tunnel->isTunnelCreated(); }, kRunTimeoutMs))
      << m_alerts.titles().join(", ").toStdString();
  EXPECT_TRUE(m_tunnelPanel.hostKeyKey.startsWith(QStringLiteral("ED25519 key fingerprint is")));
  EXPECT_TRUE(m_tunnelPanel.hostKeyMsg.startsWith(QStringLiteral("The authenticity of host")));
  EXPECT_EQ(m_tunnelPanel.prompts.size(), 1);
  // The password was typed with true, so after the login it has to be in the keychain.
  EXPECT_EQ(m_keyring->lookup(kHost, kUser), m_sshd->password().toUtf8());
  EXPECT_FALSE(readAll(m_sshd->knownHostsFile()).isEmpty());
  bool ended = false;
  QObject::connect(m_tunnel.get(), &SSHTunnel::tunnelEnded, m_tunnel.get(),
                   [&ended](int) { ended = true; });
  m_tunnelPanel.actions.closeTunnel();
  ASSERT_TRUE(waitUntil([&] { return ended; }, kRunTimeoutMs));
  expectPasswordNowhereButTheKeychain();
}

TEST_F(TunnelE2E, ThreeWrongPasswordsFailTheAuthentication) {
  m_keyring->clear(kHost, kUser);
  // Gives the same wrong answer to each prompt. By default the OpenSSH client asks three times
  // before it gives up, which ends the run without further action here.
  m_tunnelPanel.onPassword = [this](const QString&) {
    m_tunnelPanel.actions.authenticate(QStringLiteral("wrong password"), false);
  };
  bool ended = false;
  QObject::connect(m_tunnel.get(), &SSHTunnel::tunnelEnded, m_tunnel.get(),
                   [&ended](int) { ended = true; });
  m_tunnelPanel.actions.startTunnel();
  ASSERT_TRUE(waitUntil([&] { return ended; }, kRunTimeoutMs));

  EXPECT_EQ(m_tunnelPanel.prompts.size(), 3);
  EXPECT_EQ(m_tunnelPanel.passError, QStringLiteral("Permission denied. Try again."));
  // The refusals that allow another try appear in the panel only; the single alert comes with the
  // final failure.
  ASSERT_EQ(m_alerts.shown.size(), 1u) << m_alerts.titles().join(", ").toStdString();
  EXPECT_EQ(m_alerts.shown[0].title, QStringLiteral("Error"));
  EXPECT_EQ(m_alerts.shown[0].informativeText, QStringLiteral("Authentication failed."));
  EXPECT_FALSE(m_tunnelPanel.panelVisible);
  EXPECT_FALSE(m_tunnel->isTunnelCreated());
  EXPECT_TRUE(m_tunnelPanel.startEnabled);
}

TEST_F(TunnelE2E, ARefusedConnectionEndsWithAnError) {
  // The test relies on nothing listening on loopback port 1.
  m_tunnelPanel.values.tunnelPort = QStringLiteral("1");
  // The wrapper fixes the port, so point the tool at a folder without it.
  m_settings->set(settingkeys::ExecutableSearchPath, QStringLiteral("/nonexistent"));
  bool ended = false;
  QObject::connect(m_tunnel.get(), &SSHTunnel::tunnelEnded, m_tunnel.get(),
                   [&ended](int) { ended = true; });
  m_tunnelPanel.actions.startTunnel();
  ASSERT_TRUE(waitUntil([&] { return ended; }, kRunTimeoutMs));
  ASSERT_EQ(m_alerts.shown.size(), 1u);
  // This text comes from the ssh client, so one has been found although the search folder does not
  // exist.
  EXPECT_TRUE(m_alerts.shown[0].informativeText.contains(QStringLiteral("Connection refused")))
      << m_alerts.shown[0].informativeText.toStdString();
  // A failed connection has to free the button again, or the user could not try once more.
  EXPECT_TRUE(m_tunnelPanel.startEnabled);
}

}  // namespace
}  // namespace flicklet::test
