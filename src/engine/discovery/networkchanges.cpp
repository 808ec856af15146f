/*
 * Reacts to wake-ups and network changes by rebuilding the destination list and restarting the
 * service and browsing. newNetworkDiscovered runs the wake work itself, and the wake work
 * schedules performMorningRituals for later; networkChangeCallback goes straight to the rituals.
 * Each of the three stages has its own flag, raised on entry and lowered by a timer, so repeated
 * calls within that time return at once.
 */
#include "engine/discovery/networkchanges.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "engine/dealwiththedata.h"
#include "engine/ports/desktopviews.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

const QString kPreviousHostKey = QStringLiteral("previousHost");
const QString kAdditionalDestinationsKey = QStringLiteral("additionalDestinations");
const QString kWOLKey = QStringLiteral("WOL");

// The callback keeps a reference to the flag, so the flag has to outlive the timer; callers pass
// members and keep the handle beside them.
TimerHandle guardTimer(Clock& clock, int ms, bool& guard) {
  return clock.startTimer(std::chrono::milliseconds(ms), false, [&guard] { guard = false; });
}

}  // namespace

NetworkChanges::NetworkChanges(dealWithTheData& controller) : m_c(controller) {}

NetworkChanges::~NetworkChanges() = default;

void NetworkChanges::networkChangeCallback(const QString& name) {
  if (name != QLatin1String(kNetworkChangeName)) {
    return;
  }
  // An unchanged service name means there is nothing to republish, so the notification is dropped
  // here.
  if (m_c.getBonjourServiceVariables() == m_c.services().settings->stringForKey(kPreviousHostKey)) {
    return;
  }
  performMorningRituals();
}

void NetworkChanges::newNetworkDiscovered(const QVariantMap& userInfo) {
  if (m_newNetworkGuard) {
    return;
  }
  m_newNetworkGuard = true;
  m_newNetworkGuardTimer = guardTimer(*m_c.services().clock, kNewNetworkGuardMs, m_newNetworkGuard);
  qCInfo(lcEngine).noquote() << QStringLiteral("new network - update stuff: %1")
                                    .arg(QString::fromUtf8(
                                        QJsonDocument(QJsonObject::fromVariantMap(userInfo))
                                            .toJson(QJsonDocument::Compact)));
  m_c.stopService();
  m_c.peers.tables.hostsDictionary.clear();
  // Returns at once if a wake was handled in the last 5 seconds; the restart and window clean-up
  // below still run in that case.
  machineJustAwokeFromSleep();
  m_c.getGoing(false);
  m_c.getRidOfWindowResidue();
}

void NetworkChanges::machineJustAwokeFromSleep() {
  if (m_wakeGuard) {
    return;
  }
  qCInfo(lcEngine, "just woke up - update stuff");
  m_wakeGuard = true;
  const ControllerServices& services = m_c.services();
  m_wakeGuardTimer = guardTimer(*services.clock, kWakeGuardMs, m_wakeGuard);
  const DesktopViews& desktop = services.desktop;

  if (m_c.ui.keepDestinationWindowVisible &&
      desktop.classicWindows->destinationsWindowOpacity() == 1.0) {
    // The flag is false only during the fadeOutNow call and true again straight after, so the
    // user's choice outlasts the fade.
    m_c.ui.keepDestinationWindowVisible = false;
    desktop.classicWindows->fadeOutNow();
    m_c.ui.keepDestinationWindowVisible = true;
  }

  PeersAndDestinations& peers = m_c.peers;
  // The old list is replaced and the tables reloaded before stored entries are added, so no table
  // shows rows of the discarded list meanwhile.
  peers.discoveredServices = {QString::fromLatin1(kPlaceholderEntry)};
  desktop.destinationList->reloadDestinationTables();

  // A stored list is loaded again, and a missing setting empties the list in memory. A value of
  // some other type leaves that list as it is.
  const QVariant stored = services.settings->objectForKey(kAdditionalDestinationsKey);
  if (stored.typeId() == QMetaType::QVariantList || stored.typeId() == QMetaType::QStringList) {
    m_c.loadStoredManualDestinations();
    m_c.sortDestinations();
  } else if (!stored.isValid()) {
    peers.additionalDestinations.clear();
  }
  if (m_c.ui.iCloudGo && m_hooks.addICloudDestination) {
    m_hooks.addICloudDestination();
    m_c.sortDestinations();
  }
  // Destination ids are indices into the list just rebuilt: the tables, the
  // visible panels and the menus all get the new list at once, so none of
  // them keeps rows that point elsewhere.
  m_c.sortDestinations();

  // The rituals come 15 seconds after the wake, well past the 5-second wake guard, so a further
  // wake can be handled before they run.
  m_ritualsTimer = services.clock->startTimer(std::chrono::milliseconds(kRitualsAfterWakeMs), false,
                                              [this] { performMorningRituals(); });
  if (m_hooks.rebuildStatusItem) {
    m_hooks.rebuildStatusItem();
  }
}

void NetworkChanges::performMorningRituals() {
  if (m_ritualsGuard) {
    return;
  }
  m_ritualsGuard = true;
  m_ritualsGuardTimer = guardTimer(*m_c.services().clock, kRitualsGuardMs, m_ritualsGuard);
  qCInfo(lcEngine, "performMorningRituals");
  // The service is started before browsing begins again; false reports it as not busy, whereas
  // resetBonjourStatus passes the real transfer state.
  m_c.getGoing(false);
  m_c.rescanRendezvous();
  if (m_c.services().settings->boolForKey(kWOLKey)) {
    m_c.getBroadcastIP();
  }
}

void NetworkChanges::resetBonjourStatus() {
  m_c.getGoing(m_c.transfer.transferInProgress);
}

}  // namespace flicklet
