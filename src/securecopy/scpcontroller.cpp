/*
 * Drives secure-copy runs from the controller's side while a worker object on its own thread
 * carries them out. startRun() checks the destination, lists a Run and posts the connect call; the
 * worker's signals return as queued calls carrying the run id, and the handlers that prompt, warn
 * or show progress drop those of unknown or cancelled runs. Answers and cancellations call the
 * worker object directly and do not pass through its event queue. handleSecureCopyFinished() takes
 * the run off the list and resets the password flags that the prompt handler relies on.
 */
#include "securecopy/scpcontroller.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "securecopy/keychain.h"
#include "securecopy/keychainlookup.h"
#include "securecopy/passwordpanel.h"
#include "securecopy/remotetarget.h"
#include "securecopy/scptransfer.h"
#include "securecopy/searchingadditions.h"
#include "securecopy/securecopydisplay.h"
#include "securecopy/stringtables.h"
#include "securecopy/toollookup.h"

namespace flicklet {
namespace {

constexpr char kPort[] = "22";
constexpr char kConnectionFailedMessage[] =
    "Flicklet could not establish a connection with the chosen server.  \rThe network may be "
    "down at the remote location, or the your remote path may be invalid or inaccessible to you.";

AlertRequest critical(const QString& title, const QString& text,
                      const QStringList& buttons = {appText("OK")}) {
  return AlertRequest{AlertStyle::Critical, title, text, buttons, {}};
}

// Strips every trailing CR and LF, so "denied\r\n" loses both.
QString withoutLineEnd(QString text) {
  while (text.endsWith(u'\n') || text.endsWith(u'\r')) {
    text.chop(1);
  }
  return text;
}

}  // namespace

SCPController::SCPController(Settings& settings, AlertPresenter& alerts, Keychain& keychain,
                             PasswordPanel& passwordPanel, SecureCopyDisplay& display,
                             QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_alerts(alerts),
      m_keychain(keychain),
      m_passwordPanel(passwordPanel),
      m_display(display),
      m_scp(new SCPTransfer) {
  m_workerThread.setObjectName(QStringLiteral("scp worker"));
  // The worker object is created without a parent, since Qt refuses to move an object that has
  // one; the destructor deletes it instead.
  m_scp->moveToThread(&m_workerThread);
  // Queued delivery runs the handlers on the controller's thread, and the worker does not wait for
  // them.
  const auto queued = Qt::QueuedConnection;
  connect(m_scp, &SCPTransfer::clearLog, this, &SCPController::handleClearLog, queued);
  connect(m_scp, &SCPTransfer::addToLog, this, &SCPController::handleAddToLog, queued);
  connect(m_scp, &SCPTransfer::setSCPPID, this, &SCPController::handleSetSCPPID, queued);
  connect(m_scp, &SCPTransfer::authenticateWithPrompt, this,
          &SCPController::handleAuthenticateWithPrompt, queued);
  connect(m_scp, &SCPTransfer::passError, this, &SCPController::handlePassError, queued);
  connect(m_scp, &SCPTransfer::sessionError, this, &SCPController::handleSessionError, queued);
  connect(m_scp, &SCPTransfer::getContinueQueryWithString, this,
          &SCPController::handleGetContinueQuery, queued);
  connect(m_scp, &SCPTransfer::secureCopy, this, &SCPController::handleSecureCopy, queued);
  connect(m_scp, &SCPTransfer::fileCopying, this, &SCPController::handleFileCopying, queued);
  connect(m_scp, &SCPTransfer::secureCopyFinishedWithStatus, this,
          &SCPController::handleSecureCopyFinished, queued);
  m_workerThread.start();
  m_passwordPanel.setHandlers([this](const QString& password,
                                     bool addToKeychain) { authenticate(password, addToKeychain); },
                              [this] { cancelSCPaction(); });
}

SCPController::~SCPController() {
  // shutDown() goes first because quit() takes effect only once the worker is back in its event
  // loop. The object is deleted after wait(), when its thread no longer runs.
  m_scp->shutDown();
  m_workerThread.quit();
  m_workerThread.wait();
  delete m_scp;
}

// Looks at the run listed last, whereas cancelThisSCPTransfer() looks at the oldest one. Both are
// false when no run is listed.
bool SCPController::validationFlag() const {
  return !m_runs.empty() && m_runs.back().validation;
}

bool SCPController::cancelThisSCPTransfer() const {
  return !m_runs.empty() && m_runs.front().cancelled;
}

// Accepts only what can be typed as one line on a terminal: a line feed inside the password would
// submit it early, and other control characters may be acted on. The size is counted in bytes, so
// "é" takes two.
bool SCPController::isAcceptablePassword(const QByteArray& password) {
  if (password.size() > kMaxPasswordBytes) {
    return false;
  }
  for (const char c : password) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return false;
    }
  }
  // Bytes that are not valid UTF-8 are replaced in decoding, so they do not survive the round trip
  // and the password is refused.
  return QString::fromUtf8(password).toUtf8() == password;
}

// The pointer leads into m_runs and is lost when the run is removed. Code that runs later, such as
// an alert callback, keeps the id and looks the run up again.
SCPController::Run* SCPController::findRun(quint64 runId) {
  for (Run& run : m_runs) {
    if (run.id == runId) {
      return &run;
    }
  }
  return nullptr;
}

bool SCPController::startRun(const QString& path, const QString& remoteUser,
                             const QString& remoteHost, const QString& remotePath,
                             bool validation) {
  // Set before the check, so these change even when the run is refused.
  m_currentUser = remoteUser;
  m_currentHost = remoteHost;
  // For path "/tmp/a" and remotePath "docs", row 1 gives "/tmp/a" as the destination path and any
  // other row gives "docs". An empty remotePath stays empty in both cases.
  const auto target = buildRemoteTarget(
      remoteUser, remoteHost, remotePath.isEmpty() || m_copyTypeRow != 1 ? remotePath : path);
  if (!target) {
    const QString text = target.error() == RemoteTargetError::TooLong
                             ? appText("Parameter length exceeds bounds. Try again.")
                             : appText("The user name or host name is not valid. Try again.");
    m_alerts.showAlert(critical(appText("Error"), text), {});
    return false;
  }
  Run run;
  // Each run takes a fresh id, so a late signal or alert answer does not match a newer run.
  run.id = m_nextRunId++;
  run.user = remoteUser;
  run.host = remoteHost;
  // Made absolute here, so the worker does not depend on the current directory at the time it gets
  // to the run.
  run.item = QFileInfo(path).absoluteFilePath();
  run.validation = validation;
  m_runs.push_back(run);
  m_scpFileName = path;
  const QByteArray item = run.item.toUtf8();
  const QString folder = executableSearchFolder(m_settings);
  const quint64 runId = run.id;
  SCPTransfer* worker = m_scp;
  const QByteArray connectTarget = *target;
  // The call runs later on the worker's thread, hence the copies in the capture. Calls posted
  // while the worker is busy wait in its event queue, which is how m_runs can hold several runs.
  QMetaObject::invokeMethod(
      worker,
      [worker, runId, connectTarget, item, folder] {
        worker->scpConnect(runId, connectTarget, QByteArray(kPort), item, 0, folder);
      },
      Qt::QueuedConnection);
  return true;
}

void SCPController::beginSCPUploadValidation(const QString& path, const QString& remoteUser,
                                             const QString& remoteHost, const QString& remotePath) {
  qCInfo(lcSecureCopy).noquote() << "beginSCPUploadValidation:" << remotePath;
  // An empty remote path makes this an ordinary run, because the validation argument is then
  // false.
  startRun(path, remoteUser, remoteHost, remotePath, !remotePath.isEmpty());
}

void SCPController::beginSCPUpload(const QString& path, const QString& remoteUser,
                                   const QString& remoteHost, const QString& remotePath) {
  if (m_myDeal != nullptr) {
    m_myDeal->getGoing(true);
  }
  m_display.animateVortex();
  if (!startRun(path, remoteUser, remoteHost, remotePath, false)) {
    // Nothing was started: give the transfer back instead of leaving it busy.
    if (m_myDeal != nullptr) {
      m_myDeal->cancelTransfer();
    }
    return;
  }
  qCInfo(lcSecureCopy).noquote() << path;
  m_display.showTransferMode(QStringLiteral("contacting host..."));
  if (m_myDeal != nullptr) {
    m_myDeal->setTransferInProgress(true);
  }
  // Lets the first password prompt of this copy try the keychain.
  m_firstPasswordPrompt = true;
}

// Changes the run listed last and does nothing when there is none.
void SCPController::isValidation(bool validation) {
  if (!m_runs.empty()) {
    m_runs.back().validation = validation;
  }
}

void SCPController::cancelSCPaction() {
  m_passwordPanel.setProgressAnimating(false);
  m_passwordPanel.closePanel();
  // 0 marks the panel as belonging to no run.
  m_panelRun = 0;
  if (m_myDeal != nullptr) {
    m_myDeal->cancelTransfer();
  }
  cancelSCP();
}

void SCPController::cancelSCP() {
  if (m_endingRun) {
    // Our own failure path asked the central controller to cancel; the run
    // has ended already and later runs are not part of it.
    return;
  }
  if (m_runs.empty()) {
    qCInfo(lcSecureCopy) << "no scp process currently running";
    return;
  }
  // Covers the waiting runs as well as the one in progress. Cancelled runs stay listed until the
  // worker reports their end, and the flag keeps a second cancel from terminating them again.
  for (Run& run : m_runs) {
    if (!run.cancelled) {
      run.cancelled = true;
      m_scp->terminateRun(run.id);
    }
  }
}

void SCPController::setDelegate(SecureCopyDelegate* delegate) {
  if (delegate == nullptr) {
    qCWarning(lcSecureCopy) << "delegate parameter cannot be nil";
    return;
  }
  m_scpDelegate = delegate;
}

void SCPController::stopAuthProgressBarAnimation() {
  m_passwordPanel.setProgressAnimating(false);
}

bool SCPController::keychainStorePassword(const QString& service, const QString& account,
                                          const QString& password) {
  // This UTF-8 copy is overwritten on both ways out; the caller's QString is left as it is.
  QByteArray bytes = password.toUtf8();
  if (!isAcceptablePassword(bytes)) {
    m_alerts.showAlert(
        critical(appText("Error"), appText("The password is longer than 254 bytes or contains "
                                           "control characters. It was not stored.")),
        {});
    bytes.fill('\0');
    return false;
  }
  const int status = m_keychain.keychainStorePassword(service, account, bytes);
  bytes.fill('\0');
  return status == kKeychainOK;
}

// True means that a stored password was found and handed to write(); a failure in writing is
// reported there. On false nothing has been sent and the prompt is still open.
bool SCPController::retrievePasswordFromKeychain(const Run& run) {
  auto password = copyStoredPassword(m_keychain, run.host, run.user);
  if (!password) {
    return false;
  }
  if (!isAcceptablePassword(*password)) {
    qCWarning(lcSecureCopy) << "the keychain password cannot be typed on a terminal";
    password->fill('\0');
    return false;
  }
  // Remembered for the next prompt: if the tool asks again, this password was refused.
  m_gotPasswordFromKeychain = true;
  write(run.id, *password);
  password->fill('\0');
  return true;
}

void SCPController::write(quint64 runId, QByteArray text) {
  // Appending detaches text from the caller's array, so each side has to overwrite its own copy.
  // The line feed submits the answer.
  text.append('\n');
  const auto result = m_scp->writeAnswer(runId, text);
  text.fill('\0');
  if (result != SCPTransfer::WriteResult::Failed) {
    return;
  }
  m_alerts.showAlert(critical(appText("Write failed: Did not write correct number of bytes!"),
                              QString(), {appText("Exit")}),
                     [this, runId](const AlertAnswer&) {
                       // The run may have ended while the alert was open. Without this check the
                       // cancel would hit runs started since, as it covers the whole list.
                       if (findRun(runId) != nullptr) {
                         cancelSCPaction();
                       }
                     });
}

void SCPController::showAuthenticationPanel(quint64 runId, const QString& prompt, bool passphrase) {
  // Also reached from an alert callback, by which time the run may have ended.
  if (findRun(runId) == nullptr) {
    return;
  }
  qCInfo(lcSecureCopy) << "showing auth panel";
  m_panelRun = runId;
  m_panelForPassphrase = passphrase;
  m_passwordPanel.setErrorText(QString());
  m_passwordPanel.showPanel(prompt);
}

void SCPController::openKeychainAccess() {
  const QString manager = QStandardPaths::findExecutable(QStringLiteral("seahorse"));
  if (manager.isEmpty() || !QProcess::startDetached(manager, {})) {
    qCWarning(lcSecureCopy) << "couldn't open keychain access.";
  }
}

void SCPController::authenticate(const QString& password, bool addToKeychain) {
  // The answer goes to the run the panel was opened for, not to the newest one.
  Run* run = findRun(m_panelRun);
  if (run == nullptr) {
    m_passwordPanel.closePanel();
    return;
  }
  qCInfo(lcSecureCopy, "adding to keychain: %s, %s", qUtf8Printable(run->host),
         qUtf8Printable(run->user));
  QByteArray bytes = password.toUtf8();
  if (!isAcceptablePassword(bytes)) {
    bytes.fill('\0');
    // The panel stays open and m_panelRun is kept, so the user can correct the entry and submit it
    // again.
    m_passwordPanel.setErrorText(
        QStringLiteral("\n") +
        appText("The password must be at most 254 bytes and contain no control characters."));
    m_alerts.showAlert(
        critical(appText("Error"), appText("The password is longer than 254 bytes or contains "
                                           "control characters. Please try again.")),
        {});
    return;
  }
  m_passwordPanel.setProgressAnimating(true);
  m_passwordPanel.setErrorText(QStringLiteral("\n") + appText("Authenticating...."));
  if (addToKeychain && !m_panelForPassphrase) {
    m_keychain.keychainStorePassword(run->host, run->user, bytes);
  }
  // Taken by value, so that run is not needed once write() is called, which may raise an alert
  // whose callback cancels.
  const quint64 runId = run->id;
  m_panelRun = 0;
  write(runId, bytes);
  bytes.fill('\0');
  m_passwordPanel.closePanel();
}

void SCPController::handleClearLog(quint64) {
  m_scpLog.clear();
}

void SCPController::handleAddToLog(quint64, const QString& text) {
  m_scpLog += text;
}

void SCPController::handleSetSCPPID(quint64 runId, int pid) {
  m_scppid = pid;
  // startRun() has set these to the run listed last; with several waiting, they must go back to
  // the one that now has a process.
  if (const Run* run = findRun(runId)) {
    m_currentUser = run->user;
    m_currentHost = run->host;
  }
}

void SCPController::handleAuthenticateWithPrompt(quint64 runId, const QString& prompt,
                                                 bool passphrase) {
  qCInfo(lcSecureCopy) << "SCP: authenticate with prompt";
  const Run* run = findRun(runId);
  if (run == nullptr || run->cancelled) {
    return;
  }
  if (passphrase) {
    // A key passphrase is never taken from or put into the keychain.
    showAuthenticationPanel(runId, prompt, true);
    return;
  }
  // A usable stored password answers the first prompt without a panel. If there is none, the flag
  // stays set and the panel is shown below.
  if (m_firstPasswordPrompt && retrievePasswordFromKeychain(*run)) {
    m_firstPasswordPrompt = false;
    return;
  }
  // Prompt 1 sends the keychain password and clears the first flag; prompt 2 then arrives here,
  // which means that the server refused it.
  if (!m_firstPasswordPrompt && m_gotPasswordFromKeychain) {
    qCInfo(lcSecureCopy) << "pass rejected";
    m_alerts.showAlert(
        critical(appText("Error"),
                 appText("Your current keychain password was rejected by the server.Would you "
                         "like to edit it?"),
                 {appText("Open Passwords and Keys"), appText("Cancel")}),
        [this, runId, prompt](const AlertAnswer& answer) {
          // Button 0 opens the password manager first; the panel follows whichever button was
          // chosen, since the prompt still needs an answer.
          if (answer.buttonIndex == 0) {
            openKeychainAccess();
          }
          showAuthenticationPanel(runId, prompt, false);
        });
    return;
  }
  showAuthenticationPanel(runId, prompt, false);
}

void SCPController::handlePassError(quint64 runId) {
  Run* run = findRun(runId);
  if (run == nullptr || run->cancelled) {
    return;
  }
  m_passwordPanel.setProgressAnimating(false);
  m_alerts.showAlert(critical(QStringLiteral("Your authentication credentials were not accepted."),
                              QStringLiteral("Please confirm your username, pass and host and try "
                                             "again")),
                     {});
  // With the flag cleared, a run that still ends with status 0 does not add a destination.
  run->validation = false;
}

void SCPController::handleSessionError(quint64 runId, const QString& line) {
  const Run* run = findRun(runId);
  if (run == nullptr || run->cancelled) {
    return;
  }
  m_alerts.showAlert(critical(appText("Error"), withoutLineEnd(line)), {});
}

void SCPController::handleGetContinueQuery(quint64 runId, const QString& notice) {
  const Run* run = findRun(runId);
  if (run == nullptr || run->cancelled) {
    return;
  }
  const UnknownHostInfo info = unknownHostInfoFromString(notice);
  m_alerts.showAlert(
      critical(info.msg, info.key, {QStringLiteral("Continue"), QStringLiteral("Abort")}),
      [this, runId](const AlertAnswer& answer) {
        // Index 0 is Continue. Any other answer sends "no", so the waiting question is answered
        // either way.
        write(runId, answer.buttonIndex == 0 ? QByteArrayLiteral("yes") : QByteArrayLiteral("no"));
        qCInfo(lcSecureCopy) << "continue query with string - hehe";
      });
}

void SCPController::handleSecureCopy(quint64) {
  qCInfo(lcSecureCopy) << "SCP: starting copy";
}

void SCPController::handleFileCopying(quint64 runId, const QString& fileName,
                                      const QString& percent, const QString& eta,
                                      const QString& amount) {
  const Run* run = findRun(runId);
  if (run == nullptr || run->cancelled) {
    return;
  }
  // The heading is rebuilt at 0 percent, where a file begins, or when there is none yet. toInt()
  // also gives 0 for text that is not a number.
  if (percent.toInt() == 0 || m_connectProgMsg.isEmpty()) {
    m_connectProgMsg = formatText(scpText("Copying %@..."), {fileName});
  }
  m_percentDoneText = formatText(scpText("%s Done"), {percent});
  m_etaText = formatText(scpText("Time Remaining: %s"), {eta});
  m_bytesCopiedText = amount;
  m_display.showProgress(QStringLiteral("sending file:"), percent + QLatin1Char('%'), fileName);
}

void SCPController::handleSecureCopyFinished(quint64 runId, int status) {
  Run* found = findRun(runId);
  if (found == nullptr) {
    return;
  }
  // Copied because the erase below removes the listed entry, while its flags are still needed to
  // choose the outcome.
  const Run run = *found;
  std::erase_if(m_runs, [runId](const Run& r) { return r.id == runId; });
  m_scppid = 0;
  // The prompt has gone with the run, so a panel still open for it has nothing left to answer.
  if (m_panelRun == runId) {
    m_panelRun = 0;
    m_passwordPanel.closePanel();
  }
  const bool othersWaiting = !m_runs.empty();
  // Idle is skipped only for a cancelled run with others still listed, since the state shown then
  // belongs to those.
  if (m_myDeal != nullptr && !(run.cancelled && othersWaiting)) {
    m_myDeal->setMenubarState(TransferPhase::Idle);
  }
  if (m_scpDelegate != nullptr) {
    m_scpDelegate->scpFinished();
  }
  if (run.cancelled) {
    // Already cancelled in the central controller: no alert, no finishUp.
    qCInfo(lcSecureCopy, "scp run cancelled (status %d)", status);
    m_firstPasswordPrompt = true;
    m_gotPasswordFromKeychain = false;
    // On each path runEnded comes last, when the run is off the list and the password flags are
    // reset, so a receiver finds the state ready for another run.
    emit runEnded(status);
    return;
  }
  if (status != 0) {
    m_alerts.showAlert(critical(appText("Connection failed."), appText(kConnectionFailedMessage)),
                       {});
    // Set only around cancelTransfer(): a cancelSCP() called from inside it returns at once and
    // leaves the waiting runs alone, while cancels at other times work as usual.
    m_endingRun = true;
    if (m_myDeal != nullptr) {
      m_myDeal->cancelTransfer();
    }
    m_endingRun = false;
    // A later copy must not read this one's rejected keychain password.
    m_firstPasswordPrompt = true;
    m_gotPasswordFromKeychain = false;
    emit runEnded(status);
    return;
  }
  // Status 0 leaves two outcomes: a validation adds the destination and closes its window, and an
  // ordinary copy finishes the transfer.
  if (run.validation) {
    m_alerts.showAlert(AlertRequest{AlertStyle::Critical,
                                    QStringLiteral("Server validated."),
                                    QStringLiteral("Adding to destinations list..."),
                                    {appText("OK")},
                                    {}},
                       {});
    m_passwordPanel.setProgressAnimating(false);
    if (m_myDeal != nullptr) {
      m_myDeal->addAdditionalRemoteDestination();
    }
    m_display.closeAdditionalRemoteDestinationsWindow();
  } else if (m_myDeal != nullptr) {
    m_myDeal->finishUp();
  }
  m_firstPasswordPrompt = true;
  m_gotPasswordFromKeychain = false;
  emit runEnded(status);
}

}  // namespace flicklet
