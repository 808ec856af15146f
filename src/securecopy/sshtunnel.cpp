/*
 * Drives one ssh tunnel at a time between the panel and a worker that runs on its own thread.
 * startTunnel checks and stores the fields, gives the run a new id and posts it to the worker,
 * whose queued signals come back to the handle functions here. Each handler compares the signal's
 * run id with m_runId and drops it on a mismatch, so late signals of an earlier run change
 * nothing. Passwords and host-key answers go the other way through write, straight to the running
 * tool. The run is over when handleTunnelEnded sets m_runId back to 0, and until then startTunnel
 * returns at once.
 */
#include "securecopy/sshtunnel.h"

#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "securecopy/keychain.h"
#include "securecopy/keychainlookup.h"
#include "securecopy/remotetarget.h"
#include "securecopy/scpcontroller.h"
#include "securecopy/searchingadditions.h"
#include "securecopy/sshtunnelauth.h"
#include "securecopy/stringtables.h"
#include "securecopy/toollookup.h"
#include "securecopy/tunnelports.h"

namespace flicklet {
namespace {

AlertRequest errorAlert(const QString& text) {
  return AlertRequest{AlertStyle::Critical, appText("Error"), text, {appText("OK")}, {}};
}

// A favorite is stored either as a map with a "host" entry or as a plain string. Other types, and
// maps without a host, give an empty string, which displayWindow leaves out of its list.
QString favoriteHost(const QVariant& favorite) {
  if (favorite.typeId() == QMetaType::QVariantMap) {
    return favorite.toMap().value(QStringLiteral("host")).toString();
  }
  if (favorite.typeId() == QMetaType::QString) {
    return favorite.toString();
  }
  return {};
}

}  // namespace

SSHTunnel::SSHTunnel(Settings& settings, AlertPresenter& alerts, Keychain& keychain,
                     SSHTunnelPanel& panel, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_alerts(alerts),
      m_keychain(keychain),
      m_panel(panel),
      m_ssh(new SSHTunnelAuth) {
  m_workerThread.setObjectName(QStringLiteral("ssh tunnel worker"));
  // The worker is created without a parent because Qt does not move an object that has one to
  // another thread. The destructor therefore deletes it by hand.
  m_ssh->moveToThread(&m_workerThread);
  // The signals are emitted on the worker thread. Queued delivery runs the handlers on this
  // object's thread, so they can touch the panel and the run state without a lock.
  const auto queued = Qt::QueuedConnection;
  connect(m_ssh, &SSHTunnelAuth::setSSHPID, this, &SSHTunnel::handleSetSSHPID, queued);
  connect(m_ssh, &SSHTunnelAuth::authenticateWithPrompt, this,
          &SSHTunnel::handleAuthenticateWithPrompt, queued);
  connect(m_ssh, &SSHTunnelAuth::passError, this, &SSHTunnel::handlePassError, queued);
  connect(m_ssh, &SSHTunnelAuth::getContinueQueryWithString, this,
          &SSHTunnel::handleGetContinueQuery, queued);
  connect(m_ssh, &SSHTunnelAuth::connectionError, this, &SSHTunnel::handleConnectionError, queued);
  connect(m_ssh, &SSHTunnelAuth::tunnelCreated, this, &SSHTunnel::handleTunnelCreated, queued);
  connect(m_ssh, &SSHTunnelAuth::tunnelEnded, this, &SSHTunnel::handleTunnelEnded, queued);
  m_workerThread.start();
  // The callbacks capture this, so the panel must not call them once the controller is destroyed.
  m_panel.setActions(SSHTunnelPanel::Actions{
      [this] { startTunnel(); },
      [this] { cancelTunnelCreation(); },
      [this](const QString& password, bool add) { authenticate(password, add); },
      [this] { acceptHost(); },
      [this] { refuseHost(); },
      [this] { closeTunnel(); },
  });
}

// The order matters. The worker thread sits in a blocking read while ssh runs, so the tool is
// ended first; quit takes effect when the thread is back in its event loop, and wait would
// otherwise last as long as the tunnel. The worker is deleted after its thread has finished, when
// nothing can be running in it.
SSHTunnel::~SSHTunnel() {
  m_ssh->shutDown();
  m_workerThread.quit();
  m_workerThread.wait();
  delete m_ssh;
}

// Resets the keychain state so that the first password prompt of the next run tries the stored
// password again, then fills the panel from the settings before showing it.
void SSHTunnel::displayWindow() {
  m_firstPasswordPrompt = true;
  m_gotPasswordFromKeychain = false;
  m_panel.setConnecting(false);
  const QStringList tunneledHosts = m_settings.value(settingkeys::tunneledhosts);
  const QString defaultHost = m_settings.value(settingkeys::defaulthost);
  const QVariantList favorites = m_settings.value(settingkeys::Favorites);
  QStringList hosts;
  for (const QVariant& favorite : favorites) {
    const QString host = favoriteHost(favorite);
    if (!host.isEmpty()) {
      hosts << host;
    }
  }
  m_panel.setTunnelHostChoices(hosts);
  // Without a default host the first favorite fills the fields. A map sets user and port just
  // where it has those entries, so a favorite with no "port" leaves that field as it was.
  if (defaultHost.isEmpty() && !favorites.isEmpty()) {
    const QVariant& first = favorites.first();
    QString host = defaultHost;
    if (first.typeId() == QMetaType::QVariantMap) {
      const QVariantMap entry = first.toMap();
      if (entry.contains(QStringLiteral("user"))) {
        m_panel.setUserName(entry.value(QStringLiteral("user")).toString());
      }
      if (entry.contains(QStringLiteral("port"))) {
        m_panel.setTunnelPort(entry.value(QStringLiteral("port")).toString());
      }
      host = entry.value(QStringLiteral("host")).toString();
    } else if (first.typeId() == QMetaType::QString) {
      host = first.toString();
    }
    m_panel.setTunnelHost(host);
  }
  // With no remembered hosts the panel keeps the choices it already has.
  if (!tunneledHosts.isEmpty()) {
    m_panel.setRemoteHostChoices(tunneledHosts);
  }
  m_panel.setPassErrorText(QString());
  m_panel.showCreationView(sshTunnelText("Create SSH Tunnel"));
}

void SSHTunnel::fieldsError() {
  m_alerts.showAlert(errorAlert(sshTunnelText("You must fill in all fields. Please try again.")),
                     {});
}

// Checks run from missing fields to ports to names, and each failure shows an alert and returns
// before any state changes. Past the checks, the panel is locked and the run state is reset before
// the worker is called.
void SSHTunnel::startTunnel() {
  if (m_runId != 0) {
    return;  // one tunnel is driven at a time
  }
  // Works on a copy: the ports in it are normalised below, and the copy then becomes m_tunnel.
  SSHTunnelPanel::Fields fields = m_panel.fields();
  if (fields.remoteHost.isEmpty() || fields.remotePort.isEmpty() || fields.tunnelHost.isEmpty() ||
      fields.userName.isEmpty()) {
    fieldsError();
    return;
  }
  // An unusable remote port gets the same alert as an empty field.
  const auto remotePort = remoteTunnelPort(fields.remotePort);
  if (!remotePort) {
    fieldsError();
    return;
  }
  // Tunnel port and local port are not part of the empty-field check above; these two helpers
  // decide which texts are accepted.
  const auto tunnelPort = tunnelHostPort(fields.tunnelPort);
  const auto localPort = localTunnelPort(fields.localPort);
  if (!tunnelPort || !localPort) {
    m_alerts.showAlert(errorAlert(appText("A port must be a number from 1 to 65535.")), {});
    return;
  }
  // The returned forms go on ssh's command line, while m_tunnel keeps the hosts as typed for the
  // keychain lookup, the alerts and the information window.
  const auto remoteHost = remoteHostArgument(fields.remoteHost);
  const auto tunnelHost = remoteHostArgument(fields.tunnelHost);
  if (!remoteHost || !tunnelHost || !isValidRemoteUser(fields.userName)) {
    m_alerts.showAlert(errorAlert(appText("The user name or host name is not valid. Try again.")),
                       {});
    return;
  }
  m_panel.setStartEnabled(false);
  m_panel.setConnecting(true);
  fields.remotePort = QString::number(*remotePort);
  m_panel.setRemotePort(fields.remotePort);
  fields.tunnelPort = QString::number(*tunnelPort);
  fields.localPort = QString::number(*localPort);
  m_panel.setLocalPort(fields.localPort);
  m_tunnel = fields;
  // Ids count up from 1, which leaves 0 free to mean that no tunnel is running.
  m_runId = m_nextRunId++;
  m_created = false;
  m_errorShown = false;
  m_cancelled = false;
  const QByteArray userAndHost = fields.userName.toUtf8() + '@' + tunnelHost->toUtf8();
  const QByteArray local = fields.localPort.toUtf8();
  const QByteArray remote = remoteHost->toUtf8();
  const QByteArray remotePortText = fields.remotePort.toUtf8();
  const QByteArray tunnelPortText = fields.tunnelPort.toUtf8();
  const QString folder = executableSearchFolder(m_settings);
  const quint64 runId = m_runId;
  SSHTunnelAuth* worker = m_ssh;
  // The lambda runs later on the worker thread, so it takes copies of the arguments and uses no
  // member of this object.
  QMetaObject::invokeMethod(
      worker,
      [=] {
        worker->sshTunnel(runId, local, remote, remotePortText, userAndHost, tunnelPortText,
                          folder);
      },
      Qt::QueuedConnection);
  // The host is remembered once its fields pass the checks, whether or not the tunnel then opens.
  addTunneledHostToDefaults(fields.remoteHost);
}

// Keeps the newest host first. A host already in the list stays where it is; an eleventh one goes
// to the front and pushes the last one out.
void SSHTunnel::addTunneledHostToDefaults(const QString& host) {
  const QString key = settingkeys::tunneledhosts;
  QStringList hosts;
  if (m_settings.contains(key)) {
    hosts = m_settings.stringArrayForKey(key);
    if (!hosts.contains(host)) {
      hosts.prepend(host);
    }
  } else {
    hosts << host;
  }
  while (hosts.size() > kMaxTunneledHosts) {
    hosts.removeLast();
  }
  m_settings.setObject(key, hosts);
}

void SSHTunnel::cancelTunnelCreation() {
  if (m_sshpid > 0) {
    qCInfo(lcSecureCopy, "%d", m_sshpid);
    // Set before the tool is ended, so that prompts and errors still in the queue show nothing.
    // m_runId stays set until handleTunnelEnded, which keeps a new tunnel from starting while the
    // old tool is still ending.
    m_cancelled = true;
    m_ssh->terminateRun(m_runId);
  }
  m_panel.closePanel();
}

void SSHTunnel::closeTunnel() {
  const QString text =
      formatText(sshTunnelText("The tunnel to port %@ of host %@ will be destroyed."),
                 {m_tunnel.remotePort, m_tunnel.remoteHost});
  m_alerts.showAlert(AlertRequest{AlertStyle::Warning,
                                  sshTunnelText("Are you sure you want to close this tunnel?"),
                                  text,
                                  {sshTunnelText("Close Tunnel"), appText("Cancel")},
                                  {}},
                     [this](const AlertAnswer& answer) {
                       // Index 0 is the "Close Tunnel" button, the first in the list above; any
                       // other answer leaves the tunnel running.
                       if (answer.buttonIndex != 0) {
                         return;
                       }
                       if (m_sshpid > 0) {
                         m_cancelled = true;
                         m_ssh->terminateRun(m_runId);
                       }
                       m_panel.closeInformationWindow();
                       // The next tunnel may ask the keychain again.
                       m_firstPasswordPrompt = true;
                       m_gotPasswordFromKeychain = false;
                     });
}

// Returns true when a stored password was found and handed to write. On false the caller has to
// ask the user.
bool SSHTunnel::retrievePasswordFromKeychain() {
  auto password = copyStoredPassword(m_keychain, m_tunnel.tunnelHost, m_tunnel.userName);
  if (!password) {
    return false;
  }
  // A stored password that breaks the rules for typed ones counts as not found. Its bytes are
  // overwritten before they are released.
  if (!SCPController::isAcceptablePassword(*password)) {
    password->fill('\0');
    return false;
  }
  // Tells handleAuthenticateWithPrompt that a further prompt means the stored password was
  // rejected.
  m_gotPasswordFromKeychain = true;
  write(*password);
  password->fill('\0');
  return true;
}

// Sends one answer line to the current run. The text is taken by value: appending the newline
// gives it a buffer of its own, which is wiped here, while callers wipe theirs.
void SSHTunnel::write(QByteArray text) {
  text.append('\n');
  const qsizetype written = m_ssh->writeAnswer(m_runId, text);
  const qsizetype wanted = text.size();
  text.fill('\0');
  // A negative result means that the run is no longer active, so there is nobody to tell. "yes"
  // becomes 4 bytes with its newline: 4 written is success, 2 written leads to the alert.
  if (written < 0 || written == wanted) {
    return;
  }
  m_alerts.showAlert(AlertRequest{AlertStyle::Critical,
                                  appText("Write failed: Did not write correct number of bytes!"),
                                  formatText(appText("Wrote %d bytes to file descriptor"),
                                             {QString::number(written)}),
                                  {appText("Exit")},
                                  {}},
                     [this, runId = m_runId](const AlertAnswer&) { m_ssh->terminateRun(runId); });
}

void SSHTunnel::showPasswordView(const QString& prompt) {
  m_panel.showPasswordView(prompt);
}

// Answers the prompt that is open. An unacceptable password is reported in the panel and not sent,
// so ssh keeps waiting and the user can type another.
void SSHTunnel::authenticate(const QString& password, bool addToKeychain) {
  if (m_runId == 0) {
    return;
  }
  QByteArray bytes = password.toUtf8();
  if (!SCPController::isAcceptablePassword(bytes)) {
    bytes.fill('\0');
    m_panel.setPassErrorText(
        appText("The password must be at most 254 bytes and contain no control characters."));
    return;
  }
  m_panel.setAuthenticating(true);
  // Keychain entries are filed under tunnel host and user name, which does not fit a key's
  // passphrase, so a passphrase is not stored. A password is stored before the server has judged
  // it.
  if (addToKeychain && !m_promptForPassphrase) {
    m_keychain.keychainStorePassword(m_tunnel.tunnelHost, m_tunnel.userName, bytes);
  }
  write(bytes);
  bytes.fill('\0');
  m_panel.clearPassword();
}

void SSHTunnel::acceptHost() {
  // ssh wants the whole word here, not a single letter.
  write(QByteArrayLiteral("yes"));
}

void SSHTunnel::refuseHost() {
  write(QByteArrayLiteral("no"));
}

void SSHTunnel::handleSetSSHPID(quint64 runId, int pid) {
  if (runId == m_runId) {
    m_sshpid = pid;
  }
}

// Chooses the source of the answer. A passphrase comes from the user; a password comes from the
// keychain first, and from the user when nothing usable is stored or the stored one was rejected.
void SSHTunnel::handleAuthenticateWithPrompt(quint64 runId, const QString& prompt,
                                             bool passphrase) {
  if (runId != m_runId || m_cancelled) {
    return;
  }
  m_panel.setConnecting(false);
  m_panel.setAuthenticating(false);
  // Read by authenticate when the user answers this prompt.
  m_promptForPassphrase = passphrase;
  if (passphrase) {
    showPasswordView(prompt);
    return;
  }
  // The flag is cleared once a stored password has been sent. With a wrong one stored, prompt one
  // sends it and sets the flags to false and true, so prompt two takes the branch below.
  if (m_firstPasswordPrompt && retrievePasswordFromKeychain()) {
    m_firstPasswordPrompt = false;
    return;
  }
  if (!m_firstPasswordPrompt && m_gotPasswordFromKeychain) {
    m_alerts.showAlert(
        AlertRequest{AlertStyle::Critical,
                     appText("Error"),
                     appText("The password in the keychain was rejected by this server. Would you "
                             "like to open Passwords and Keys to edit it?"),
                     {appText("Open Passwords and Keys"), appText("Cancel")},
                     {}},
        [this, runId, prompt](const AlertAnswer& answer) {
          if (answer.buttonIndex == 0) {
            const QString manager = QStandardPaths::findExecutable(QStringLiteral("seahorse"));
            if (manager.isEmpty() || !QProcess::startDetached(manager, {})) {
              qCWarning(lcSecureCopy) << "couldn't open keychain access.";
            }
          }
          // The password view follows whichever button was chosen, unless the run ended while the
          // alert was open.
          if (runId == m_runId) {
            showPasswordView(prompt);
          }
        });
    return;
  }
  showPasswordView(prompt);
}

void SSHTunnel::handlePassError(quint64 runId) {
  if (runId != m_runId) {
    return;
  }
  m_panel.setAuthenticating(false);
  m_panel.setPassErrorText(QStringLiteral("Permission denied. Try again."));
}

void SSHTunnel::handleGetContinueQuery(quint64 runId, const QString& notice) {
  if (runId != m_runId || m_cancelled) {
    return;
  }
  m_panel.setConnecting(false);
  const UnknownHostInfo info = unknownHostInfoFromString(notice);
  m_panel.showHostKeyView(info.msg, info.key);
}

void SSHTunnel::handleConnectionError(quint64 runId, const QString& text) {
  if (runId != m_runId || m_cancelled) {
    return;
  }
  // Keeps handleTunnelEnded from reporting the same failure a second time.
  m_errorShown = true;
  m_alerts.showAlert(errorAlert(text), {});
  m_panel.closePanel();
}

void SSHTunnel::handleTunnelCreated(quint64 runId) {
  if (runId != m_runId || m_cancelled) {
    return;
  }
  // From here on, the end of the tool closes the information window instead of counting as a
  // failure to open.
  m_created = true;
  m_panel.setConnecting(false);
  m_panel.setAuthenticating(false);
  m_panel.closePanel();
  const QString title = formatText(sshTunnelText("Tunnel: local port %@ to port %@ of %@"),
                                   {m_tunnel.localPort, m_tunnel.remotePort, m_tunnel.remoteHost});
  const QStringList items{
      sshTunnelText("Tunnel Information"),
      formatText(sshTunnelText("Local Port: %@"), {m_tunnel.localPort}),
      formatText(sshTunnelText("Remote Host: %@"), {m_tunnel.remoteHost}),
      formatText(sshTunnelText("Remote Port: %@"), {m_tunnel.remotePort}),
      formatText(sshTunnelText("Tunnel Host: %@"), {m_tunnel.tunnelHost}),
  };
  m_panel.showInformationWindow(title, items);
}

// Runs for cancelled tunnels too, since the ids, flags and buttons have to be reset however the
// run ended.
void SSHTunnel::handleTunnelEnded(quint64 runId, int status, const QString& lastLine) {
  if (runId != m_runId) {
    return;
  }
  m_runId = 0;
  m_sshpid = 0;
  m_panel.setConnecting(false);
  m_panel.setAuthenticating(false);
  m_panel.setStartEnabled(true);
  // The tool's last line is shown when the tunnel did not come up, no error was reported and the
  // user did not cancel.
  if (m_created) {
    m_panel.closeInformationWindow();
  } else if (!m_errorShown && !m_cancelled) {
    m_alerts.showAlert(
        errorAlert(lastLine.isEmpty() ? appText("The tunnel could not be opened.") : lastLine), {});
    m_panel.closePanel();
  }
  m_created = false;
  // Emitted last, so that a listener already finds isTunnelRunning false and can start another
  // tunnel.
  emit tunnelEnded(status);
}

}  // namespace flicklet
