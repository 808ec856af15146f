#include "desktop/classicrowactions.h"

#include "desktop/classichost.h"
#include "desktop/classicrows.h"
#include "desktop/desktopactions.h"
#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {

ClassicRowActions::ClassicRowActions(DesktopActions& actions, Settings& settings,
                                     AlertPresenter& alerts, ClassicHost& host)
    : m_actions(actions), m_settings(settings), m_alerts(alerts), m_host(host) {}

QString ClassicRowActions::entryAt(int row) const {
  const QStringList& list = m_actions.peers().discoveredServices;
  return row >= 0 && row < list.size() ? list.at(row) : QString();
}

bool ClassicRowActions::entryStillAt(int row, const QString& entry) const {
  const QStringList& list = m_actions.peers().discoveredServices;
  if (row < 0) {
    return false;
  }
  if (list.isEmpty()) {
    // The table shows the placeholder for an empty list.
    return row == 0 && entry == ClassicRows::kPlaceholderEntry;
  }
  return row < list.size() && list.at(row) == entry;
}

std::optional<QString> ClassicRowActions::hostForRow(int row) const {
  const QString entry = entryAt(row);
  if (entry.isEmpty()) {
    return std::nullopt;
  }
  return ClassicRows::hostForEntry(entry);
}

void ClassicRowActions::selectRow(int row, const QString& entry) {
  m_settings.set(settingkeys::last_selected, row);
  m_lastSelectedEntry = entry;
}

int ClassicRowActions::lastSelected() const {
  return int(m_settings.value(settingkeys::last_selected));
}

void ClassicRowActions::clearSelection() {
  m_settings.set(settingkeys::last_selected, -1);
  m_lastSelectedEntry.clear();
}

void ClassicRowActions::doClick(int row, const QString& entry) {
  HandedInFiles& handed = m_actions.handedIn();
  if (handed.contextualMenu) {
    m_host.fadeOutNow();
    if (entryStillAt(row, entry)) {
      m_actions.sendFilesFromServiceMenu(handed.servicesFilesArray, row);
    }
  }
  m_host.fadeOutNow();
  clearSelection();
  handed.contextualMenu = false;
  handed.releaseContextualMenu = true;
}

void ClassicRowActions::doDoubleClick(int row, const QString& entry) {
  clearSelection();
  doDoubleClickWithIndex(row, entry);
}

void ClassicRowActions::doDoubleClickWithIndex(int row, const QString& entry) {
  if (!entryStillAt(row, entry)) {
    return;
  }
  if (ClassicRows::isPlaceholder(entry)) {
    AlertRequest request;
    request.style = AlertStyle::Informational;
    request.title = QStringLiteral("No local destinations are available.");
    request.informativeText = QStringLiteral(
        "Launch Flicklet on at least one other machine to transfer files between them.");
    m_alerts.showAlert(request, {});
    return;
  }
  const QString field0 = ClassicRows::field(entry, 0);
  QString userHost = field0;
  const QString machineName = ClassicRows::deletingPathExtension(field0);
  if (userHost.contains(QLatin1String("placeholder"))) {
    userHost = machineName;
  }
  if (!userHost.contains(QLatin1String("(iCloud)"))) {
    m_actions.openChatComposer(userHost);
  }
}

void ClassicRowActions::setContextualMenuTrue() {
  m_actions.handedIn().contextualMenu = true;
  m_host.startFadeInAnimationTimer();
}

void ClassicRowActions::sendToRow() {
  HandedInFiles& handed = m_actions.handedIn();
  const int row = lastSelected();
  if (row < 0 || handed.servicesFilesArray.isEmpty() || !handed.contextualMenu ||
      !entryStillAt(row, m_lastSelectedEntry)) {
    return;
  }
  const QString entry = m_lastSelectedEntry;
  if (!ClassicRows::isPlaceholder(entry)) {
    const QString userHost = ClassicRows::field(entry, 0);
    auto holds = [&userHost](const QStringList& list) {
      for (const QString& e : list) {
        if (e.contains(userHost)) {
          return true;
        }
      }
      return false;
    };
    if (holds(m_actions.peers().discoveredServices) ||
        holds(m_actions.peers().additionalDestinations)) {
      m_actions.sendFilesFromServiceMenu(handed.servicesFilesArray, row);
    }
  }
  clearSelection();
  handed.servicesFilesArray.clear();
}

void ClassicRowActions::deleteRow() {
  const int row = lastSelected();
  if (row < 0 || !entryStillAt(row, m_lastSelectedEntry) ||
      ClassicRows::isPlaceholder(m_lastSelectedEntry)) {
    return;
  }
  const QString userHost = ClassicRows::field(m_lastSelectedEntry, 0);
  PeersAndDestinations& peers = m_actions.peers();
  auto sameHost = [&userHost](const QString& e) { return ClassicRows::field(e, 0) == userHost; };
  peers.discoveredServices.removeIf(sameHost);
  peers.additionalDestinations.removeIf(sameHost);
  m_settings.setObject(settingkeys::additionalDestinations, peers.additionalDestinations);
  if (peers.discoveredServices.isEmpty()) {
    peers.discoveredServices.append(ClassicRows::kPlaceholderEntry);
  }
  clearSelection();
  m_actions.sortDestinations();
}

void ClassicRowActions::removeDestination(int row, const QString& entry) {
  if (!entryStillAt(row, entry)) {
    return;
  }
  selectRow(row, entry);
  deleteRow();
}

void ClassicRowActions::chatWithDestination(int row, const QString& entry) {
  doDoubleClickWithIndex(row, entry);
}

void ClassicRowActions::sendClipboardToDestination(int row, const QString& entry) {
  const std::optional<QString> host =
      entryStillAt(row, entry) ? hostForRow(row) : std::optional<QString>();
  if (!host) {
    qCInfo(lcDesktop, "sendClipboardToDestination failed");
    return;
  }
  m_actions.sendClipboardToHost(*host);
}

void ClassicRowActions::getClipboardFromDestination(int row, const QString& entry) {
  const std::optional<QString> host =
      entryStillAt(row, entry) ? hostForRow(row) : std::optional<QString>();
  if (!host) {
    qCInfo(lcDesktop, "getClipboardFromDestination failed");
    return;
  }
  m_actions.getClipboardFromHost(*host);
}

bool ClassicRowActions::acceptDropOnRow(int row, const QString& entry, const QStringList& paths) {
  if (!entryStillAt(row, entry) || paths.isEmpty()) {
    return false;
  }
  return m_actions.acceptDrop(paths, row);
}

}  // namespace flicklet
