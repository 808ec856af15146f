/*
 * Runs the real services the secure copy tests need: a private D-Bus session with a keyring
 * daemon, and an sshd on the loopback address with its own system user. Each is created by the
 * first call of its shared() and kept until the test environment's TearDown. Both start functions
 * put their files in a folder of their own, launch the processes and poll until the service really
 * answers, so a non-null pointer means it is usable. A failed start gives null and is not tried
 * again.
 */
#include "testservices.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flicklet::test {
namespace {

std::unique_ptr<KeyringService> g_keyring;
// Remembers the attempt and not its success: after a failed start, later calls return null at once
// instead of sitting through the timeouts again. It also stays set after stopShared, so a stopped
// service is not restarted.
bool g_keyringTried = false;
std::unique_ptr<SshdService> g_sshd;
bool g_sshdTried = false;

// Blocks until the program ends and returns its exit code. A program that cannot start, crashes or
// runs longer than 20 seconds gives -1, and in the start and timeout cases output is left
// untouched.
int run(const QString& program, const QStringList& args, const QByteArray& input = {},
        QByteArray* output = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(5000)) {
    return -1;
  }
  if (!input.isEmpty()) {
    p.write(input);
    p.waitForBytesWritten(5000);
  }
  // Sends end of file even when there was no input; a tool that reads its standard input to the
  // end would otherwise wait until the timeout.
  p.closeWriteChannel();
  if (!p.waitForFinished(20000)) {
    p.kill();
    p.waitForFinished(2000);
    return -1;
  }
  if (output != nullptr) {
    *output = p.readAllStandardOutput();
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool writeFile(const QString& path, const QByteArray& data, QFile::Permissions perms) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  f.write(data);
  f.close();
  return f.setPermissions(perms);
}

}  // namespace

// Port 0 lets the system choose a free one. The server closes on return, which frees the number
// for sshd to bind; a result of 0 means no port could be had.
quint16 freeLoopbackPort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) {
    return 0;
  }
  return server.serverPort();
}

// Without a greeting buffer a completed connection is enough. With one, it waits up to 5 seconds
// for a full line, but still returns true if the peer sends less, so the caller has to check the
// text.
bool loopbackPortAnswers(quint16 port, QByteArray* greeting) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(2000)) {
    return false;
  }
  if (greeting != nullptr) {
    QDeadlineTimer deadline(5000);
    while (!socket.canReadLine() && !deadline.hasExpired() &&
           socket.state() == QAbstractSocket::ConnectedState) {
      socket.waitForReadyRead(200);
    }
    *greeting = socket.readLine();
  }
  return true;
}

// --- keyring ---------------------------------------------------------------

KeyringService* KeyringService::shared() {
  if (!g_keyringTried) {
    g_keyringTried = true;
    std::unique_ptr<KeyringService> service(new KeyringService);
    if (service->start()) {
      g_keyring = std::move(service);
    }
  }
  return g_keyring.get();
}

void KeyringService::stopShared() {
  g_keyring.reset();
}

// Asks the process to end and kills it after 5 seconds. Waiting in both cases means it is gone
// before the caller goes on to what it was using.
static void stopProcess(QProcess& process) {
  if (process.state() != QProcess::NotRunning) {
    process.terminate();
    if (!process.waitForFinished(5000)) {
      process.kill();
      process.waitForFinished(2000);
    }
  }
}

KeyringService::~KeyringService() {
  // The keyring daemon is a client of the bus, so it has to stop first. Members are stopped here
  // too when start failed halfway, because shared() drops the object then.
  stopProcess(m_keyring);
  stopProcess(m_bus);
}

// The order matters: the bus must print its address before the keyring daemon can be given it, and
// the daemon must be unlocked before the probe at the end can store anything.
bool KeyringService::start() {
  if (!m_dir.isValid()) {
    return false;
  }
  const QString dir = m_dir.path();
  QDir().mkpath(dir + "/run");
  // The runtime folder has to be accessible to its owner only, as the XDG base directory rules
  // demand.
  QFile::setPermissions(dir + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QDir().mkpath(dir + "/data");
  const QString busPath = dir + "/bus";
  // No service folders: nothing is activated behind the test's back.
  const QByteArray config =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:path=" +
      busPath.toUtf8() +
      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
      "<allow own=\"*\"/></policy></busconfig>\n";
  if (!writeFile(dir + "/bus.conf", config, QFile::ReadOwner | QFile::WriteOwner)) {
    return false;
  }
  // The printed address doubles as the signal that the bus is listening, so waiting for output
  // replaces a polling loop. With --nofork the daemon stays a direct child that stopProcess can
  // end.
  m_bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
               QStringLiteral("--config-file=") + dir + "/bus.conf"});
  if (!m_bus.waitForStarted(5000) || !m_bus.waitForReadyRead(5000)) {
    return false;
  }
  m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
  if (m_address.isEmpty()) {
    return false;
  }
  // The test process talks to this bus from now on (libsecret reads it once).
  ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8().constData(), 1);
  // The daemon's home, data and runtime folders all point into the temporary folder, which keeps
  // the real user's keyrings out of the tests. Without DISPLAY it has no X display to open a
  // dialog on.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir + "/run");
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir + "/data");
  env.insert(QStringLiteral("HOME"), dir);
  env.remove(QStringLiteral("DISPLAY"));
  m_keyring.setProcessEnvironment(env);
  m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                   QStringLiteral("--components=secrets")});
  if (!m_keyring.waitForStarted(5000)) {
    return false;
  }
  // With --unlock the daemon reads the keyring password from its standard input up to end of file,
  // so the channel must be closed after writing.
  m_keyring.write("test-keyring-password");
  m_keyring.waitForBytesWritten(5000);
  m_keyring.closeWriteChannel();
  // Ready once an item can be stored and read back.
  QDeadlineTimer deadline(10000);
  // A started process may not have claimed its bus name yet, so failed tries are repeated every
  // 100 ms for about 10 seconds. Storing under the same attribute again replaces the probe item
  // instead of adding one.
  while (!deadline.hasExpired()) {
    if (run(QStringLiteral("secret-tool"),
            {QStringLiteral("store"), QStringLiteral("--label=probe"), QStringLiteral("probe"),
             QStringLiteral("1")},
            "x") == 0 &&
        lookup(QStringLiteral("probe"), QString()).isEmpty()) {
      QByteArray out;
      if (run(QStringLiteral("secret-tool"),
              {QStringLiteral("lookup"), QStringLiteral("probe"), QStringLiteral("1")}, {},
              &out) == 0 &&
          out == "x") {
        return true;
      }
    }
    QThread::msleep(100);
  }
  return false;
}

// A missing item, a failed tool and an empty account all give an empty array, so callers cannot
// tell them apart by the result.
QByteArray KeyringService::lookup(const QString& service, const QString& account) const {
  if (account.isEmpty()) {
    return {};
  }
  QByteArray out;
  run(QStringLiteral("secret-tool"),
      {QStringLiteral("lookup"), QStringLiteral("service"), service, QStringLiteral("account"),
       account},
      {}, &out);
  return out;
}

void KeyringService::clear(const QString& service, const QString& account) const {
  run(QStringLiteral("secret-tool"), {QStringLiteral("clear"), QStringLiteral("service"), service,
                                      QStringLiteral("account"), account});
}

// --- sshd ------------------------------------------------------------------

SshdService* SshdService::shared() {
  // The flag is set before the root check, so a run without root gets null on each call. Root is
  // needed to manage the system user and to let sshd log in as it.
  if (!g_sshdTried) {
    g_sshdTried = true;
    if (::geteuid() != 0) {
      return nullptr;
    }
    std::unique_ptr<SshdService> service(new SshdService);
    if (service->start()) {
      g_sshd = std::move(service);
    }
  }
  return g_sshd.get();
}

void SshdService::stopShared() {
  g_sshd.reset();
}

// Also cleans up after a start that failed partway: m_createdUser and a non-empty m_password
// record how far it got. The daemon stops before its account is changed, and the lock goes last,
// so a waiting run does not meet a half-removed user.
SshdService::~SshdService() {
  stopProcess(m_sshd);
  const QString user = QString::fromLatin1(kUser);
  if (m_createdUser) {
    run(QStringLiteral("userdel"), {QStringLiteral("-r"), QStringLiteral("-f"), user});
  } else if (!m_password.isEmpty()) {
    // An account that was there before keeps existing, without our password.
    run(QStringLiteral("passwd"), {QStringLiteral("-l"), user});
  }
  if (m_userLock >= 0) {
    ::close(m_userLock);
  }
}

// Test runs of other checkouts on this machine use the same system user and
// set its password: one run at a time holds it (waits at most a minute).
bool SshdService::lockTestUser() {
  // Close-on-exec keeps child processes from inheriting the descriptor, since an flock lasts until
  // every copy is closed. The lock file itself stays on disk: deleting it would let two runs lock
  // different files under the same name.
  m_userLock = ::open("/tmp/flicklet-securecopy-user.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (m_userLock < 0) {
    return false;
  }
  QDeadlineTimer deadline(60000);
  // The non-blocking call is repeated every 100 ms so that the deadline can be checked. On a
  // timeout neither the password nor m_createdUser is set yet, so the destructor leaves the other
  // run's account alone.
  while (::flock(m_userLock, LOCK_EX | LOCK_NB) != 0) {
    if (deadline.hasExpired()) {
      return false;
    }
    QThread::msleep(100);
  }
  return true;
}

bool SshdService::start() {
  if (!m_dir.isValid()) {
    return false;
  }
  const QString dir = m_dir.path();
  // The test user has to pass through this folder to reach the remote folders below it, so group
  // and others get read and search rights.
  QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                 QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                 QFile::ExeOther);
  if (!lockTestUser()) {
    return false;
  }
  // The exit code of id tells whether the account exists. Only an account created here is marked,
  // and only a marked one is deleted by the destructor.
  if (run(QStringLiteral("id"), {QString::fromLatin1(kUser)}) != 0) {
    if (run(QStringLiteral("useradd"), {QStringLiteral("-m"), QStringLiteral("-s"),
                                        QStringLiteral("/bin/sh"), QString::fromLatin1(kUser)}) !=
        0) {
      return false;
    }
    m_createdUser = true;
  }
  // A password with a blank and punctuation, new for every run.
  m_password = QStringLiteral("Flk pw!%1").arg(QRandomGenerator::global()->generate(), 0, 16);
  // One user:password line goes through standard input, which keeps the password out of the
  // process list. The member is filled before this call, so the destructor locks an existing
  // account even if chpasswd fails.
  if (run(QStringLiteral("chpasswd"), {}, QByteArray(kUser) + ':' + m_password.toUtf8() + '\n') !=
      0) {
    return false;
  }
  // The empty string after -N means no passphrase; sshd has to load this key without anyone to
  // ask.
  if (run(QStringLiteral("ssh-keygen"),
          {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
           QStringLiteral("-N"), QString(), QStringLiteral("-f"), dir + "/hostkey"}) != 0) {
    return false;
  }
  m_port = freeLoopbackPort();
  // Password login for the one test user is the only way in: keys and keyboard-interactive are
  // off, so a client comes straight to the password prompt the tests look for.
  const QByteArray config = "Port " + QByteArray::number(m_port) +
                            "\n"
                            "ListenAddress 127.0.0.1\n"
                            "HostKey " +
                            dir.toUtf8() + "/hostkey\nPidFile " + dir.toUtf8() +
                            "/sshd.pid\n"
                            "UsePAM no\nPasswordAuthentication yes\n"
                            "KbdInteractiveAuthentication no\nPubkeyAuthentication no\n"
                            "PermitRootLogin no\nAllowUsers " +
                            QByteArray(kUser) +
                            "\nAuthorizedKeysFile none\nStrictModes no\nMaxAuthTries 6\n"
                            "Subsystem sftp internal-sftp\nLogLevel FATAL\n";
  if (!writeFile(dir + "/sshd_config", config, QFile::ReadOwner | QFile::WriteOwner)) {
    return false;
  }
  // Debian's sshd uses this folder for privilege separation and refuses to start without it.
  QDir().mkpath(QStringLiteral("/run/sshd"));
  QDir().mkpath(dir + "/bin");
  // These options come before the caller's arguments, and ssh keeps the first value of an -o
  // option given twice, so the test settings win. The user's own ssh configuration and known hosts
  // are left out.
  const QByteArray common =
      " -F /dev/null -oUserKnownHostsFile=" + knownHostsFile().toUtf8() +
      " -oGlobalKnownHostsFile=/dev/null -oPort=" + QByteArray::number(m_port) +
      " -oPubkeyAuthentication=no";
  for (const char* tool : {"scp", "ssh"}) {
    // Each call appends the script path and its arguments, one per line, and then a line with two
    // dashes, so several calls in one log can be told apart. Dropping the agent, askpass and
    // DISPLAY variables makes ssh ask on the terminal. Because of exec the real tool takes over
    // the script's process id, so signals and the exit status are its own.
    const QByteArray script =
        "#!/bin/sh\n"
        "# Points the real tool at the test sshd and logs its arguments.\n"
        "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >> " +
        argvLog().toUtf8() + "\necho -- >> " + argvLog().toUtf8() +
        "\nunset SSH_AUTH_SOCK SSH_ASKPASS DISPLAY\n"
        "exec /usr/bin/" +
        QByteArray(tool) + common + " \"$@\"\n";
    if (!writeFile(dir + "/bin/" + tool, script,
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
      return false;
    }
  }
  forgetHostKey();
  m_sshd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // -D keeps sshd in the foreground, so m_sshd refers to the daemon itself and can stop it. -e
  // sends its log to standard error, which is forwarded to the test output.
  m_sshd.start(QStringLiteral("/usr/sbin/sshd"), {QStringLiteral("-D"), QStringLiteral("-e"),
                                                  QStringLiteral("-f"), dir + "/sshd_config"});
  if (!m_sshd.waitForStarted(5000)) {
    return false;
  }
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    if (loopbackPortAnswers(m_port)) {
      return true;
    }
    QThread::msleep(50);
  }
  return false;
}

// Leaves an empty known hosts file, so the next connection meets an unknown host and ssh asks
// about the key.
void SshdService::forgetHostKey() const {
  writeFile(knownHostsFile(), {}, QFile::ReadOwner | QFile::WriteOwner);
}

void SshdService::trustHostKey() const {
  QFile pub(m_dir.path() + "/hostkey.pub");
  pub.open(QIODevice::ReadOnly);
  const QList<QByteArray> parts = pub.readAll().trimmed().split(' ');
  const QByteArray line = "[127.0.0.1]:" + QByteArray::number(m_port) + ' ' + parts.value(0) + ' ' +
                          parts.value(1) + '\n';
  writeFile(knownHostsFile(), line, QFile::ReadOwner | QFile::WriteOwner);
}

QString SshdService::makeRemoteFolder(const QString& name) const {
  const QString path = m_dir.path() + QStringLiteral("/remote/") + name;
  QDir().mkpath(path);
  // Walks up from the new folder to remote itself: for the name a/b it sets a/b, a and remote to
  // 0755, whatever the umask was, and stops at the service folder. The chown after it gives the
  // whole tree to the test user, so uploads can write there.
  for (QString p = path; p.startsWith(m_dir.path() + "/remote"); p = QFileInfo(p).path()) {
    ::chmod(p.toUtf8().constData(), 0755);
  }
  run(QStringLiteral("chown"),
      {QStringLiteral("-R"), QString::fromLatin1(kUser), m_dir.path() + "/remote"});
  return path;
}

namespace {
// Registered before main, so the shared widget test main needs no hook.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new SecureCopyTestEnvironment);
}  // namespace

// The test framework calls this after the last test, while main is still running, so the processes
// and the system user are cleaned up before static objects are destroyed.
void SecureCopyTestEnvironment::TearDown() {
  SshdService::stopShared();
  KeyringService::stopShared();
}

}  // namespace flicklet::test
