#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace flicklet {

// What one line of scp's terminal output asks of the conversation.
enum class ScpLineKind {
  PasswordPrompt,    // an unterminated "...'s password: " or "...Password: "
  PassphrasePrompt,  // an unterminated key-passphrase prompt (never the keychain)
  PasswordRejected,  // "Permission denied, please try again."
  CommandNotFound,   // "scp: Command not found"
  HostKeyNotice,     // "The authenticity of host ..." (a key line follows)
  SecureError,       // a line that begins with "Secure"
  Other,
};

// What one line of the tunnel's verbose ssh output means.
enum class TunnelLineKind {
  PasswordPrompt,
  PassphrasePrompt,
  PasswordRejected,
  HostKeyNotice,
  SecureError,
  Created,      // authenticated; the forward is up
  FinalDenial,  // "user@host: Permission denied (...)": the tool gives up
  Other,
};

// The line without the leading carriage returns and blanks the tool puts
// before its notices.
QByteArray withoutLeadingCrAndBlanks(const QByteArray& line);

ScpLineKind classifyScpLine(const QByteArray& line);
TunnelLineKind classifyTunnelLine(const QByteArray& line);

// A fatal notice (time-out, changed host identification) as the error text
// to show: the line without its leading CR and blanks, cut at its last CR.
std::optional<QString> fatalNoticeText(const QByteArray& line);

// One progress line, taken apart.
struct ScpProgress {
  QString fileName;
  QString percent;
  QString eta;
  QString amount;
};

// Parses the last "\r" segment of a progress line, by ssh client kind
// (below 4: OpenSSH or unknown; 255: SSH Secure Shell). Lines of four
// fields or fewer, or without a percent field, give nothing.
std::optional<ScpProgress> parseProgressLine(const QByteArray& line, int sshKind);

}  // namespace flicklet
