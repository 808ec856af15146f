/*
 * Keeps the destinations the user adds by hand, plain hosts and secure-copy servers, and passes
 * the full destination list to the views. An added entry lives in additionalDestinations, which is
 * mirrored to settings, and in discoveredServices, the displayed list shared with the Bonjour
 * browser. The add actions check the form text, build a comma-separated entry, hand it to
 * storeAndList and then call sortDestinations so that the views follow. Checking a server uploads
 * a small temporary file, whose path stays in m_validationFile until removeValidationFile deletes
 * it. The remote form is held in m_remoteForm between the check and the add.
 */
#include "engine/discovery/destinationlist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include "engine/discovery/bonjourbrowser.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/featureports.h"
#include "engine/ports/panelservices.h"
#include "engine/ports/securecopyservices.h"
#include "engine/protocol/destinationentries.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/temporarydirectory.h"

namespace flicklet {
namespace {

constexpr int kMaxPort = 65535;

// Callers remove this entry with removeAll, which compares whole strings, so it must equal the
// browser's placeholder exactly.
QString placeholderEntry() {
  return QLatin1String(BonjourBrowser::kPlaceholderEntry);
}

}  // namespace

DestinationList::DestinationList(Context context) : m_c(context) {}

// Reads the stored entries, moves passwords still held in them to the keychain, and adds the
// entries to the displayed list. Entries already displayed are not added again, so a second call
// makes no duplicates.
void DestinationList::loadStoredManualDestinations() {
  Settings& settings = *m_c.services.settings;
  QStringList stored;
  bool migrated = false;
  for (const QVariant& value : settings.value(settingkeys::additionalDestinations)) {
    // Values that are not strings are skipped; if a password is moved, the list written back no
    // longer holds them.
    if (value.typeId() != QMetaType::QString) {
      continue;
    }
    QString text = value.toString();
    const DestinationEntry entry = DestinationEntry::parse(text);
    if (entry.isRemote() && entry.isNoPeer() && !entry.remote().password.isEmpty()) {
      // The password moves to the keychain, the entry keeps an empty place.
      const RemoteDestination remote = entry.remote();
      if (!m_c.services.secureCopy->keychainStorePassword(remote.host, remote.user,
                                                          remote.password)) {
        // Never lose the password: the entry stays as it is until the
        // keychain can take it.
        qCWarning(lcEngine, "the keychain is not available; a stored password stays in place");
        stored << text;
        continue;
      }
      QStringList fields = entry.fields();
      // The first field holds host, user, password and path split by "|". "srv|ann|pw|/up" becomes
      // "srv|ann||/up": the empty place stays so that the path remains the fourth part. The other
      // comma fields are kept.
      fields[0] = QStringLiteral("%1|%2||%3").arg(remote.host, remote.user, remote.remotePath);
      text = fields.join(QLatin1Char(','));
      migrated = true;
    }
    stored << text;
  }
  // Settings are written only when an entry has changed.
  if (migrated) {
    settings.setObject(settingkeys::additionalDestinations, stored);
  }
  m_c.peers.additionalDestinations = stored;
  for (const QString& entry : stored) {
    if (!m_c.peers.discoveredServices.contains(entry)) {
      m_c.peers.discoveredServices.append(entry);
    }
  }
}

void DestinationList::printDebugInfo() {
  const DesktopViews& desktop = m_c.services.desktop;
  qCInfo(lcEngine, "debug info\n");
  qCInfo(lcEngine, "destinations window contentview hidden: %d",
         desktop.classicWindows->destinationsWindowContentHidden() ? 1 : 0);
  qCInfo(lcEngine, "destinations window opacity: %f",
         desktop.classicWindows->destinationsWindowOpacity());
  qCInfo(lcEngine).noquote() << "clients: \n" +
                                    m_c.peers.discoveredServices.join(QStringLiteral(",\n"));
  desktop.destinationList->reloadDestinationTables();
}

// The check file is created with automatic removal off, so one left by an unfinished check is
// deleted here.
DestinationList::~DestinationList() {
  removeValidationFile();
}

// Trims after removing the separators, so ", " ends up empty and the callers fall back to the host
// as nickname.
QString DestinationList::withoutSeparators(const QString& text) {
  QString out = text;
  for (const QChar ch :
       {QLatin1Char(','), QLatin1Char('|'), QLatin1Char('\r'), QLatin1Char('\n')}) {
    out.remove(ch);
  }
  return out.trimmed();
}

// Returns an empty string for valid text, otherwise the message to show. The text splits at the
// first colon: "mac:5000" gives name "mac" and port 5000, while "mac:" and "fe80::1" fail because
// what follows that colon is not a number.
QString DestinationList::manualHostError(const QString& host) {
  const qsizetype colon = host.indexOf(QLatin1Char(':'));
  const QString name = colon < 0 ? host : host.left(colon);
  if (!BonjourBrowser::isValidPeerHost(name)) {
    return QStringLiteral(
        "Enter a host name or IPv4 address (letters, digits, \"-\" and \".\"), optionally "
        "followed by \":\" and a port number.");
  }
  if (colon >= 0) {
    bool ok = false;
    const int port = host.mid(colon + 1).toInt(&ok);
    if (!ok || port < 1 || port > kMaxPort) {
      return QStringLiteral("The port after \":\" must be a number from 1 to 65535.");
    }
  }
  return {};
}

// Returns the first problem found, or an empty string. The host is checked whole, so unlike a
// manual host it cannot carry a port. The nickname is not judged here because it is cleaned when
// the entry is built, and an empty path passes because it later becomes "/".
QString DestinationList::remoteFormError(const RemoteDestinationForm& form) {
  if (!BonjourBrowser::isValidPeerHost(form.host)) {
    return QStringLiteral(
        "Enter the server's host name or IPv4 address (letters, digits, \"-\" and \".\").");
  }
  // A "," or "|" would split the stored entry, and "@", ":" and "/" have their own meaning in the
  // usual user@host:path notation.
  static const QString kUserForbidden = QStringLiteral(",|:@/ \t\r\n");
  if (form.user.isEmpty() || form.user.startsWith(QLatin1Char('-')) ||
      std::any_of(form.user.cbegin(), form.user.cend(),
                  [](QChar ch) { return kUserForbidden.contains(ch); })) {
    return QStringLiteral("Enter the user name on the server (it may not begin with \"-\").");
  }
  for (const QChar ch :
       {QLatin1Char(','), QLatin1Char('|'), QLatin1Char('\r'), QLatin1Char('\n')}) {
    if (form.path.contains(ch)) {
      return QStringLiteral("The remote path may not hold \",\", \"|\" or line breaks.");
    }
  }
  return {};
}

// Builds "host: name" from the first two fields, so "mac.local,Ann,0" reads "mac.local: Ann". A
// host containing "placeholder" loses its last dotted part: "mac.placeholder" shows as "mac".
QString DestinationList::menuTitleForEntry(const QString& entry) {
  if (entry.contains(QLatin1String("no local destinations"))) {
    return QLatin1String(kNoClipboards);
  }
  const QStringList fields = entry.split(QLatin1Char(','));
  QString host = fields.value(0);
  if (host.contains(QLatin1String("placeholder"))) {
    const qsizetype dot = host.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
      host = host.left(dot);
    }
  }
  return QStringLiteral("%1: %2").arg(host, fields.value(1));
}

// Can be called repeatedly: the entry is added once, while the views are refreshed each time. It
// goes into the displayed list only, not into the stored destinations.
void DestinationList::addICloudDestination() {
  QStringList& list = m_c.peers.discoveredServices;
  const QString entry = DestinationEntry::iCloudEntry();
  if (!list.contains(entry)) {
    if (list.removeAll(placeholderEntry()) > 0) {
      m_c.services.desktop.destinationList->setDestinationTableEnabled(true);
    }
    list.append(entry);
  }
  sortDestinations();
}

// Brings the views in line with discoveredServices and must follow each change to it. The order of
// the list is not changed here.
void DestinationList::sortDestinations() {
  const ControllerServices& services = m_c.services;
  // The check avoids building the joined text when debug logging is off.
  if (lcEngine().isDebugEnabled()) {
    QStringList shown;
    for (const QString& entry : std::as_const(m_c.peers.discoveredServices)) {
      // An entry whose move to the keychain failed still holds its password, so the log gets the
      // redacted form.
      shown << BonjourBrowser::redactedEntry(entry);
    }
    qCDebug(lcEngine).noquote() << "discoveredServices:" << shown.join(QStringLiteral(" ; "));
  }
  const DesktopViews& desktop = services.desktop;
  desktop.destinationList->reloadDestinationTables();
  // The popover and the overlay are handed the list only while they are on screen.
  if (desktop.destinationPanels->popoverIsVisible()) {
    desktop.destinationPanels->updatePopoverServices(m_c.peers.discoveredServices);
  }
  if (services.overlay->isVisible()) {
    services.overlay->updateServices(m_c.peers.discoveredServices);
  }
  sortClipboardMenu();
  if (desktop.destinationPanels->attachedDestinationsWindowExists() ||
      m_c.handedIn.contextualMenu) {
    desktop.classicWindows->resizeDestinationsWindow();
  }
}

// Fills three menus with the same rows. Each row carries its position in discoveredServices, or -1
// when it stands for no destination. These positions go stale when the list changes, so the menus
// are rebuilt on each sortDestinations.
void DestinationList::sortClipboardMenu() {
  using Item = StatusMenuPort::DestinationMenuItem;
  QList<Item> clipboards;
  QList<Item> sendClipboards;
  QList<Item> sendMessages;
  const QStringList& list = m_c.peers.discoveredServices;
  for (int index = 0; index < list.size(); ++index) {
    const QString title = menuTitleForEntry(list.at(index));
    if (title.contains(QLatin1String(kNoClipboards))) {
      clipboards.append({title, -1});
      sendClipboards.append({title, -1});
      sendMessages.append({title, -1});
      continue;
    }
    // Entries with "3" in the third field get no row, yet still use up a position: with such an
    // entry in the middle of three, the rows carry 0 and 2.
    if (list.at(index).section(QLatin1Char(','), 2, 2) == QLatin1String("3")) {
      continue;
    }
    clipboards.append({title, index});
    sendClipboards.append({title, index});
    sendMessages.append({title, index});
  }
  // Reached when the list is empty or holds nothing but skipped entries; each menu still gets one
  // row.
  if (clipboards.isEmpty()) {
    clipboards.append({QLatin1String(kNoClipboards), -1});
    sendClipboards.append({QLatin1String(kNoDestinations), -1});
    sendMessages.append({QLatin1String(kNoDestinations), -1});
  }
  m_c.services.desktop.statusMenu->setDestinationMenus(clipboards, sendClipboards, sendMessages);
}

// Appends the entry to both lists and rewrites the stored one in full. Callers take the
// placeholder out first and call sortDestinations afterwards, since the views are not refreshed
// here.
void DestinationList::storeAndList(const QString& entry) {
  PeersAndDestinations& peers = m_c.peers;
  peers.additionalDestinations.append(entry);
  m_c.services.settings->setObject(settingkeys::additionalDestinations,
                                   peers.additionalDestinations);
  peers.discoveredServices.append(entry);
  m_c.services.desktop.destinationList->setDestinationTableEnabled(true);
}

// Returns the new entry, or the message to show. The host is checked before a window or list is
// touched, so refused text changes nothing.
tl::expected<QString, QString> DestinationList::addAdditionalDestinationAction(
    const QString& hostText, const QString& nicknameText, bool iOSChecked) {
  const QString host = hostText.trimmed();
  if (const QString error = manualHostError(host); !error.isEmpty()) {
    return tl::unexpected(error);
  }
  const DesktopViews& desktop = m_c.services.desktop;
  m_c.ui.refreshWindow = true;
  desktop.classicWindows->fadeOutNow();
  if (m_c.peers.discoveredServices.removeAll(placeholderEntry()) > 0) {
    desktop.destinationList->setDestinationTableEnabled(true);
  }
  // The nickname becomes a comma-separated field of the entry, so separators must go. If nothing
  // is left, the host text stands in, including its port.
  QString nickname = withoutSeparators(nicknameText);
  if (nickname.isEmpty()) {
    nickname = host;
  }
  // The mark is added after the fallback, so a host used as nickname gets it too. The checkbox is
  // cleared for the next destination.
  if (iOSChecked) {
    nickname += QLatin1String(kIOSMark);
    desktop.addingWindows->setManualDestinationIOSCheckboxOn(false);
  }
  const QString entry = DestinationEntry::manualEntry(host, nickname);
  storeAndList(entry);
  desktop.addingWindows->closeAdditionalDestinationsWindow();
  sortDestinations();
  desktop.classicWindows->startFadeInAnimationTimer();
  m_c.ui.inProgress = false;
  desktop.classicWindows->fadeOutReallySlowly();
  return entry;
}

// On starts a check and Off cancels it. Success here means only that the request was accepted; the
// outcome of the upload is not part of the return value.
tl::expected<void, QString> DestinationList::validateAdditionalRemoteDestinationAction(
    ButtonState state, const RemoteDestinationForm& form) {
  SecureCopyService& secureCopy = *m_c.services.secureCopy;
  switch (state) {
    case ButtonState::On: {
      if (const QString error = remoteFormError(form); !error.isEmpty()) {
        // No upload has begun, so the window must not go on showing a running check.
        m_c.services.desktop.addingWindows->setRemoteValidationRunning(false);
        return tl::unexpected(error);
      }
      // Kept because validateRemoteDestination and addAdditionalRemoteDestination take no
      // arguments and read the form from here.
      m_remoteForm = form;
      validateRemoteDestination();
      m_c.services.desktop.addingWindows->setRemoteValidationRunning(true);
      break;
    }
    case ButtonState::Off:
      secureCopy.isValidation(false);
      secureCopy.cancelSCPaction();
      m_c.services.desktop.addingWindows->setRemoteValidationRunning(false);
      // Deleted only after the cancel, since the copy reads from this file.
      removeValidationFile();
      break;
    case ButtonState::Mixed:
      break;
  }
  return {};
}

void DestinationList::validateRemoteDestination() {
  // A file of our own with a unique name, so nothing of the user's is
  // overwritten on the server.
  removeValidationFile();
  QTemporaryFile file(
      QDir(temporaryDirectory()).filePath(QStringLiteral("flicklet-check-XXXXXX.txt")));
  // The QTemporaryFile object ends with this method and would take the file with it, while the
  // upload still needs it. From here on removeValidationFile is responsible for deleting it.
  file.setAutoRemove(false);
  if (file.open()) {
    file.write("Flicklet checks that it can copy to this folder.\n");
    file.close();
    m_validationFile = file.fileName();
  }
  // The same default as in addAdditionalRemoteDestination, so the folder checked is the one
  // stored.
  const QString path = m_remoteForm.path.isEmpty() ? QStringLiteral("/") : m_remoteForm.path;
  qCInfo(lcEngine).noquote() << QStringLiteral("using remote path: %1").arg(path);
  m_c.services.secureCopy->beginSCPUploadValidation(m_validationFile, m_remoteForm.user,
                                                    m_remoteForm.host, path);
}

tl::expected<QString, QString> DestinationList::addAdditionalRemoteDestinationAction(
    const RemoteDestinationForm& form) {
  if (const QString error = remoteFormError(form); !error.isEmpty()) {
    return tl::unexpected(error);
  }
  m_remoteForm = form;
  addAdditionalRemoteDestination();
  // Relies on storeAndList appending at the end: the last stored entry is the one just added.
  return m_c.peers.additionalDestinations.value(m_c.peers.additionalDestinations.size() - 1);
}

// Adds the server held in m_remoteForm, ending any check display and closing the window.
void DestinationList::addAdditionalRemoteDestination() {
  removeValidationFile();
  // A copy, because the password in m_remoteForm is cleared below.
  const RemoteDestinationForm form = m_remoteForm;
  // Repeated here because this method can be called without the action's own check; a form never
  // filled in has an empty user and is refused.
  if (!remoteFormError(form).isEmpty()) {
    qCWarning(lcEngine, "remote destination not added: its fields are not valid");
    return;
  }
  const DesktopViews& desktop = m_c.services.desktop;
  QString nickname = withoutSeparators(form.nickname);
  if (nickname.isEmpty()) {
    nickname = form.host;
  }
  const QString path = form.path.isEmpty() ? QStringLiteral("/") : form.path;
  qCInfo(lcEngine).noquote() << QStringLiteral("using remote path2: %1").arg(path);
  // With no password typed, the keychain is left as it is.
  if (!form.password.isEmpty()) {
    m_c.services.secureCopy->keychainStorePassword(form.host, form.user, form.password);
  }
  m_remoteForm.password.clear();
  // The password place in the entry is left empty, so the password reaches neither the lists nor
  // the settings.
  const QString entry =
      DestinationEntry::remoteEntry(RemoteDestination{form.host, form.user, {}, path}, nickname);
  m_c.peers.discoveredServices.removeAll(placeholderEntry());
  storeAndList(entry);
  m_c.ui.refreshWindow = true;
  sortDestinations();
  desktop.classicWindows->startFadeInAnimationTimer();
  m_c.ui.inProgress = false;
  desktop.classicWindows->fadeOutReallySlowly();
  desktop.addingWindows->setRemoteValidationRunning(false);
  desktop.addingWindows->closeAdditionalRemoteDestinationsWindow();
}

// Takes the entry out of the stored list, and its password out of the keychain once no other entry
// needs it. The text must match a stored entry exactly, otherwise nothing changes. The displayed
// list is not touched here.
void DestinationList::forgetStoredDestination(const QString& entry) {
  PeersAndDestinations& peers = m_c.peers;
  if (peers.additionalDestinations.removeAll(entry) == 0) {
    return;
  }
  m_c.services.settings->setObject(settingkeys::additionalDestinations,
                                   peers.additionalDestinations);
  const DestinationEntry removed = DestinationEntry::parse(entry);
  if (!removed.isRemote() || m_keychain == nullptr) {
    return;
  }
  const RemoteDestination remote = removed.remote();
  // Passwords are kept per host and user, so "srv|ann||/a" and "srv|ann||/b" share one. The
  // forgotten entry is already out of the list and cannot match itself.
  for (const QString& other : std::as_const(peers.additionalDestinations)) {
    const DestinationEntry kept = DestinationEntry::parse(other);
    if (kept.isRemote() && kept.remote().host == remote.host && kept.remote().user == remote.user) {
      return;  // another destination still uses the password
    }
  }
  m_keychain->removePassword(remote.host, remote.user);
}

// Does nothing without a recorded file. Clearing the path makes repeated calls harmless.
void DestinationList::removeValidationFile() {
  if (!m_validationFile.isEmpty()) {
    QFile::remove(m_validationFile);
    m_validationFile.clear();
  }
}

}  // namespace flicklet
