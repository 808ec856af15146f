/*
 * Turns clicks, drops and menu choices on a destination row into calls on DesktopActions, after
 * checking the row against a fresh copy of the list. The selection is shared state in two parts,
 * the row index in the settings and the entry text in this object. selectRow sets both and
 * clearSelection resets both. sendToRow and deleteRow take no arguments and work from that pair,
 * so a selection has to be made before either is called.
 */
#include "desktop/classicrowactions.h"

#include "desktop/classichost.h"
#include "desktop/classicrows.h"
#include "desktop/desktopactions.h"
#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {

const QString ClassicRowActions::kLastSelectedKey = QStringLiteral("last_selected");
const QString ClassicRowActions::kAdditionalDestinationsKey =
    QStringLiteral("additionalDestinations");

// All four collaborators are kept as references, so they must outlive this object.
ClassicRowActions::ClassicRowActions(DesktopActions& actions, Settings& settings,
                                     AlertPresenter& alerts, ClassicHost& host)
    : m_actions(actions), m_settings(settings), m_alerts(alerts), m_host(host) {}

QString ClassicRowActions::entryAt(int row) const {
  const QStringList list = m_actions.destinationRows();
  return row >= 0 && row < list.size() ? list.at(row) : QString();
}

// Index and text must both match. If A, B re-sorts to B, A, an action started for A at row 0 is
// refused, although A is still in the list.
bool ClassicRowActions::entryStillAt(int row, const QString& entry) const {
  const QStringList list = m_actions.destinationRows();
  if (row < 0) {
    return false;
  }
  // Accepting the placeholder here lets a double click on it get as far as the alert in
  // doDoubleClickWithIndex.
  if (list.isEmpty()) {
    // The table shows the placeholder for an empty list.
    return row == 0 && entry == ClassicRows::kPlaceholderEntry;
  }
  return row < list.size() && list.at(row) == entry;
}

// Gives no host for a row outside the list, nor for an entry that hostForEntry turns down. On an
// empty list, row 0 passes entryStillAt but still has no host.
std::optional<QString> ClassicRowActions::hostForRow(int row) const {
  const QString entry = entryAt(row);
  if (entry.isEmpty()) {
    return std::nullopt;
  }
  return ClassicRows::hostForEntry(entry);
}

// Only the row goes to the settings. A stored row that this object did not select comes with an
// empty text, which matches no non-empty entry.
void ClassicRowActions::selectRow(int row, const QString& entry) {
  m_settings.setInteger(kLastSelectedKey, row);
  m_lastSelectedEntry = entry;
}

int ClassicRowActions::lastSelected() const {
  return int(m_settings.integerForKey(kLastSelectedKey, -1));
}

void ClassicRowActions::clearSelection() {
  m_settings.setInteger(kLastSelectedKey, -1);
  m_lastSelectedEntry.clear();
}

// Files are sent only in contextual menu mode and only if the row still matches. The steps after
// that run for every click, so even a stale click ends the mode and drops the selection.
void ClassicRowActions::doClick(int row, const QString& entry) {
  if (m_actions.contextualMenu()) {
    m_host.fadeOutNow();
    if (entryStillAt(row, entry)) {
      m_actions.sendFilesFromServiceMenu(m_actions.servicesFiles(), row);
    }
  }
  m_host.fadeOutNow();
  clearSelection();
  m_actions.setContextualMenu(false);
  m_actions.setReleaseContextualMenu(true);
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
  // For "studio.extension_placeholder" the chat opens with "studio", while a name without
  // "placeholder" is passed on whole. An iCloud entry opens nothing.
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
  m_actions.setContextualMenu(true);
  m_host.startFadeInAnimationTimer();
}

// When a condition fails, the selection and the waiting files stay as they were. Past that check
// both are cleared, even if nothing was sent.
void ClassicRowActions::sendToRow() {
  const int row = lastSelected();
  if (row < 0 || m_actions.servicesFiles().isEmpty() || !m_actions.contextualMenu() ||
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
    if (holds(m_actions.destinationRows()) || holds(m_actions.manualDestinations())) {
      m_actions.sendFilesFromServiceMenu(m_actions.servicesFiles(), row);
    }
  }
  clearSelection();
  m_actions.clearServicesFiles();
}

void ClassicRowActions::deleteRow() {
  const int row = lastSelected();
  if (row < 0 || !entryStillAt(row, m_lastSelectedEntry) ||
      ClassicRows::isPlaceholder(m_lastSelectedEntry)) {
    return;
  }
  // Entries are removed by their first field, so other entries for the same host go too, whatever
  // their user name or state, from both lists.
  const QString userHost = ClassicRows::field(m_lastSelectedEntry, 0);
  QStringList rows = m_actions.destinationRows();
  QStringList manual = m_actions.manualDestinations();
  auto sameHost = [&userHost](const QString& e) { return ClassicRows::field(e, 0) == userHost; };
  rows.removeIf(sameHost);
  manual.removeIf(sameHost);
  m_actions.replaceDestinations(rows, manual);
  // Only the manual list is stored, and before the placeholder is put in, so the placeholder never
  // reaches this setting.
  m_settings.setObject(kAdditionalDestinationsKey, manual);
  // Removing the last row leaves a list of one placeholder entry. From then on row 0 matches
  // through the ordinary comparison in entryStillAt.
  if (rows.isEmpty()) {
    m_actions.replaceDestinations({ClassicRows::kPlaceholderEntry}, manual);
  }
  clearSelection();
  m_actions.sortDestinations();
}

void ClassicRowActions::removeDestination(int row, const QString& entry) {
  if (!entryStillAt(row, entry)) {
    return;
  }
  // deleteRow finds its target through the selection, so the row has to be selected first. This
  // replaces any earlier selection.
  selectRow(row, entry);
  deleteRow();
}

void ClassicRowActions::chatWithDestination(int row, const QString& entry) {
  doDoubleClickWithIndex(row, entry);
}

void ClassicRowActions::sendClipboardToDestination(int row, const QString& entry) {
  const std::optional<QString> host =
      entryStillAt(row, entry) ? hostForRow(row) : std::optional<QString>();
  // Besides a stale row, the placeholder and entries with state 3 end up here, since hostForEntry
  // gives no host for them.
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
  // A false answer means the row had changed, there were no paths, or acceptDrop itself declined.
  if (!entryStillAt(row, entry) || paths.isEmpty()) {
    return false;
  }
  return m_actions.acceptDrop(paths, row);
}

}  // namespace flicklet
