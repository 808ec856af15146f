/*
 * Finds out which ssh client is installed by running it with -V in a child process and sorting the
 * banner it prints. sshClientSearchFolder reads a folder from the settings, probeSSHVersion runs
 * the tool and captures its standard error through a pipe, and classifySSHBanner maps the text to
 * a kind. Each failure on the way is logged and gives kSSHClientUnknown.
 */
#include "securecopy/sshversionprobe.h"

#include <QSettings>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/logging.h"
#include "platform/settingskeys.h"

namespace flicklet {
namespace {

// Identity of the stand-alone SSH client's settings that the probe reads.
constexpr char kSSHClientOrganization[] = "Flicklet";
constexpr char kSSHClientApplication[] = "SSHClient";
// A folder of at most 1019 bytes plus "/ssh" makes 1023, which leaves room for the final zero in
// 1024.
constexpr qsizetype kMaxFolderBytes = 1020;
constexpr size_t kBannerBytes = 1024;

}  // namespace

// Reads the version from the three characters after the first underscore. "OpenSSH_3.7.1p2" gives
// "3.7", which lies between the limits 3.5 and 3.9; "OpenSSH_9.6p1" gives 9.6 and "OpenSSH_10.0"
// gives "10.", read as 10, both in the newest group.
int classifySSHBanner(const QByteArray& banner) {
  if (!banner.contains("OpenSSH")) {
    return banner.contains("SSH Secure Shell") ? kSSHClientSecureShell : kSSHClientUnknown;
  }
  const qsizetype underscore = banner.indexOf('_');
  if (underscore < 0) {
    return kSSHClientUnknown;
  }
  const QByteArray digits = banner.mid(underscore + 1, 3);
  const double version = std::strtod(digits.constData(), nullptr);
  if (version < 3.5) {
    return kSSHClientOpenSSHBefore35;
  }
  if (version >= 3.9) {
    return kSSHClientOpenSSH39OrLater;
  }
  return kSSHClientOpenSSH35To39;
}

QString sshClientSearchFolder() {
  QSettings clientSettings(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromLatin1(kSSHClientOrganization),
                           QString::fromLatin1(kSSHClientApplication));
  return clientSettings.value(settingkeys::ExecutableSearchPath.key()).toString();
}

int probeSSHVersion(const QString& folder) {
  QByteArray path = QByteArrayLiteral("/usr/bin/ssh");
  if (!folder.isEmpty()) {
    const QByteArray folderBytes = folder.toUtf8();
    if (folderBytes.size() >= kMaxFolderBytes) {
      qCWarning(lcSecureCopy, "%sssh: too long", folderBytes.constData());
      return kSSHClientUnknown;
    }
    path = folderBytes + "/ssh";
  }
  struct stat st {};
  // Checked before the fork, so that a missing tool is logged with its reason and costs no child
  // process.
  if (::stat(path.constData(), &st) != 0) {
    qCWarning(lcSecureCopy, "stat %s: %s", path.constData(), std::strerror(errno));
    return kSSHClientUnknown;
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRUSR | S_IXUSR)) == 0) {
    qCWarning(lcSecureCopy, "%s cannot be executed", path.constData());
    return kSSHClientUnknown;
  }
  int fds[2];
  // Close-on-exec keeps both pipe ends out of ssh. The copy that dup2 makes as standard error does
  // not inherit the flag and stays open; ssh prints its version there.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    qCWarning(lcSecureCopy, "pipe: %s", std::strerror(errno));
    return kSSHClientUnknown;
  }
  // Built before the fork because the child must not allocate memory. They are writable arrays
  // because execve takes pointers to non-const characters.
  char arg0[] = "ssh";
  char arg1[] = "-V";
  char* argv[] = {arg0, arg1, nullptr};
  char* envp[] = {nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) {
    qCWarning(lcSecureCopy, "fork failed: %s", std::strerror(errno));
    ::close(fds[0]);
    ::close(fds[1]);
    return kSSHClientUnknown;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (::dup2(fds[1], STDERR_FILENO) < 0) {
      static const char msg[] = "dup2 failed\n";
      [[maybe_unused]] const ssize_t n = ::write(fds[1], msg, sizeof msg - 1);
      ::_exit(2);
    }
    ::execve(path.constData(), argv, envp);
    // Reached when execve failed. The message travels through the pipe like a banner and, as it
    // holds neither client name, is classified as unknown.
    static const char msg[] = "execve ssh -V failed\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    ::_exit(2);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now, so the read below returns 0 when the child ends
  // without output instead of blocking forever.
  char banner[kBannerBytes + 1] = {};
  ssize_t got = -1;
  do {
    got = ::read(fds[0], banner, kBannerBytes);
  } while (got < 0 && errno == EINTR);
  // Kept because close and waitpid can change errno before it is logged.
  const int readErrno = errno;
  ::close(fds[0]);
  int status = 0;
  // Collects the child so that it does not remain a zombie; a wait interrupted by a signal is
  // repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got < 0) {
    qCWarning(lcSecureCopy, "read returned < 0: %s", std::strerror(readErrno));
    return kSSHClientUnknown;
  }
  const QByteArray text(banner, got);
  qCInfo(lcSecureCopy, "%s", text.trimmed().constData());
  return classifySSHBanner(text);
}

}  // namespace flicklet
