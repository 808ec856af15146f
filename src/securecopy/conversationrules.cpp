/*
 * Sorts lines of scp and ssh terminal output into kinds by fixed English phrases, and takes fatal
 * notices and progress meters apart into text to show. The functions keep no state between calls.
 * Both classifiers test for prompts on the raw line, then match notices on the line with its
 * leading blanks removed.
 */
#include "securecopy/conversationrules.h"

#include <QList>

#include <cstring>

#include "securecopy/linesplitter.h"
#include "securecopy/searchingadditions.h"

namespace flicklet {
namespace {

constexpr int kSecureShellKind = 255;
constexpr int kMinProgressFields = 5;

bool isUnterminated(const QByteArray& line) {
  return !line.endsWith('\n') && !line.endsWith('\r');
}

// Decides between a password prompt, a passphrase prompt and neither.
std::optional<bool> promptKind(const QByteArray& line) {
  // A prompt waits for input on the same line, so a finished line that merely quotes one is not a
  // prompt.
  if (!isUnterminated(line)) {
    return std::nullopt;
  }
  if (line.endsWith("'s password: ") || line.endsWith("Password: ")) {
    return true;
  }
  // True stands for a password and false for a passphrase: "Enter passphrase for key 'k': " gives
  // false.
  if (line.contains("passphrase") && line.endsWith(": ")) {
    return false;
  }
  return std::nullopt;
}

}  // namespace

QByteArray withoutLeadingCrAndBlanks(const QByteArray& line) {
  qsizetype i = 0;
  while (i < line.size() && (line[i] == '\r' || line[i] == ' ' || line[i] == '\t')) {
    ++i;
  }
  return line.mid(i);
}

ScpLineKind classifyScpLine(const QByteArray& line) {
  if (const auto prompt = promptKind(line)) {
    return *prompt ? ScpLineKind::PasswordPrompt : ScpLineKind::PassphrasePrompt;
  }
  const QByteArray text = withoutLeadingCrAndBlanks(line);
  if (text.startsWith("Permission denied, ")) {
    return ScpLineKind::PasswordRejected;
  }
  if (text.contains("scp: Command not found")) {
    return ScpLineKind::CommandNotFound;
  }
  if (text.startsWith("The auth")) {
    return ScpLineKind::HostKeyNotice;
  }
  if (text.startsWith("Secure")) {
    return ScpLineKind::SecureError;
  }
  return ScpLineKind::Other;
}

TunnelLineKind classifyTunnelLine(const QByteArray& line) {
  if (const auto prompt = promptKind(line)) {
    return *prompt ? TunnelLineKind::PasswordPrompt : TunnelLineKind::PassphrasePrompt;
  }
  const QByteArray text = withoutLeadingCrAndBlanks(line);
  if (text.startsWith("Permission denied, ")) {
    return TunnelLineKind::PasswordRejected;
  }
  if (text.startsWith("The auth")) {
    return TunnelLineKind::HostKeyNotice;
  }
  if (text.startsWith("Secure")) {
    return TunnelLineKind::SecureError;
  }
  // The success phrases count only in debug output: "debug1: Authentication succeeded
  // (publickey)." passes, the same text without "debug" does not.
  const bool verboseSuccess =
      (text.contains("successful: method") || text.contains("Authentication succeeded")) &&
      text.contains("debug");
  if (verboseSuccess || text.startsWith("Authenticated to ") ||
      text.contains("Entering interactive session")) {
    return TunnelLineKind::Created;
  }
  // The colon and the parenthesis set "joe@host: Permission denied (publickey)." apart from the
  // retry notice "Permission denied, please try again.", matched above.
  if (text.contains(": Permission denied (")) {
    return TunnelLineKind::FinalDenial;
  }
  return TunnelLineKind::Other;
}

std::optional<QString> fatalNoticeText(const QByteArray& line) {
  if (!line.contains("Operation timed out") && !line.contains("Connection timed out") &&
      !line.contains("REMOTE HOST IDENTIFICATION HAS CHANGED")) {
    return std::nullopt;
  }
  QByteArray text = withoutLeadingCrAndBlanks(line);
  // Leading returns are already gone, so "\rConnection timed out\n" is not cut down to nothing
  // here. The loop below handles lines that end in a bare newline.
  const qsizetype lastCr = text.lastIndexOf('\r');
  if (lastCr >= 0) {
    text.truncate(lastCr);
  }
  while (text.endsWith('\n')) {
    text.chop(1);
  }
  return QString::fromUtf8(text);
}

std::optional<ScpProgress> parseProgressLine(const QByteArray& line, int sshKind) {
  // Two updates read together differ only in their last "\r" segment.
  QByteArray segment;
  for (const QByteArray& part : line.split('\r')) {
    if (!part.trimmed().isEmpty()) {
      segment = part;
    }
  }
  if (segment.isEmpty()) {
    return std::nullopt;
  }
  // The fields point into this copy, while segment keeps the same bytes at the same offsets for
  // cutting out the file name.
  QByteArray work = segment;
  ArgVector vector;
  char** fields = nullptr;
  const int n = tokenizeLine(&vector, work.data(), &fields);
  if (n < kMinProgressFields) {
    return std::nullopt;
  }
  // Searching from the right passes over a percent sign in the file name: "50%.txt 40% 12KB 3KB/s
  // 00:05" gives p = 1.
  int p = n - 1;
  while (p >= 0 && std::strchr(fields[p], '%') == nullptr) {
    --p;
  }
  if (p < 0) {
    return std::nullopt;
  }
  auto field = [&](int i) -> QString {
    return i >= 0 && i < n ? QString::fromUtf8(fields[i]) : QString();
  };
  ScpProgress progress;
  QString percent = field(p);
  percent.truncate(percent.lastIndexOf(u'%'));
  progress.percent = percent;
  // The amount is the field after the percentage in every client's meter.
  progress.amount = field(p + 1);
  if (sshKind == kSecureShellKind) {
    // The time is taken only when exactly four fields follow the percentage: with n = 6 and p = 1
    // it is field 4.
    progress.eta = p == n - 5 ? field(p + 3) : QStringLiteral("--:--");
  } else {
    // With a closing "ETA" the time is the field before it, otherwise the last field.
    const bool etaSuffix = qstrcmp(fields[n - 1], "ETA") == 0;
    progress.eta = field(etaSuffix ? n - 2 : n - 1);
  }
  // The name as printed, blanks inside it kept: up to the end of field p-1.
  if (p == 0) {
    progress.fileName = field(0);
  } else {
    // For "my  clip.txt 40% ..." field p-1 starts at byte 4 and is 8 long, so bytes 0 to 12 are
    // kept with both blanks.
    const qsizetype start = fields[0] - work.data();
    const qsizetype end =
        (fields[p - 1] - work.data()) + static_cast<qsizetype>(qstrlen(fields[p - 1]));
    progress.fileName =
        QString::fromUtf8(segment.mid(start, end - start).left(LineSplitter::kMaxLineBytes));
  }
  return progress;
}

}  // namespace flicklet
