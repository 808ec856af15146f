#pragma once

#include <QByteArray>
#include <QString>

namespace flicklet {

// The kind of ssh client installed, from its version banner.
enum SSHClientKind : int {
  kSSHClientUnknown = -1,
  kSSHClientOpenSSHBefore35 = 0,
  kSSHClientOpenSSH35To39 = 1,
  kSSHClientOpenSSH39OrLater = 2,
  kSSHClientSecureShell = 255,
};

// Classifies a banner as "ssh -V" prints it.
int classifySSHBanner(const QByteArray& banner);

// The folder of the separate SSH client's own settings (its
// "ExecutableSearchPath"), empty when it has none. Read only.
QString sshClientSearchFolder();

// Runs "<folder>/ssh -V" (or /usr/bin/ssh for an empty folder) with an empty
// environment, reads its banner once and classifies it; -1 when the tool
// cannot be run. Blocks until the child ends; call it from a worker.
int probeSSHVersion(const QString& folder);

}  // namespace flicklet
