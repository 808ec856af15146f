/*
 * Runs the link opener and the speech synthesizer against a small shell script that takes the
 * place of the desktop program. The script stores its arguments in a file, and the test polls for
 * that file and compares its lines, so text that was split or altered on the way shows up. The
 * program runs as a separate process, which is why its result has to be waited for. Refusals are
 * seen in the return value.
 */
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "eventloop.h"
#include "logcapture.h"
#include "platform/linkopener.h"
#include "platform/speechsynthesizer.h"

namespace flicklet {
namespace {

// A stand-in for a desktop program: writes its arguments, one a line, to
// "args" beside itself.
class FakeProgram {
 public:
  explicit FakeProgram(const QString& name) : m_path(m_dir.filePath(name)) {
    QFile file(m_path);
    if (file.open(QIODevice::WriteOnly)) {
      // The arguments are written to a .tmp file and renamed when complete, so a poll for
      // argsFile() cannot find half of them.
      file.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                                "'%1.tmp' && mv '%1.tmp' '%1'\n")
                     .arg(argsFile())
                     .toUtf8());
      // Closed before any run, since Linux refuses to execute a file that is still open for
      // writing.
      file.close();
      file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
  }
  QString path() const { return m_path; }
  QString argsFile() const { return m_dir.filePath(QStringLiteral("args")); }
  // The arguments of the one run, or none after a while.
  QStringList arguments(int waitMs = 5000) const {
    test::waitUntil([this] { return QFileInfo::exists(argsFile()); }, waitMs);
    QFile file(argsFile());
    if (!file.open(QIODevice::ReadOnly)) {
      return {};
    }
    QString text = QString::fromUtf8(file.readAll());
    // Each argument ends with a newline; dropping the last one keeps split from adding an empty
    // entry. A run without arguments yields one empty string.
    text.chop(1);
    return text.split(u'\n');
  }
  bool ran() const { return QFileInfo::exists(argsFile()); }
  // Needed between runs, or arguments() would return at once with the previous run's file.
  void forget() const { QFile::remove(argsFile()); }

 private:
  // Must stay before m_path: members are initialised in this order and the constructor builds the
  // path from the directory.
  QTemporaryDir m_dir;
  QString m_path;
};

TEST(XdgLinkOpener, OpensWebAndMailLinksAsOneArgument) {
  FakeProgram xdgOpen(QStringLiteral("xdg-open"));
  XdgLinkOpener opener(xdgOpen.path());
  // Spaces and backquotes arrive percent-encoded, while $( and ; arrive literally, which shows
  // that no shell expanded the link.
  const struct {
    const char* link;
    const char* argument;
  } cases[] = {
      {"https://example.org/help", "https://example.org/help"},
      {"http://example.org/a b?q=$(id);x=`id`", "http://example.org/a%20b?q=$(id);x=%60id%60"},
      {"mailto:ann@example.org?subject=Hello there",
       "mailto:ann@example.org?subject=Hello%20there"},
  };
  for (const auto& c : cases) {
    xdgOpen.forget();
    EXPECT_TRUE(opener.openLink(QUrl(QString::fromUtf8(c.link)))) << c.link;
    EXPECT_EQ(xdgOpen.arguments(), QStringList{QString::fromUtf8(c.argument)}) << c.link;
  }
}

TEST(XdgLinkOpener, RefusesEverythingElse) {
  FakeProgram xdgOpen(QStringLiteral("xdg-open"));
  XdgLinkOpener opener(xdgOpen.path());
  for (const char* link :
       {"file:///etc/passwd", "/usr/bin/xterm", "ftp://example.org/x", "javascript:alert(1)", "-e",
        "http://", "https:///path-only", "mailto:", "smb://server/share"}) {
    EXPECT_FALSE(opener.openLink(QUrl(QString::fromUtf8(link)))) << link;
  }
  EXPECT_FALSE(xdgOpen.ran());
  XdgLinkOpener missing(QStringLiteral("/nonexistent/xdg-open"));
  EXPECT_FALSE(missing.openLink(QUrl(QStringLiteral("https://example.org/"))));
}

TEST(EspeakSpeechSynthesizer, SpeaksTheTextAsOneArgumentAndIsSilentWithoutEspeak) {
  FakeProgram espeak(QStringLiteral("espeak-ng"));
  EspeakSpeechSynthesizer speech(espeak.path());
  EXPECT_TRUE(speech.speak(QStringLiteral("-v xx; thanks to $USER")));
  // The "--" ends option parsing, so text that starts with "-v" is spoken and not taken as a
  // choice of voice.
  EXPECT_EQ(espeak.arguments(),
            (QStringList{QStringLiteral("--"), QStringLiteral("-v xx; thanks to $USER")}));

  const test::LogCapture log;
  EspeakSpeechSynthesizer none(QStringLiteral("flicklet-test-no-such-speaker"));
  EXPECT_FALSE(none.speak(QStringLiteral("hello")));
  EXPECT_TRUE(log.messages(QtInfoMsg).isEmpty()) << log.messages().join(u'\n').toStdString();
}

}  // namespace
}  // namespace flicklet
