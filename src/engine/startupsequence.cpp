/*
 * Drives one shared controller through its life: launch, session switches, the reset of a
 * transfer, and quit. Launch runs in two passes, first the set-up of settings, fields, windows and
 * network, then the finishing steps; the second is handed along as a continuation because a reset
 * prompt can hold both back until it is answered. Nearly all state is written into the controller
 * and its services, so the order of the set-up steps matters: later ones read what earlier ones
 * stored. The few flags kept here make repeated calls for the menu item, session changes and quit
 * do nothing.
 */
#include "engine/startupsequence.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

#include "engine/dealwiththedata.h"
#include "engine/discovery/bonjourpublisher.h"
#include "engine/discovery/destinationlist.h"
#include "engine/ports/browsershareservices.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/featureports.h"
#include "engine/ports/panelservices.h"
#include "engine/ports/transferstatus.h"
#include "engine/transfer/incomingfilesetup.h"
#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/temporarydirectory.h"
#include "platform/usernotifier.h"

namespace flicklet {
namespace {

// The strings are the names the values are stored under, so changing one would leave the value a
// user has already saved unread.
const QString kLastSelectedKey = QStringLiteral("last_selected");
const QString kDarkMenubarKey = QStringLiteral("darkMenubar");
const QString kCustomDropzoneKey = QStringLiteral("customDropzone");
const QString kNoAlphaKey = QStringLiteral("noAlpha");
const QString kCustomPublishNameKey = QStringLiteral("customPublishName");
const QString kTrustedClientsKey = QStringLiteral("trustedClients");
const QString kHideDropZoneKey = QStringLiteral("hideDropZone");
const QString kCollapseMenuKey = QStringLiteral("collapseMenu");
const QString kNeverHideDestinationsListKey = QStringLiteral("neverHideDestinationsList");
const QString kWOLKey = QStringLiteral("WOL");
const QString kFirstRunKey = QStringLiteral("first_run");
const QString kMountainLionChangesWarningKey = QStringLiteral("MountainLionChangesWarning");
const QString kChosenSoundKey = QStringLiteral("chosenSound");
const QString kLastRecentIncomingKey = QStringLiteral("lastRecentIncoming");
const QString kLastRecentIncomingMessagesKey = QStringLiteral("lastRecentIncomingMessages");
const QString kSaveURLForSandboxKey = QStringLiteral("saveURLForSandbox");
const QString kIncomingDestinationKey = QStringLiteral("incomingDestination");
const QString kTempIncomingDestinationKey = QStringLiteral("tempIncomingDestination");
const QString kShowDropShelfKey = QStringLiteral("showDropShelf");
const QString kAlertMeForIncomingFilesKey = QStringLiteral("alertMeForIncomingFiles");
const QString kWelcomeWindowShownKey = QStringLiteral("welcomeWindowShown");

// These are menu texts, not files. They are compared literally when recent titles are restored or
// stored, so the texts here must match what the menu holds.
const QString kNoRecentFiles = QStringLiteral("no recent files");
const QString kClearList = QStringLiteral("Clear List");
const QString kDropZoneFrameName = QStringLiteral("crosshair");
constexpr double kDropZoneAlpha = 0.2;
constexpr double kNoAlphaDropZoneAlpha = 0.8;

// Always two decimals, so a version of 2.5 reads "2.50" in both labels. The value is narrowed to
// float before it is rounded to text.
QString versionText() {
  return QString::number(double(float(kFlickletVersion)), 'f', 2);
}

}  // namespace

StartupSequence::StartupSequence(dealWithTheData& controller) : m_c(controller) {}

StartupSequence::~StartupSequence() = default;

// Takes the first candidate that still has text after cleaning and trimming: the custom name, then
// the full name, then the login name. A custom name of blanks alone therefore counts as unset.
// With a custom name of "  " and a full name of "Full Name,Room 4" the result is "Full Name". If
// all three come out empty, so does the result.
QString StartupSequence::publishName(const QString& customPublishName, const QString& fullName,
                                     const QString& loginName) {
  QString name = BonjourPublisher::withoutFieldSeparators(customPublishName).trimmed();
  if (name.isEmpty()) {
    // The cut at the first comma comes before the cleaning, so the other fields of a passwd-style
    // entry are gone before any character is taken out.
    name = BonjourPublisher::withoutFieldSeparators(fullName.section(QLatin1Char(','), 0, 0))
               .trimmed();
  }
  if (name.isEmpty()) {
    name = BonjourPublisher::withoutFieldSeparators(loginName).trimmed();
  }
  return name;
}

QString StartupSequence::systemFullUserName() {
  // getpwuid returns null when the user has no entry, and otherwise points to storage that a later
  // call may overwrite. The text is therefore copied into a QString before returning, and the
  // pointer is not kept.
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_gecos == nullptr) {
    return {};
  }
  return QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0);
}

QString StartupSequence::systemLoginName() {
  const passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_name != nullptr) {
    return QString::fromLocal8Bit(entry->pw_name);
  }
  // Reached when the user database gives no name. The result is empty if the variable is not set
  // either.
  return qEnvironmentVariable("USER");
}

// Drops empty titles and the two menu texts, so they do not come back as files at the next launch.
// Order and duplicates are kept: "a.txt", "", "Clear List" becomes just "a.txt".
QStringList StartupSequence::recentTitlesToStore(const QStringList& titles) {
  QStringList kept;
  for (const QString& title : titles) {
    if (!title.isEmpty() && title != kClearList && title != kNoRecentFiles) {
      kept << title;
    }
  }
  return kept;
}

void StartupSequence::launch(const StartupOptions& options) {
  // The second pass goes in as a callback because awakeFromNib can return while the reset prompt
  // is still open.
  awakeFromNib(options, [this] { applicationDidFinishLaunching(); });
}

void StartupSequence::awakeFromNib(const StartupOptions& options, std::function<void()> then) {
  Settings& settings = *m_c.services().settings;
  // 1-2. The temporary folder and the registered defaults.
  m_c.platform.tmpDirectory = temporaryDirectory();
  settings.registerDefaults(Settings::startupDefaults());
  // 3. The reset prompt; nothing else is read before it is answered.
  if (options.resetPrefsRequested) {
    AlertRequest request;
    request.style = AlertStyle::Warning;
    request.title = QStringLiteral("Reset Prefs");
    request.informativeText =
        QStringLiteral("Are you sure you want to reset the prefs before launching?");
    request.buttons = {QStringLiteral("Cancel"), QStringLiteral("Reset")};
    // The answer may arrive after this function has returned, so options and then are captured by
    // copy. This object must still exist at that point.
    m_c.services().alerts->showAlert(request, [this, options, then](const AlertAnswer& answer) {
      // Both answers end here, so the launch goes on whether or not the prefs were reset.
      auto goOn = [this, options, then] {
        continueAwakeFromNib(options);
        if (then) {
          then();
        }
      };
      // Index 1 is "Reset" in the button list above. It leads to a second prompt in resetPrefs,
      // which runs goOn after its own answer; any other index goes on with the prefs untouched.
      if (answer.buttonIndex == 1) {
        resetPrefs(goOn);
      } else {
        goOn();
      }
    });
    // Without this return the set-up would run once now, before the answer, and again after it.
    return;
  }
  continueAwakeFromNib(options);
  if (then) {
    then();
  }
}

void StartupSequence::continueAwakeFromNib(const StartupOptions& options) {
  const ControllerServices& services = m_c.services();
  Settings& settings = *services.settings;
  const DesktopViews& desktop = services.desktop;
  TransferState& transfer = m_c.transfer;

  // 4-7.
  transfer.useDITTO = false;
  m_c.ui.customDropzone = false;
  m_c.ui.noAlpha = false;
  m_c.setMenubarState(TransferPhase::Idle);
  settings.setInteger(kLastSelectedKey, -1);
  // Only the presence of the key counts here, not its value.
  if (settings.contains(kDarkMenubarKey)) {
    desktop.statusItem->changeMenubarAppearanceManually();
  }
  if (settings.contains(kCustomDropzoneKey)) {
    m_c.ui.customDropzone = settings.boolForKey(kCustomDropzoneKey);
  }
  if (settings.contains(kNoAlphaKey)) {
    // Must be loaded before the drop zone alpha is worked out further down, which depends on it.
    m_c.ui.noAlpha = settings.boolForKey(kNoAlphaKey);
  }
  m_c.platform.chipPlatform = QStringLiteral("INTEL");
  // 8. The network, wake and window observers are wired by the app.
  // 9-10. The publish name.
  settings.setInteger(kLastSelectedKey, -1);
  const QString fullName =
      options.fullUserName.isEmpty() ? systemFullUserName() : options.fullUserName;
  const QString loginName = options.loginName.isEmpty() ? systemLoginName() : options.loginName;
  // Settled before the browser and the service are started below. Names passed in through the
  // options take precedence over those of the system account.
  m_c.platform.truncatedUserNameFromBonjour =
      publishName(settings.stringForKey(kCustomPublishNameKey), fullName, loginName);
  // 11-13.
  desktop.dataWindow->showDataWindow();
  desktop.preferences->setVersionLabels(
      QStringLiteral("Flicklet %1 Preferences...").arg(versionText()),
      QStringLiteral("Flicklet v.%1").arg(versionText()));
  addPropogateButton();
  // 14-16.
  initialSetup();
  // Follows initialSetup, which fills in the saved folder this looks at, and comes before
  // listening starts, so no receive of this run can have files in those folders yet.
  removeLeftoversOfEarlierReceives();
  m_c.platform.notFirstRun = checkForFirstRun();
  // The first-run check above may just have stored a sound choice, so the refresh has to come
  // after it.
  m_c.refreshTransferSounds();
  // 17-21. Field values.
  transfer.whichArchiveFormat = QStringLiteral("izip");
  transfer.messageBoxPlaceholder = QStringLiteral("Drop files on a destination to send them.");
  transfer.myFilesFieldPlaceholder = QStringLiteral("No transfer in progress.");
  m_c.ui.keepDestinationWindowVisible = false;
  transfer.finishingUp = false;
  transfer.busyUnTarring = false;
  transfer.oldProtocol = false;
  m_c.peers.sizeOfLongestUsername = QSizeF(200, 20);
  transfer.transferInProgress = false;
  desktop.statusItem->setCancelMenuItemEnabled(false);
  m_c.connections.socketConnectionAttempts = 1;
  transfer.multipleFiles = false;
  transfer.preserveResourceForks = false;
  transfer.transferDone = true;
  // Stays true through the set-up and is cleared around the first showing of the destination list
  // below.
  m_c.ui.inProgress = true;
  transfer.operationCancelled = false;
  transfer.finishedWritingPayloadData = false;
  m_c.handedIn.contextualMenu = false;
  m_c.handedIn.releaseContextualMenu = true;
  transfer.isRemoteDestination = false;
  transfer.isIphone = false;
  transfer.isLocalDestination = false;
  transfer.incomingFileSender.clear();
  transfer.currentDragRow = 100;
  m_c.platform.sendingPort = kDefaultPeerPort;
  m_c.wol.macAddressesForIP.clear();
  m_c.wol.broadcastArray.clear();
  if (settings.contains(kTrustedClientsKey)) {
    // The filter ignores case, so "Unknown" is dropped as well. Only the list in memory is
    // filtered; the stored setting is not rewritten. The result is in place before the controller
    // starts listening for peers.
    QStringList trusted;
    for (const QString& mac : settings.stringArrayForKey(kTrustedClientsKey)) {
      // "unknown" (no hardware address found) never makes a peer trusted.
      if (mac.compare(QLatin1String("unknown"), Qt::CaseInsensitive) != 0) {
        trusted << mac;
      }
    }
    m_c.peers.trustedClients = trusted;
    qCInfo(lcEngine).noquote()
        << QStringLiteral("trustedClients: %1").arg(trusted.join(QStringLiteral(", ")));
  }
  transfer.dataToSend.clear();
  // 22. Window alphas.
  const double dropZoneAlpha = settings.boolForKey(kHideDropZoneKey)
                                   ? 0.0
                                   : (m_c.ui.noAlpha ? kNoAlphaDropZoneAlpha : kDropZoneAlpha);
  // Hiding wins over the other setting: 0.0 when the drop zone is hidden, otherwise 0.8 with
  // noAlpha set and 0.2 without it.
  desktop.dropZone->setDropZoneWindowAlpha(dropZoneAlpha);
  desktop.dataWindow->setDataWindowAlpha(0.0);
  desktop.classicWindows->setDestinationWindowToAlphaZero();
  desktop.classicWindows->hideStuff();
  // 24. The status item.
  const bool collapse = settings.boolForKey(kCollapseMenuKey);
  if (collapse) {
    qCInfo(lcEngine, "collapsing menu icon");
  }
  desktop.statusItem->attachStatusItem(collapse);
  // 26.
  if (settings.boolForKey(kNeverHideDestinationsListKey)) {
    // With this setting on, the flag is already false while the list is shown on the next step;
    // otherwise it is cleared only afterwards.
    m_c.ui.inProgress = false;
  }
  desktop.destinationList->showAvailableDestinationsAction(true);
  m_c.ui.inProgress = false;
  // 27-28. Browse, publish, listen; the peer tables start empty.
  m_c.setupBrowser();
  m_c.getGoing(transfer.transferInProgress);
  qCInfo(lcEngine, "awake from Nib");
  m_c.listenForIncomingConnections();
  // Has to come before the stored destinations are loaded, since replacing the tables later would
  // throw away any entries the load had put there.
  m_c.peers.tables = PeerTables{};
  // 29. Stored destinations.
  m_c.loadStoredManualDestinations();
  desktop.destinationList->reloadDestinationTables();
  m_c.sortDestinations();
  // 33-37.
  desktop.classicWindows->changeWindowLevel();
  if (settings.boolForKey(kWOLKey)) {
    m_c.getBroadcastIP();
  }
  desktop.welcome->startIdleCountdown();
}

// Restores the recent files and messages to the menus, leaving out empty entries and placeholder
// texts, then takes over the saved folder if it can still be used.
void StartupSequence::initialSetup() {
  Settings& settings = *m_c.services().settings;
  const DesktopViews& desktop = m_c.services().desktop;
  QStringList files;
  for (const QString& title : settings.stringArrayForKey(kLastRecentIncomingKey)) {
    if (!title.isEmpty() && title != kNoRecentFiles) {
      files << title;
    }
  }
  QStringList messages;
  // Only the keys of the stored dictionary are shown as titles; its values are not read here.
  for (const QString& key : settings.dictionaryForKey(kLastRecentIncomingMessagesKey).keys()) {
    if (!key.isEmpty() && key != QLatin1String("no recent messages")) {
      messages << key;
    }
  }
  desktop.recentTransfers->restoreRecentFiles(files);
  desktop.statusMenu->setRecentIncomingMessages(messages);

  // The save folder is kept as a plain path.
  if (settings.contains(kSaveURLForSandboxKey)) {
    const QString path = settings.stringForKey(kSaveURLForSandboxKey);
    const QFileInfo info(path);
    // The folder must exist and be writable now. If it does not, for example because its drive is
    // not mounted, the location in memory stays as it was and the setting is kept, so the folder
    // is tried again at the next launch.
    if (!path.isEmpty() && info.isDir() && info.isWritable()) {
      m_c.transfer.saveToLocationFromPrefs = path;
      qCInfo(lcEngine).noquote()
          << QStringLiteral("using custom save location for sandbox: %1").arg(path);
      // Written to the second key too, so both settings name the same folder.
      settings.setString(kIncomingDestinationKey, path);
      m_c.transfer.customSaveLocationValidated = true;
    } else {
      qCInfo(lcEngine, "couldn't resolve custom save-to location");
    }
  }
}

void StartupSequence::removeLeftoversOfEarlierReceives() {
  // Every folder a receive may have used; none is made here.
  Settings& settings = *m_c.services().settings;
  // The list may hold empty strings, missing folders and repeats; the loop below sorts these out.
  // The plain Downloads folder under home is added because the system's download location can be
  // set to somewhere else.
  QStringList folders{m_c.transfer.saveToLocationFromPrefs,
                      QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                      QDir::homePath() + QStringLiteral("/Downloads")};
  for (const QString& key :
       {kSaveURLForSandboxKey, kIncomingDestinationKey, kTempIncomingDestinationKey}) {
    folders.append(settings.stringForKey(key));
  }
  QStringList cleaned;
  for (QString folder : folders) {
    if (folder.startsWith(QLatin1String("~/"))) {
      // Qt does not expand a tilde. Dropping only that character keeps the slash, so "~/In"
      // becomes the home path followed by "/In".
      folder = QDir::homePath() + folder.mid(1);
    }
    // The canonical path is empty for something that does not exist, which skips it. It also
    // resolves links, so two spellings of one folder compare equal and the folder is cleaned once.
    const QString canonical = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    if (!canonical.isEmpty() && QFileInfo(canonical).isDir() && !cleaned.contains(canonical)) {
      cleaned.append(canonical);
      IncomingFileSetup::removeLeftovers(canonical);
    }
  }
}

// Returns true when this is not the first run. The stored flag reads the same way round: despite
// its key, it is true once a first run has taken place.
bool StartupSequence::checkForFirstRun() {
  Settings& settings = *m_c.services().settings;
  if (settings.boolForKey(kFirstRunKey)) {
    return true;
  }
  const DesktopViews& desktop = m_c.services().desktop;
  desktop.welcome->firstLaunchSettings();
  desktop.messageWindows->bringApplicationForward();
  // Stored on the first run only, so a sound chosen later is not overwritten at the next launch.
  settings.setString(kChosenSoundKey, QStringLiteral("spacy"));
  qCInfo(lcEngine).noquote() << QStringLiteral("chipPlatform: %1").arg(m_c.platform.chipPlatform);
  desktop.welcome->showWelcomeWindow();
  settings.setBool(kFirstRunKey, true);
  settings.setBool(kMountainLionChangesWarningKey, true);
  desktop.dropZone->resetWindowLocation();
  return false;
}

void StartupSequence::addPropogateButton() {
  if (m_addPropogateAdded) {
    return;
  }
  // Keeps a second call from adding the menu item again.
  m_addPropogateAdded = true;
  m_c.services().desktop.updateCheck->addCheckForUpdatesMenuItem(
      QStringLiteral("Check for Updates..."));
}

void StartupSequence::applicationDidFinishLaunching() {
  const ControllerServices& services = m_c.services();
  Settings& settings = *services.settings;
  // 1. Desktop notifications have no permission model: a server is there or not.
  const bool granted = services.notifier->isAvailable();
  // The numbers in both log lines come from the single granted value: the authorisation and
  // setting fields are 2 when a notification server is there and 1 when not, while alertStyle is 1
  // either way.
  qCInfo(lcEngine, "Flicklet notif auth: granted=%d error=%s", granted ? 1 : 0, "(null)");
  qCInfo(lcEngine,
         "Flicklet notif settings: authStatus=%ld alertStyle=%ld alertSetting=%ld "
         "bannerSetting=%ld notificationCenterSetting=%ld",
         granted ? 2L : 1L, 1L, granted ? 2L : 1L, granted ? 2L : 1L, granted ? 2L : 1L);
  // 2-3.
  if (m_hooks.startClipboardSync) {
    m_hooks.startClipboardSync();
  }
  services.tunnelClient->restoreOnLaunch();
  // 4. Drop catchers.
  if (settings.boolForKey(kShowDropShelfKey)) {
    services.dropShelf->install();
    // Positions the catcher at once instead of waiting for the first timer interval.
    services.desktop.statusItem->repositionDropCatcher();
    m_c.platform.dropCatcherTimer = services.clock->startTimer(
        std::chrono::milliseconds(kDropCatcherIntervalMs), true,
        [this] { m_c.services().desktop.statusItem->repositionDropCatcher(); });
  }
  // 5-6. The settings observer.
  m_c.platform.alertMeForIncomingFilesWasOn = settings.boolForKey(kAlertMeForIncomingFilesKey);
  // Reacts to the change from off to on, not to every write: storing "on" twice asks once, while
  // off and then on again asks a second time. The starting value is recorded just before
  // connecting so the first change has something to compare with. The connection lasts as long as
  // m_c, its context object, but the lambda also uses this object, which therefore has to live as
  // long.
  QObject::connect(&settings, &Settings::changed, &m_c, [this](const QString& key) {
    if (key != kAlertMeForIncomingFilesKey) {
      return;
    }
    const bool on = m_c.services().settings->boolForKey(kAlertMeForIncomingFilesKey);
    if (on && !m_c.platform.alertMeForIncomingFilesWasOn) {
      m_c.services().desktop.notificationPermission->checkNotificationAuthAndPromptIfDenied();
    }
    m_c.platform.alertMeForIncomingFilesWasOn = on;
  });
  // 7. The hand-in road.
  if (m_hooks.installServicesProvider) {
    m_hooks.installServicesProvider();
  }
  m_launched = true;
}

// Acts only when the session state really changes, so repeated notices of the same state are
// ignored. Leaving the session stops both listening and the published service; returning starts
// them again with the current transfer state.
void StartupSequence::switchHandler(bool becameActive) {
  if (!becameActive) {
    if (!m_sessionActive) {
      return;
    }
    m_sessionActive = false;
    m_c.stopListeningForIncomingConnections();
    m_c.stopService();
    return;
  }
  // Only a real return to the session listens again (a second bind would fail).
  if (m_sessionActive) {
    return;
  }
  m_sessionActive = true;
  qCInfo(lcEngine, "regained active user status");
  m_c.getGoing(m_c.transfer.transferInProgress);
  m_c.listenForIncomingConnections();
}

// Asks for a second confirmation, then runs the continuation on either answer, so a launch waiting
// on it cannot get stuck. Only index 1, "Yes", deletes anything.
void StartupSequence::resetPrefs(std::function<void()> then) {
  qCInfo(lcEngine, "Reset Prefs Prompt");
  AlertRequest request;
  request.style = AlertStyle::Warning;
  request.title = QStringLiteral("Really delete the prefs?");
  request.informativeText = QStringLiteral(
      "Deleting the prefs will reset the application to its original state.  Any custom manual or "
      "SCP/SFTP destinations will be lost.  Are you sure you want to do this?");
  request.buttons = {QStringLiteral("Abort"), QStringLiteral("Yes")};
  m_c.services().alerts->showAlert(request, [this, then](const AlertAnswer& answer) {
    if (answer.buttonIndex == 1) {
      m_c.services().settings->removeAllObjects();
      // Passwords are held in the keychain and not in the settings, so they need their own
      // removal. There may be no keychain, hence the null check.
      if (DestinationKeychain* keychain = m_c.destinationList().keychain()) {
        keychain->removeAllPasswords();
      }
      qCInfo(lcEngine, "prefs deleted");
    }
    if (then) {
      then();
    }
  });
}

// Reads the flag without setting it, so each call brings the application forward until the flag is
// stored elsewhere.
void StartupSequence::checkToSeeIfFirstRunAndWeNeedToBringAppToForeground() {
  if (!m_c.services().settings->boolForKey(kWelcomeWindowShownKey)) {
    m_c.services().desktop.messageWindows->bringApplicationForward();
  }
}

void StartupSequence::applicationWillTerminate() {
  if (m_terminated) {
    return;
  }
  // Set before the work starts, so a further call returns at once, even one made while these steps
  // are running.
  m_terminated = true;
  const ControllerServices& services = m_c.services();
  services.desktop.dropZone->saveDropZoneFrame(kDropZoneFrameName);
  m_c.stopService();
  // No value leaves the list stored earlier untouched, whereas an empty list is a real answer and
  // overwrites it.
  if (const std::optional<QStringList> titles =
          services.desktop.recentTransfers->recentIncomingFileTitles()) {
    services.settings->setObject(kLastRecentIncomingKey, recentTitlesToStore(*titles));
  }
  // A receive under way would leave a partial file under its final name.
  m_c.abandonIncomingTransferForQuit();
  qCInfo(lcEngine, "app will terminate");
}

// Returns the windows and the status item to rest after a cancelled transfer. The receiving socket
// is closed at once, while the main socket, the info window and the file handle are let go by
// timers after kResetSocketsDelayMs.
void StartupSequence::resetSockets() {
  const ControllerServices& services = m_c.services();
  const DesktopViews& desktop = services.desktop;
  Connections& connections = m_c.connections;
  TransferState& transfer = m_c.transfer;
  const auto delay = std::chrono::milliseconds(kResetSocketsDelayMs);

  desktop.dropZone->cancelCloseTimer();
  if (connections.mySocket != nullptr && connections.mySocket->isConnected()) {
    transfer.mainSocketDisconnectTimer =
        services.clock->startTimer(delay, false, [this] { m_c.disconnectMainSocketWithDelay(); });
  }
  if (connections.receivingSocket != nullptr && connections.receivingSocket->isConnected()) {
    connections.receivingSocket->disconnectNow();
    // deleteLater leaves the destruction to the event loop, so the socket stays valid if this was
    // called from one of its own callbacks. Clearing the pointer right away keeps later code from
    // using a socket that is about to go.
    connections.receivingSocket->deleteLater();
    connections.receivingSocket = nullptr;
  }
  desktop.status->setPercentDone(QString());
  m_c.setTransferInProgress(false);
  desktop.dataWindow->setCancelImageVisible(false);
  desktop.status->setMessage(QStringLiteral("cancelled"));
  desktop.dropZone->flashIcon();
  desktop.dropZone->stopVortexAnimationTimer();
  desktop.vortexRender->stopVortex();
  desktop.statusItem->resetStatusItem();
  m_c.ui.hideInfoWindowTimer = services.clock->startTimer(
      delay, false, [this] { m_c.services().desktop.dataWindow->hideInfoWindowWithDelay(); });
  // Checked now and not when the timer fires, so without an open file no release is scheduled.
  if (transfer.myHandle) {
    transfer.filehandleReleaseTimer =
        services.clock->startTimer(delay, false, [this] { m_c.releaseFileHandleWithDelay(); });
  }
  desktop.classicWindows->fadeOut();
}

}  // namespace flicklet
