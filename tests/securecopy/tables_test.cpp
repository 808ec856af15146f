// Table tests of the pure pieces: the tokenizer, the host-key split, the
// banner classes, the line rules, progress parsing, targets and ports.
#include <gtest/gtest.h>

#include <cstring>

#include "securecopy/conversationrules.h"
#include "securecopy/linesplitter.h"
#include "securecopy/remotetarget.h"
#include "securecopy/scpcontroller.h"
#include "securecopy/searchingadditions.h"
#include "securecopy/sshversionprobe.h"
#include "securecopy/stringtables.h"
#include "securecopy/tunnelports.h"

namespace flicklet {
namespace {

TEST(TokenizeLine, SplitsInPlaceAndGrows) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  };
  // Only blanks, tabs and line ends separate tokens. Other control bytes such as 01 and 7f stay
  // inside their token.
  const Case cases[] = {
      {"a  b\tc\r\n", {"a", "b", "c"}},
      {"", {}},
      {"   \t\r\n", {}},
      {"\x01x y\x7f", {"\x01x", "y\x7f"}},
      {"  lead trail  ", {"lead", "trail"}},
  };
  for (const Case& c : cases) {
    // The tokenizer gets a writable copy because it cuts the tokens in place. The buffer has to
    // outlive the checks below, which read the tokens through the returned pointers.
    std::string buffer = c.line;
    ArgVector vector;
    char** out = nullptr;
    const int n = tokenizeLine(&vector, buffer.data(), &out);
    ASSERT_EQ(n, static_cast<int>(c.tokens.size())) << c.line;
    for (int i = 0; i < n; ++i) {
      EXPECT_STREQ(out[i], c.tokens[static_cast<size_t>(i)].c_str());
    }
    // The list ends with a null pointer, the form the exec family expects, and this holds for zero
    // tokens too.
    EXPECT_EQ(out[n], nullptr);
  }
  std::string many;
  for (int i = 0; i < 25; ++i) {
    many += "t" + std::to_string(i) + " ";
  }
  ArgVector vector;
  char** out = nullptr;
  EXPECT_EQ(tokenizeLine(&vector, many.data(), &out), 25);
  // 25 tokens and the closing null pointer need 26 places, which a capacity of 30 covers.
  EXPECT_EQ(vector.capacity(), 30);  // grew twice
  EXPECT_STREQ(out[24], "t24");
  // The shared vector is used when none is given.
  std::string line = "x y";
  EXPECT_EQ(tokenizeLine(nullptr, line.data(), &out), 2);
}

TEST(UnknownHostInfo, ShowsTheFingerprintLineForEveryKeyType) {
  struct Case {
    const char* notice;
    const char* msg;
    const char* key;
  };
  // The second host name holds RSA, Are and DSA on purpose: a search for those words over the
  // whole notice would cut inside the name instead of at the fingerprint line. The last case has
  // no fingerprint line, so the key becomes the fallback text while the message is still filled.
  const Case cases[] = {
      {"\rThe authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\r\n"
       "ED25519 key fingerprint is SHA256:abc.\r\n",
       "The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.",
       "ED25519 key fingerprint is SHA256:abc."},
      {"The authenticity of host 'RSAhost.Are.DSA (10.0.0.1)' can't be established.\r\n"
       "ECDSA key fingerprint is SHA256:def.\r\n"
       "Are you sure you want to continue connecting (yes/no/[fingerprint])? ",
       "The authenticity of host 'RSAhost.Are.DSA (10.0.0.1)' can't be established.",
       "ECDSA key fingerprint is SHA256:def."},
      {"The authenticity of host 'h (1.2.3.4)' can't be established.\n"
       "RSA key fingerprint is 9f:aa.\n",
       "The authenticity of host 'h (1.2.3.4)' can't be established.",
       "RSA key fingerprint is 9f:aa."},
      {"The authenticity of host 'h' can't be established.\n",
       "The authenticity of host 'h' can't be established.", kUnknownHostKeyFallback},
  };
  for (const Case& c : cases) {
    const UnknownHostInfo info = unknownHostInfoFromString(QString::fromUtf8(c.notice));
    EXPECT_EQ(info.msg, QString::fromUtf8(c.msg)) << c.notice;
    EXPECT_EQ(info.key, QString::fromUtf8(c.key)) << c.notice;
  }
}

TEST(SSHBanner, Classifies) {
  struct Case {
    const char* banner;
    int kind;
  };
  // Old and new OpenSSH releases fall into classes 0, 1 and 2: 3.4 gives 0, 3.5 and 3.8.1 give 1,
  // 9.2 gives 2. Version 10.0 checks that the whole major number counts and not just its first
  // digit. An unreadable number gives 0, a missing underscore -1, and OpenSSH wins when a banner
  // names both products.
  const Case cases[] = {
      {"OpenSSH_9.2p1 Debian-2+deb12u10, OpenSSL 3.0.15 3 Sep 2024\n", 2},
      {"OpenSSH_10.0p2, OpenSSL 3.5\n", 2},
      {"OpenSSH_3.8.1p1, OpenSSL 0.9.7\n", 1},
      {"OpenSSH_3.5p1\n", 1},
      {"OpenSSH_3.4p1\n", 0},
      {"OpenSSH_x.y\n", 0},
      {"OpenSSH without underscore\n", -1},
      {"ssh: SSH Secure Shell 3.2.9\n", 255},
      {"SSH Secure Shell and OpenSSH_9.0\n", 2},
      {"dropbear v2022\n", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifySSHBanner(QByteArray(c.banner)), c.kind) << c.banner;
  }
}

TEST(SSHBanner, ProbesTheInstalledClientAndFailsSoftly) {
  // An empty path selects the installed client, so this line depends on the machine having an
  // OpenSSH recent enough for class 2. A missing program and an overlong path both end in -1, the
  // same value as an unknown banner.
  EXPECT_EQ(probeSSHVersion(QString()), 2);  // Debian 12's OpenSSH 9.2
  EXPECT_EQ(probeSSHVersion(QStringLiteral("/nonexistent")), -1);
  EXPECT_EQ(probeSSHVersion(QString(1020, u'a')), -1);
}

TEST(ConversationRules, ClassifiesScpLines) {
  struct Case {
    const char* line;
    ScpLineKind kind;
  };
  // Prompts arrive without a line end, and the text must close with the prompt itself: the banner
  // that mentions a password in mid-line is Other. A rejected try is told from the final denial by
  // its "please try again", and only the former is PasswordRejected.
  const Case cases[] = {
      {"\rflicktest@127.0.0.1's password: ", ScpLineKind::PasswordPrompt},
      {"(flicktest@127.0.0.1) Password: ", ScpLineKind::PasswordPrompt},
      {"Enter passphrase for key '/root/.ssh/id_ed25519': ", ScpLineKind::PassphrasePrompt},
      {"Banner: type your password: below\r\n", ScpLineKind::Other},
      {"Permission denied, please try again.\r\r\n", ScpLineKind::PasswordRejected},
      {"flicktest@127.0.0.1: Permission denied (password).\r\n", ScpLineKind::Other},
      {"bash: scp: Command not found\r\n", ScpLineKind::CommandNotFound},
      {"\rThe authenticity of host 'x' can't be established.\r\n", ScpLineKind::HostKeyNotice},
      {"Secure connection to x refused.\r\n", ScpLineKind::SecureError},
      {"\rtest.txt   100%    6    13.7KB/s   00:00    \r\n", ScpLineKind::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyScpLine(QByteArray(c.line)), c.kind) << c.line;
  }
}

TEST(ConversationRules, ClassifiesTunnelLines) {
  struct Case {
    const char* line;
    TunnelLineKind kind;
  };
  // The same final denial that is Other for scp is FinalDenial here. The success message counts as
  // Created only with its debug1 prefix, as the pair of "Authentication succeeded" lines shows.
  const Case cases[] = {
      {"\rflicktest@127.0.0.1's password: ", TunnelLineKind::PasswordPrompt},
      {"Permission denied, please try again.\r\r\n", TunnelLineKind::PasswordRejected},
      {"Authenticated to 127.0.0.1 ([127.0.0.1]:2222) using \"password\".\r\n",
       TunnelLineKind::Created},
      {"debug1: Entering interactive session.\r\n", TunnelLineKind::Created},
      {"debug1: Authentication succeeded (password).\r\n", TunnelLineKind::Created},
      {"Authentication succeeded (password).\r\n", TunnelLineKind::Other},
      {"flicktest@127.0.0.1: Permission denied (password).\r\n", TunnelLineKind::FinalDenial},
      {"debug1: Next authentication method: password\r\n", TunnelLineKind::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyTunnelLine(QByteArray(c.line)), c.kind) << c.line;
  }
}

TEST(ConversationRules, FatalNoticesLoseTheirLineEnd) {
  // The notice comes back without a leading carriage return or trailing line end, so it can be
  // shown as it is. A line that is no fatal notice gives no value, as the bare "Connection
  // refused" below does.
  EXPECT_EQ(fatalNoticeText("ssh: connect to host h port 22: Operation timed out\r\n"),
            QStringLiteral("ssh: connect to host h port 22: Operation timed out"));
  EXPECT_EQ(fatalNoticeText("\rssh: connect to host h port 22: Connection timed out\r\n"),
            QStringLiteral("ssh: connect to host h port 22: Connection timed out"));
  EXPECT_TRUE(fatalNoticeText("@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @\r\n"));
  EXPECT_FALSE(fatalNoticeText("Connection refused\r\n"));
}

TEST(ConversationRules, ParsesProgressLines) {
  struct Case {
    const char* line;
    int kind;
    bool parsed;
    const char* name;
    const char* percent;
    const char* eta;
    const char* amount;
  };
  // The number after the percent sign is the amount and the clock field is the remaining time; a
  // rate between them is skipped. When carriage returns redraw the line, the last drawing counts,
  // hence 100 and not 0 for test.txt. Kind 255 puts the percentage last, so all before it is the
  // name, the amount is empty and the time is the --:-- placeholder. A percentage followed by no
  // clock field is refused.
  const Case cases[] = {
      {"file.txt 45% 1234 KB 00:03", 2, true, "file.txt", "45", "00:03", "1234"},
      {"file.txt 45% 10MB 2.1MB/s 00:05 ETA", 2, true, "file.txt", "45", "00:05", "10MB"},
      {"\rtest.txt      0%    0     0.0KB/s   --:-- ETA\rtest.txt    100%    6    13.7KB/s   "
       "00:00    \r\n",
       2, true, "test.txt", "100", "00:00", "6"},
      {"\ra b.txt      50%  150KB  10.0MB/s   00:01 ETA", 2, true, "a b.txt", "50", "00:01",
       "150KB"},
      {"f.txt | 12kB | 1.2 kB/s | TOC: 00:00:10 | 45%", 255, true,
       "f.txt | 12kB | 1.2 kB/s | TOC: 00:00:10 |", "45", "--:--", ""},
      {"f 45% 1 2", 2, false, "", "", "", ""},
      {"no percent here at all", 2, false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    const auto progress = parseProgressLine(QByteArray(c.line), c.kind);
    // Stops at the first mismatch, so the fields below are read only from a parsed line; refused
    // lines skip them.
    ASSERT_EQ(progress.has_value(), c.parsed) << c.line;
    if (!progress) {
      continue;
    }
    EXPECT_EQ(progress->fileName, QString::fromUtf8(c.name)) << c.line;
    EXPECT_EQ(progress->percent, QString::fromUtf8(c.percent)) << c.line;
    EXPECT_EQ(progress->eta, QString::fromUtf8(c.eta)) << c.line;
    EXPECT_EQ(progress->amount, QString::fromUtf8(c.amount)) << c.line;
  }
}

TEST(LineSplitter, EndsLinesAtLineFeedLengthOrPause) {
  LineSplitter splitter;
  // A carriage return does not end a line: "two\rthree" stays together and is held back until the
  // caller passes true, which hands out the unfinished rest after a pause.
  splitter.append("one\ntwo\rthree");
  EXPECT_EQ(splitter.takeLine(false), QByteArray("one\n"));
  EXPECT_EQ(splitter.takeLine(false), std::nullopt);
  EXPECT_EQ(splitter.takeLine(true), QByteArray("two\rthree"));
  EXPECT_TRUE(splitter.isEmpty());
  // 2001 bytes exceed the length limit, so the first call returns exactly kMaxLineBytes without
  // waiting for the line feed. The second returns the remainder, line feed included, so no byte is
  // lost at the cut.
  splitter.append(QByteArray(2000, 'x') + "\n");
  EXPECT_EQ(splitter.takeLine(false)->size(), LineSplitter::kMaxLineBytes);
  EXPECT_EQ(splitter.takeLine(false)->size(), 2001 - LineSplitter::kMaxLineBytes);
}

TEST(RemoteTarget, ValidatesUserAndHostAndKeepsThePathRaw) {
  struct Case {
    const char* user;
    const char* host;
    const char* path;
    const char* target;  // nullptr: refused
  };
  // A user or host with a leading dash could be read as an option by ssh, so it is refused, as are
  // blanks, slashes and semicolons. An IPv6 address gets brackets because a colon separates host
  // from path; given brackets are kept around an address but refused around a plain name. The path
  // passes through unchanged, shell characters included, so quoting it is not this function's
  // work.
  const Case cases[] = {
      {"flicktest", "127.0.0.1", "/srv/in dir", "flicktest@127.0.0.1:/srv/in dir"},
      {"u", "host.example", "", "u@host.example:"},
      {"u", "::1", "/p", "u@[::1]:/p"},
      {"u", "[fe80::1]", "/p", "u@[fe80::1]:/p"},
      {"u", "-oProxyCommand=x", "/p", nullptr},
      {"-u", "h", "/p", nullptr},
      {"u", "a/b", "/p", nullptr},
      {"u;x", "h", "/p", nullptr},
      {"u", "h h", "/p", nullptr},
      {"", "h", "/p", nullptr},
      {"u", "[h]", "/p", nullptr},
      {"u", "h", "$(touch x) \"'`", "u@h:$(touch x) \"'`"},
  };
  for (const Case& c : cases) {
    const auto target = buildRemoteTarget(QString::fromUtf8(c.user), QString::fromUtf8(c.host),
                                          QString::fromUtf8(c.path));
    if (c.target == nullptr) {
      EXPECT_FALSE(target.has_value()) << c.user << " " << c.host;
    } else {
      ASSERT_TRUE(target.has_value()) << c.user << " " << c.host;
      EXPECT_EQ(*target, QByteArray(c.target));
    }
  }
  // The prefix u@h: takes 4 characters, leaving 1020 for the path and a total of 1024, which is
  // refused. One character less makes 1023, the longest target that passes.
  const QString longPath(1024 - static_cast<int>(std::strlen("u@h:")), u'p');
  EXPECT_EQ(buildRemoteTarget("u", "h", longPath).error(), RemoteTargetError::TooLong);
  EXPECT_TRUE(buildRemoteTarget("u", "h", longPath.left(longPath.size() - 1)).has_value());
}

TEST(TunnelPorts, NormalisesLikeTheFields) {
  // A service name is looked up, while a text that starts with digits uses those digits: 2000abc
  // gives 2000. Zero, unknown names and numbers above 65535 give no value.
  EXPECT_EQ(remoteTunnelPort("ssh"), 22);
  EXPECT_EQ(remoteTunnelPort("8080"), 8080);
  EXPECT_EQ(remoteTunnelPort("2000abc"), 2000);
  EXPECT_EQ(remoteTunnelPort("0"), std::nullopt);
  EXPECT_EQ(remoteTunnelPort("nonsense-service"), std::nullopt);
  EXPECT_EQ(remoteTunnelPort("70000"), std::nullopt);
  // Unlike the remote port, an empty or non-numeric host port falls back to 22; only a number out
  // of range is refused.
  EXPECT_EQ(tunnelHostPort(""), 22);
  EXPECT_EQ(tunnelHostPort("abc"), 22);
  EXPECT_EQ(tunnelHostPort("2222"), 2222);
  EXPECT_EQ(tunnelHostPort("65536"), std::nullopt);
  // Ports below 1024 are reserved for privileged processes on Unix, so lower, empty and zero input
  // is raised to 1024. Too large a number is refused and not clamped.
  EXPECT_EQ(localTunnelPort("80"), 1024);
  EXPECT_EQ(localTunnelPort(""), 1024);
  EXPECT_EQ(localTunnelPort("0"), 1024);
  EXPECT_EQ(localTunnelPort("1024"), 1024);
  EXPECT_EQ(localTunnelPort("5000"), 5000);
  EXPECT_EQ(localTunnelPort("99999"), std::nullopt);
}

TEST(Passwords, RefusesWhatTheTerminalWouldActOn) {
  EXPECT_TRUE(SCPController::isAcceptablePassword("pass word ünïcode"));
  // The limit is 254 bytes, so a password with non-ASCII letters reaches it with fewer characters.
  EXPECT_TRUE(SCPController::isAcceptablePassword(QByteArray(254, 'a')));
  EXPECT_FALSE(SCPController::isAcceptablePassword(QByteArray(255, 'a')));
  // In its usual line mode a terminal acts on these bytes instead of passing them on: 03
  // interrupts, 15 erases the line, 7f erases a character, and the line ends submit early. Each
  // sits in mid-password, so checking just the ends would not pass.
  for (const char c : {'\x03', '\x15', '\x7f', '\r', '\n', '\0'}) {
    EXPECT_FALSE(SCPController::isAcceptablePassword(QByteArray("ab") + c + "cd"));
  }
  // These bytes are not valid UTF-8.
  EXPECT_FALSE(SCPController::isAcceptablePassword("\xff\xfe"));
}

TEST(StringTables, FillsPlacesInOrder) {
  // Each placeholder takes the next argument from left to right, and %s works like %@. A percent
  // sign that starts no placeholder stays as it is, as in 100%.
  EXPECT_EQ(formatText("Tunnel: local port %@ to port %@ of %@", {"1024", "22", "h"}),
            QStringLiteral("Tunnel: local port 1024 to port 22 of h"));
  EXPECT_EQ(formatText("%s Done", {"45"}), QStringLiteral("45 Done"));
  EXPECT_EQ(formatText("100%", {}), QStringLiteral("100%"));
}

}  // namespace
}  // namespace flicklet
