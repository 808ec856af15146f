// The pseudo-terminal runner and the secure-copy conversation against small
// stand-in tools (shell scripts), so these run without root or sshd.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <fcntl.h>

#include "eventloop.h"
#include "fakes.h"
#include "platform/settings.h"
#include "securecopy/keychain.h"
#include "securecopy/ptyprocess.h"
#include "securecopy/scpcontroller.h"
#include "securecopy/toollookup.h"

namespace flicklet::test {
namespace {

// Tests the pseudo-terminal runner alone, then an SCPController that runs a script named scp
// instead of the real tool. Runner tests start a tool, read until its output ends and then call
// finish for the exit status; readUntilEnd does the reading and gives up after 200 rounds, so a
// tool that hangs fails the test. Controller tests write the script, choose how the fake panel
// answers, begin an upload and wait for runEnded. They then inspect alerts, host calls and the
// files the script wrote.
QByteArray readUntilEnd(PtyProcess& pty) {
  QByteArray all;
  for (int i = 0; i < 200; ++i) {
    if (pty.waitAndRead(all, 100) == PtyProcess::ReadStatus::Ended) {
      break;
    }
  }
  return all;
}

TEST(PtyProcess, ReportsExitStatusSignalsAndExecFailure) {
  struct Case {
    QList<QByteArray> argv;
    int status;
  };
  // A normal exit keeps its own code, while death by signal n becomes 128 + n, so kill -9 gives
  // 137. The last tool does not exist and has to give 2.
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "kill -9 $$"}, 128 + 9},
      {{"/nonexistent/tool"}, 2},
  };
  for (const Case& c : cases) {
    PtyProcess pty;
    // Starting succeeds even for the missing tool: a process exists by then, and the failed exec
    // shows only later, as status 2 and a message in the output.
    ASSERT_EQ(pty.start(c.argv.first(), c.argv), 0);
    EXPECT_GT(pty.pid(), 0);
    const QByteArray output = readUntilEnd(pty);
    EXPECT_EQ(pty.finish(), c.status) << c.argv.join(' ').constData();
    EXPECT_EQ(pty.pid(), 0);  // cleared once reaped
    if (c.status == 2) {
      EXPECT_TRUE(output.contains("execve failed")) << output.constData();
    }
  }
}

TEST(PtyProcess, AnswersAPromptWithoutEchoAndKeepsTheMasterPrivate) {
  PtyProcess pty;
  // Echo is switched off before the prompt is printed, so once the prompt is seen the answer
  // cannot be echoed. In the reverse order the answer could appear twice.
  ASSERT_EQ(pty.start("/bin/sh", {"/bin/sh", "-c",
                                  "stty -echo; printf 'Password: '; read p; echo \"got:$p\""}),
            0);
  QByteArray output;
  // Output may arrive in pieces, so reading goes on until the whole prompt is there, for at most
  // 50 rounds.
  for (int i = 0; i < 50 && !output.contains("Password: "); ++i) {
    pty.waitAndRead(output, 100);
  }
  ASSERT_TRUE(output.endsWith("Password: "));
  // Eight bytes: seven for the answer with its blank, one for the newline that ends the shell's
  // read.
  EXPECT_EQ(pty.writeAll("se cret\n"), 8);
  output += readUntilEnd(pty);
  EXPECT_TRUE(output.contains("got:se cret"));
  EXPECT_EQ(output.count("se cret"), 1);  // not echoed
  EXPECT_EQ(pty.finish(), 0);
  EXPECT_EQ(pty.writeAll("late\n"), -1);  // the run is over: nothing is written
}

TEST(PtyProcess, TerminateEndsAToolWaitingAtAPrompt) {
  PtyProcess pty;
  ASSERT_EQ(pty.start("/bin/sh", {"/bin/sh", "-c", "printf 'Password: '; read p"}), 0);
  QByteArray output;
  for (int i = 0; i < 50 && !output.contains("Password: "); ++i) {
    pty.waitAndRead(output, 100);
  }
  // Having seen the prompt, the test knows that the shell is running its script. The request
  // arrives as SIGTERM, number 15, so the status is 143.
  pty.requestTerminate();
  readUntilEnd(pty);
  EXPECT_EQ(pty.finish(), 128 + 15);
}

// A keychain in memory, for conversations with stand-in tools.
class MemoryKeychain final : public Keychain {
 public:
  // The key is service, newline, account, for example "h\nu". The separator keeps pairs such as ab
  // with c and a with bc apart.
  tl::expected<QByteArray, int> keychainCopyPassword(const QString& s, const QString& a) override {
    const auto it = items.find(s + '\n' + a);
    if (it == items.end()) {
      return tl::make_unexpected(static_cast<int>(kKeychainItemNotFound));
    }
    return it->second;
  }
  int keychainStorePassword(const QString& s, const QString& a, const QByteArray& p) override {
    items[s + '\n' + a] = p;
    return kKeychainOK;
  }
  // Public, so tests can place and inspect passwords without going through the interface.
  std::map<QString, QByteArray> items;
};

// The controller with a stand-in "scp" script in the tool folder.
class FakeToolConversation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QDir().mkpath(m_dir.path() + "/bin");
    m_settings = std::make_unique<Settings>(m_dir.path() + "/settings.json");
    // Makes the controller find the script from writeTool instead of an installed scp.
    m_settings->set(settingkeys::ExecutableSearchPath, m_dir.path() + "/bin");
    m_controller =
        std::make_unique<SCPController>(*m_settings, m_alerts, m_keychain, m_panel, m_display);
    m_controller->setHost(&m_host);
    // A cancel at the host comes back to the controller as cancelSCP, so a run that waits at a
    // prompt is really ended.
    m_host.onCancelTransfer = [this] { m_controller->cancelSCP(); };
    // Collects the statuses in the order the runs end, so m_ended[1] belongs to the second run.
    // Connected before a run can start, so no end is missed.
    QObject::connect(m_controller.get(), &SCPController::runEnded, m_controller.get(),
                     [this](int s) { m_ended.push_back(s); });
  }

  // Replaces the script for the runs that follow. It is closed before use, so the whole text is
  // written, and gets the execute permission it needs to be started by path.
  void writeTool(const QByteArray& body) {
    QFile f(m_dir.path() + "/bin/scp");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // The count is a total since SetUp, not a number of further runs: a test waiting for its second
  // run asks for 2.
  bool waitForEnds(size_t count) {
    return waitUntil([&] { return m_ended.size() >= count; }, 15000);
  }

  QTemporaryDir m_dir;
  std::unique_ptr<Settings> m_settings;
  ScriptedAlerts m_alerts;
  MemoryKeychain m_keychain;
  FakePasswordPanel m_panel;
  FakeDisplay m_display;
  FakeHost m_host;
  std::unique_ptr<SCPController> m_controller;
  std::vector<int> m_ended;
};

TEST_F(FakeToolConversation, ACancelledRunNeverLooksLikeALaterSuccessOrValidation) {
  // Waits at its prompt, then fails: the spec's stale-flag case.
  writeTool("stty -echo\nprintf \"u@h's password: \"\nread p\nexit 1\n");
  m_panel.onShow = [this](const QString&) { m_panel.cancel(); };
  m_controller->beginSCPUploadValidation(m_dir.path() + "/settings.json", "u", "h", "/p");
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_TRUE(m_alerts.shown.empty());
  // A run left over here could still change the flags or the outcome of the next one.
  EXPECT_EQ(m_controller->pendingRuns(), 0);

  // The next run fails on its own: it must show the failure, not succeed or validate.
  m_panel.onShow = [this](const QString&) { m_panel.authenticate("pw", false); };
  // Forgets the first run's calls, so the two negative checks below speak about the second run
  // alone.
  m_host.calls.clear();
  m_controller->beginSCPUpload(m_dir.path() + "/settings.json", "u", "h", "/p");
  ASSERT_TRUE(waitForEnds(2));
  EXPECT_EQ(m_ended[1], 1);
  EXPECT_EQ(m_alerts.titles(), QStringList{"Connection failed."});
  EXPECT_FALSE(m_host.calls.contains("finishUp"));
  EXPECT_FALSE(m_host.calls.contains("addAdditionalRemoteDestination"));
}

TEST_F(FakeToolConversation, ReportsToolLinesAndPassphrasePromptsStayOutOfTheKeychain) {
  // A password for the same host and user is stored already. If the passphrase prompt were handled
  // as a password prompt, this value would be sent to the tool or be overwritten.
  m_keychain.items["h\nu"] = "stored";
  // Both message lines end in carriage return and newline, but the alerts must carry the text
  // without them. The answer goes to a file beside the script, so the test can see exactly what
  // was sent.
  writeTool(
      "stty -echo\n"
      "printf \"Enter passphrase for key '/k': \"\nread k\n"
      "printf 'Secure channel refused.\\r\\n'\n"
      "printf 'ssh: connect to host h port 22: Connection timed out\\r\\n'\n"
      "echo \"answer:$k\" > \"$(dirname \"$0\")/answer\"\n"
      "exit 0\n");
  // The answer asks to be stored, so leaving the keychain alone is up to the controller.
  m_panel.onShow = [this](const QString&) { m_panel.authenticate("key phrase", true); };
  m_controller->beginSCPUpload(m_dir.path() + "/settings.json", "u", "h", "/p");
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_EQ(m_panel.prompts, QStringList{"Enter passphrase for key '/k': "});
  EXPECT_EQ(m_keychain.items["h\nu"], QByteArray("stored"));  // neither read nor replaced
  QFile answer(m_dir.path() + "/bin/answer");
  ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
  EXPECT_EQ(answer.readAll(), QByteArray("answer:key phrase\n"));
  ASSERT_EQ(m_alerts.shown.size(), 2u);
  EXPECT_EQ(m_alerts.shown[0].informativeText, QStringLiteral("Secure channel refused."));
  EXPECT_EQ(m_alerts.shown[1].informativeText,
            QStringLiteral("ssh: connect to host h port 22: Connection timed out"));
  // The exit status 0 decides the outcome: the upload counts as finished although two alerts were
  // shown.
  EXPECT_TRUE(m_host.calls.contains("finishUp"));
}

TEST_F(FakeToolConversation, TellsTheDelegateAndHonoursTheCopyType) {
  struct Delegate final : public SecureCopyDelegate {
    void scpFinished() override { ++finished; }
    int finished = 0;
  } delegate;
  m_controller->setDelegate(&delegate);
  // Writes each argument on a line of its own to a file beside the script.
  writeTool("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n");
  const QString item = m_dir.path() + "/settings.json";
  m_controller->setCopyTypeRow(1);
  m_controller->beginSCPUpload(item, "u", "h", "/remote/path");
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_EQ(delegate.finished, 1);
  QFile args(m_dir.path() + "/bin/args");
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  // With copy type 1 the local path is also the destination, so /remote/path does not appear. The
  // double dash ends the options, so the operands after it cannot be taken for options.
  EXPECT_EQ(args.readAll(),
            "-r\n-oPort=22\n--\n" + item.toUtf8() + "\nu@h:" + item.toUtf8() + "\n");
  EXPECT_TRUE(m_host.calls.contains("finishUp"));
}

TEST_F(FakeToolConversation, RefusesBadTargetsAndPasswordsWithoutStartingOrSending) {
  // Refused before a tool starts, so there is no run to wait for and the checks can follow at
  // once.
  m_controller->beginSCPUpload(m_dir.path() + "/settings.json", "-oProxyCommand=x", "h", "/p");
  EXPECT_EQ(m_alerts.titles(), QStringList{"Error"});
  EXPECT_EQ(m_controller->pendingRuns(), 0);
  EXPECT_TRUE(m_host.calls.contains("cancelTransfer"));  // not left busy

  writeTool(
      "stty -echo\nprintf \"u@h's password: \"\nread p\necho \"$p\" > \"$(dirname "
      "\"$0\")/answer\"\n");
  bool refused = false;
  m_panel.onShow = [&](const QString&) {
    if (!refused) {
      refused = true;
      m_panel.authenticate(QString(255, u'x'), true);  // too long: refused, panel stays
      m_panel.authenticate(QStringLiteral("ok"), false);
    }
  };
  // Drops the alert about the user name, so the single Error expected below is the one for the
  // long password.
  m_alerts.shown.clear();
  m_controller->beginSCPUpload(m_dir.path() + "/settings.json", "u", "h", "/p");
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_EQ(m_alerts.titles(), QStringList{"Error"});
  // The refused password asked to be stored and the accepted one did not, so the keychain has to
  // stay empty.
  EXPECT_TRUE(m_keychain.items.empty());
  QFile answer(m_dir.path() + "/bin/answer");
  ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
  EXPECT_EQ(answer.readAll(), QByteArray("ok\n"));
}

}  // namespace
}  // namespace flicklet::test
