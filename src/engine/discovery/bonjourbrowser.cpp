/*
 * Keeps the shared destination list in step with the peers mDNS reports, and fills the tables that
 * lead from a peer's name or address to its port, version, capabilities and addresses. A service
 * name is itself a comma-separated row (host, device name, state, version, scrambled address);
 * didFindService checks it, weeds out this machine and doubles, starts a lookup and lists the row.
 * The first answer moves the lookup from m_resolves to m_watched, so later changes pass through
 * didResolveAddress again. A removal or a stopped search takes the rows out. m_entryForName ties
 * the published name to the row as listed, because the two may differ.
 */
#include "engine/discovery/bonjourbrowser.h"

#include <QHostAddress>

#include "engine/discovery/bonjourpublisher.h"
#include "engine/discovery/ownhost.h"
#include "engine/discovery/peertrust.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/featureports.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

constexpr double kRestingAlpha = 0.2;
constexpr double kNoAlphaRestingAlpha = 0.8;
// After a removal, a longest user name wider than 41 is set back to 40, so 120 becomes 40 while 41
// stays as it is.
constexpr double kLongUsernameWidth = 41;
constexpr double kShortUsernameWidth = 40;
// The longest host name DNS allows in its dotted text form.
constexpr int kMaxHostChars = 253;

QString placeholder() {
  return QLatin1String(BonjourBrowser::kPlaceholderEntry);
}

// Two decimals, so a version of 3.1 is written "3.10". The text becomes the fourth field of the
// idle row that didRemoveService builds and compares with this machine's own entry.
QString versionText() {
  return QString::number(double(float(kFlickletVersion)), 'f', 2);
}

bool isPeerType(const QString& type) {
  return type == QLatin1String(BonjourBrowser::kPeerType) ||
         type == QLatin1String(BonjourBrowser::kPeerTypeLower);
}

// The own host without its last dot-suffix ("Office-iMac.local" -> "Office-iMac").
QString withoutLastSuffix(const QString& host) {
  // A dot at position 0 does not count, so ".local" comes back whole instead of as an empty name.
  const qsizetype dot = host.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? host.left(dot) : host;
}

// A plain prefix test is enough because callers pass addresses that isUsablePeerAddress has
// accepted, which are in canonical dotted form.
bool isLinkLocal(const QString& address) {
  return address.startsWith(QLatin1String("169.254."));
}

bool sameAnswer(const MdnsResolved& a, const MdnsResolved& b) {
  return a.hostName == b.hostName && a.addresses == b.addresses && a.port == b.port &&
         a.hasTxt == b.hasTxt && a.txt == b.txt;
}

// A Bonjour row (not manual, remote, cloud or the placeholder).
bool isBonjourEntry(const QString& entry) {
  // value() gives an empty string for a missing field, so a short row such as "a.local,Ann" counts
  // as a Bonjour row.
  const QStringList fields = entry.split(QLatin1Char(','));
  return entry != placeholder() && !fields.value(0).contains(QLatin1String("placeholder")) &&
         !fields.value(0).contains(QLatin1Char('|')) && fields.value(2) != QLatin1String("3");
}

}  // namespace

// The "none found" text stands in until didResolveAddress adds the first real line and takes it
// out.
BonjourBrowser::BonjourBrowser(Context context) : m_c(std::move(context)) {
  m_discoveredHostsLines << QLatin1String(kNoneFound);
}

BonjourBrowser::~BonjourBrowser() = default;

bool BonjourBrowser::isValidPeerHost(const QString& host) {
  // Accepts ASCII letters, digits, hyphens and dots, with no hyphen in front. Keeping out commas
  // and '|' matters because didResolveAddress writes an accepted TXT host into the first field of
  // a comma-separated row; a comma there would shift the later fields.
  if (host.isEmpty() || host.size() > kMaxHostChars || host.startsWith(QLatin1Char('-'))) {
    return false;
  }
  for (const QChar ch : host) {
    const bool ok = (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) ||
                    (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) ||
                    (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('-') ||
                    ch == QLatin1Char('.');
    if (!ok) {
      return false;
    }
  }
  return true;
}

bool BonjourBrowser::isAcceptablePeerName(const QString& name) {
  const QStringList fields = name.split(QLatin1Char(','));
  // Code that runs after this check reads fields.at(1) without testing the size, so a name with no
  // comma has to stop here.
  if (fields.size() < 2 || !isValidPeerHost(fields.at(0))) {
    return false;
  }
  // These marks belong to rows the program makes itself. A peer name with a '|' or "placeholder"
  // in its host field would fail isBonjourEntry and stay listed after the search stops. Line
  // breaks would split the text that discoveredFlickletHostsText builds with one name per line.
  if (name.contains(QLatin1Char('|')) || name.contains(QLatin1String("placeholder")) ||
      name.contains(QLatin1String("(iCloud)")) || name.contains(QLatin1Char('\n')) ||
      name.contains(QLatin1Char('\r')) || name.contains(QLatin1String("no local destinations"))) {
    return false;
  }
  // The state may be absent, "0" (idle) or "1" (busy). "a.local,Ann,3" is refused, since
  // isBonjourEntry takes a "3" there as the sign of a row that did not come from Bonjour.
  if (fields.size() >= 3 && fields.at(2) != QLatin1String("0") &&
      fields.at(2) != QLatin1String("1")) {
    return false;
  }
  return true;
}

bool BonjourBrowser::isUsablePeerAddress(const QString& address) {
  QHostAddress parsed;
  // The parsed address must print back as the same text. Addresses are compared as strings and
  // used as table keys, so a second spelling of one address would slip past those comparisons.
  if (address.isEmpty() || !parsed.setAddress(address) ||
      parsed.protocol() != QAbstractSocket::IPv4Protocol || parsed.toString() != address) {
    return false;
  }
  const quint32 ip = parsed.toIPv4Address();
  // Masking with 0xFF000000 keeps the first byte; 0x7F is 127, so the whole loopback range is
  // refused, and so is the all-zero address.
  return (ip & 0xFF000000U) != 0x7F000000U && ip != 0;
}

QString BonjourBrowser::redactedEntry(const QString& entry) {
  QStringList fields = entry.split(QLatin1Char(','));
  // For log lines: in a row whose first field is split by '|', the third part is masked, so
  // "a|b|c,Ann" becomes "a|b|(hidden),Ann". An empty third part stays empty, and rows without a
  // '|' come back unchanged.
  if (fields.isEmpty() || !fields.at(0).contains(QLatin1Char('|'))) {
    return entry;
  }
  QStringList parts = fields.at(0).split(QLatin1Char('|'));
  if (parts.size() > 2 && !parts.at(2).isEmpty()) {
    parts[2] = QStringLiteral("(hidden)");
  }
  fields[0] = parts.join(QLatin1Char('|'));
  return fields.join(QLatin1Char(','));
}

QString BonjourBrowser::discoveredFlickletHostsText() const {
  QString text;
  for (const QString& name : m_resolvedNames) {
    text += name + QLatin1Char('\n');
  }
  return text;
}

QString BonjourBrowser::discoveredHostsText() const {
  return m_discoveredHostsLines.join(QString());
}

// --- browsing ---

void BonjourBrowser::startBrowsing() {
  MdnsService* mdns = m_c.mdnsService();
  // The number goes up before the old browser is destroyed, so a report it makes while going down
  // already carries an outdated generation and is dropped.
  const quint64 generation = ++m_browserGeneration;
  m_serviceBrowser.reset();
  if (mdns == nullptr) {
    if (!m_warnedNoMdns) {
      m_warnedNoMdns = true;
      qCWarning(lcEngine, "no mDNS service: peers are not browsed (manual destinations only)");
    }
    return;
  }
  MdnsService::BrowseCallbacks callbacks;
  // A replaced browser is never the current one: its reports are dropped.
  callbacks.found = [this, generation](const MdnsServiceRef& service, bool more) {
    if (generation == m_browserGeneration) {
      didFindService(service, more);
    }
  };
  callbacks.removed = [this, generation](const MdnsServiceRef& service, bool more) {
    if (generation == m_browserGeneration) {
      didRemoveService(service, more);
    }
  };
  callbacks.stopped = [this, generation] {
    if (generation == m_browserGeneration) {
      didStopSearch();
    }
  };
  m_serviceBrowser = mdns->browse(QLatin1String(kPeerType), std::move(callbacks));
}

void BonjourBrowser::setupBrowser() {
  // With only manual destinations wanted, no browser is started and the stored rows are just
  // sorted. Otherwise repeated calls are harmless: a browser that exists is kept.
  if (m_c.services.settings->value(settingkeys::onlyManual)) {
    m_c.sortDestinations();
    return;
  }
  if (m_serviceBrowser == nullptr) {
    startBrowsing();
  }
}

void BonjourBrowser::rescanRendezvous() {
  if (m_c.peers.justRescannedRendezvous) {
    return;
  }
  m_c.peers.justRescannedRendezvous = true;
  // startBrowsing raises the generation too, but the manual-only branch below does not reach it,
  // and late reports of the browser dropped here must be ignored in that case as well.
  ++m_browserGeneration;
  m_serviceBrowser.reset();
  if (m_c.services.settings->value(settingkeys::onlyManual)) {
    m_c.sortDestinations();
  } else {
    startBrowsing();
  }
  m_rescanGuardTimer = m_c.services.clock->startTimer(
      std::chrono::milliseconds(kRescanGuardMs), false, [this] { resetJustRescannedRendezvous(); });
}

void BonjourBrowser::rescanDiscoveredHosts() {
  // didResolveAddress returns early for names in m_resolvedNames, so they are forgotten before the
  // scan to let their answers be processed again.
  m_resolvedNames.clear();
  m_discoveredHostsLines.clear();
  rescanRendezvous();
}

void BonjourBrowser::resetJustRescannedRendezvous() {
  m_c.peers.justRescannedRendezvous = false;
}

void BonjourBrowser::didStopSearch() {
  // Only the Bonjour rows go; manual and remote destinations stay.
  QStringList& list = m_c.peers.discoveredServices;
  list.erase(std::remove_if(list.begin(), list.end(), isBonjourEntry), list.end());
  // The name map, the running lookups and the watches belong to the rows just erased. A watch left
  // behind would go on feeding answers into the peer tables for a peer that is no longer listed.
  m_entryForName.clear();
  m_resolves.clear();
  m_watched.clear();
  m_c.sortDestinations();
  m_c.services.desktop.destinationList->setDestinationTableEnabled(true);
}

void BonjourBrowser::didFindService(const MdnsServiceRef& service, bool moreComing) {
  if (!isPeerType(service.type)) {
    return;  // the workstation and domain browsers have no effect
  }
  QString name = service.name;
  if (!isAcceptablePeerName(name)) {
    qCInfo(lcEngine).noquote() << QStringLiteral(
                                      "ignoring a service name that is no peer entry: %1")
                                      .arg(name.left(80).toHtmlEscaped());
    // A refused name can still be the last report of a batch, and the drop zone rule waits for
    // that last report.
    if (!moreComing) {
      applyDropZoneRuleAfterFind();
    }
    return;
  }
  QStringList fields = name.split(QLatin1Char(','));
  Settings& settings = *m_c.services.settings;
  PeersAndDestinations& peers = m_c.peers;
  const QString ownHost = m_c.ownHost.findMyHost().section(QLatin1Char(','), 0, 0);
  const QString ownIP = settings.value(settingkeys::currentLocalHostIP);
  const QString ownScrambled = BonjourPublisher::garbledString(ownIP);
  const bool ownHostIsLocal =
      ownHost.contains(QLatin1String(".local")) || ownHost.contains(QLatin1String(".home"));
  QString peerIP;

  // Returns below this point go through finish(), so the drop zone is settled at the end of a
  // batch even when its last service is skipped.
  auto finish = [&] {
    if (!moreComing) {
      applyDropZoneRuleAfterFind();
    }
  };

  // Without a fifth field there is no address to compare, so this machine is recognised by host
  // name, ignoring case and with or without the last suffix. With "Office-iMac.local" as own host,
  // both "office-imac.local,Ann" and "office-imac,Ann" are skipped.
  if (fields.size() < 5) {
    if (ownHostIsLocal &&
        (fields.at(0).compare(ownHost, Qt::CaseInsensitive) == 0 ||
         fields.at(0).compare(withoutLastSuffix(ownHost), Qt::CaseInsensitive) == 0)) {
      finish();  // this machine's own service
      return;
    }
  } else if (fields.at(4).contains(QLatin1String("!!"))) {
    // An address that does not decode to a usable one leaves peerIP empty. The peer can still be
    // listed then, but without a host record and without the address-based duplicate check further
    // down.
    const QString decoded = BonjourPublisher::ungarbledString(fields.at(4));
    if (isUsablePeerAddress(decoded)) {
      peerIP = decoded;
    }
    if (!peerIP.isEmpty() && !ownIP.isEmpty() && peerIP == ownIP) {
      finish();  // this machine's own address
      return;
    }
    PeerHostInfo record;
    // "localhost.local" says nothing about which machine it is and would be the same for several
    // peers, so the decoded address takes its place in the row and as the table key. The device
    // name is kept in the record.
    if (fields.at(0) == QLatin1String("localhost.local")) {
      record.deviceName = fields.at(1);
      if (!peerIP.isEmpty()) {
        fields[0] = peerIP;
        name = fields.join(QLatin1Char(','));
      }
    }
    if (!peerIP.isEmpty()) {
      if (isLinkLocal(peerIP)) {
        record.linkLocal = peerIP;
        qCInfo(lcEngine).noquote() << QStringLiteral("myLinkLocalAddress: %1").arg(peerIP);
      } else {
        record.ipv4 = peerIP;
      }
      peers.tables.hostsDictionary.insert(fields.at(0), record);
    }
  }

  // This catches names listed unchanged. A two-field name is stored with ",0" added, so its repeat
  // passes here and is stopped by the contains(entry) test before the append.
  if (peers.discoveredServices.contains(name)) {
    finish();
    return;
  }
  // Second check for this machine, by plain address in the host field or by an identical scrambled
  // address. It also covers names whose fifth field has no "!!" and was therefore not decoded.
  // With no own address known there is nothing to compare.
  if (!ownIP.isEmpty() &&
      (fields.at(0) == ownIP || (fields.size() >= 5 && fields.at(4) == ownScrambled))) {
    finish();
    return;
  }

  // Gives a two-field name the idle state: "a.local,Ann" is listed as "a.local,Ann,0".
  const QString entry = fields.size() == 2 ? name + QStringLiteral(",0") : name;
  m_serviceToAdd = entry;
  bool changed = false;

  // A busy peer replaces its idle row: "a.local,Ann,1,3.10" removes "a.local,Ann,0" and rows
  // starting with "a.local,Ann,0,". This has to come before the duplicate check below, where an
  // idle row with the same scrambled address would keep the busy one out.
  if (entry.section(QLatin1Char(','), 2, 2) == QLatin1String("1")) {
    const QString idle = QStringLiteral("%1,%2,0").arg(fields.at(0), fields.at(1));
    const qsizetype before = peers.discoveredServices.size();
    peers.discoveredServices.removeIf(
        [&idle](const QString& e) { return e == idle || e.startsWith(idle + QLatin1Char(',')); });
    changed = peers.discoveredServices.size() != before;
    qCInfo(lcEngine).noquote()
        << QStringLiteral("removing a service with a different state %1").arg(idle);
  }

  // A peer with a known address is not added when a listed row ends in the same last field, or
  // ends in its plain address. The second case covers a destination already listed by address.
  bool allowed = true;
  if (!peerIP.isEmpty()) {
    const QString last = fields.last();
    for (const QString& e : std::as_const(peers.discoveredServices)) {
      const QString eLast = e.section(QLatin1Char(','), -1);
      if (eLast == last) {
        allowed = false;
        qCInfo(lcEngine).noquote()
            << QStringLiteral("addMeNot: %1 contains %2").arg(redactedEntry(e), fields.value(4));
      } else if (eLast == peerIP) {
        allowed = false;
        qCInfo(lcEngine).noquote()
            << QStringLiteral("addMeNot2: %1 contains %2").arg(redactedEntry(e), peerIP);
      }
    }
  }

  if (allowed && !peers.discoveredServices.contains(entry)) {
    MdnsServiceRef toResolve = service;
    resolvePeer(toResolve);
    peers.discoveredServices.append(entry);
    // The key is the name as published and the value is the row as listed; they differ when ",0"
    // was added or "localhost.local" was replaced. Removal and address resolution find the row
    // through this map.
    m_entryForName.insert(service.name, entry);
    m_c.services.desktop.statusItem->peerDiscoveredPulse();
    changed = true;
  }

  if (!peers.discoveredServices.isEmpty() && peers.discoveredServices.contains(placeholder())) {
    peers.discoveredServices.removeAll(placeholder());
    m_c.services.desktop.destinationList->setDestinationTableEnabled(true);
  }
  if (changed) {
    m_c.sortDestinations();
  }
  finish();
}

void BonjourBrowser::resolvePeer(const MdnsServiceRef& service) {
  MdnsService* mdns = m_c.mdnsService();
  if (mdns == nullptr) {
    return;
  }
  // The published name keys both the pending lookup and its later watch. serviceResolved ignores
  // answers for a name in neither map, so the entry must be in m_resolves before the first answer
  // comes. On time-out the entry is erased and its lookup goes with it, while the listed row
  // stays.
  const QString key = service.name;
  // A new resolve of the name replaces its watch, so the two never coexist.
  m_watched.erase(key);
  PendingResolve pending;
  pending.lookup = mdns->resolve(
      service, [this, key](const MdnsResolved& resolved) { serviceResolved(key, resolved); });
  pending.timeout = m_c.services.clock->startTimer(std::chrono::milliseconds(kPeerResolveTimeoutMs),
                                                   false, [this, key] { m_resolves.erase(key); });
  m_resolves.insert_or_assign(key, std::move(pending));
}

void BonjourBrowser::serviceResolved(const QString& name, const MdnsResolved& resolved) {
  if (auto node = m_resolves.extract(name)) {
    // The first answer: the time-out ends, the lookup goes on as the watch.
    m_watched[name] = WatchedService{std::move(node.mapped().lookup), resolved};
    didResolveAddress(resolved);
    return;
  }
  // Later answers come through the watch. One equal to the last is dropped, so repeated
  // announcements do not rewrite the tables or sort the list again.
  const auto it = m_watched.find(name);
  if (it == m_watched.end() || sameAnswer(it->second.last, resolved)) {
    return;
  }
  // Put up anew under the same name: processed again like a returning peer.
  it->second.last = resolved;
  qCInfo(lcEngine).noquote()
      << QStringLiteral("service changed: %1 (port %2)").arg(name).arg(resolved.port);
  // Without this, didResolveAddress would take the name as already handled and ignore the new port
  // or addresses.
  m_resolvedNames.removeAll(name);
  didResolveAddress(resolved);
}

void BonjourBrowser::didRemoveService(const MdnsServiceRef& service, bool moreComing) {
  const QString name = service.name;
  // The lookup and the watch go first, so no later answer can put the departing peer back into the
  // tables.
  m_resolves.erase(name);
  m_watched.erase(name);
  PeersAndDestinations& peers = m_c.peers;
  const DesktopViews& desktop = m_c.services.desktop;
  if (!isAcceptablePeerName(name)) {
    return;
  }
  const QStringList fields = name.split(QLatin1Char(','));
  // A peer that comes back is resolved again.
  m_resolvedNames.removeAll(name);

  // When a busy service goes away, the peer is taken to be idle again and gets a row such as
  // "a.local,Ann,0,3.10", with this program's own version in it. That row has four fields, so the
  // five-field comparison in the loop below does not match it and it survives.
  if (fields.size() >= 3 && fields.at(2) == QLatin1String("1")) {
    const QString idle =
        QStringLiteral("%1,%2,0,%3").arg(fields.at(0), fields.at(1), versionText());
    if (idle != m_c.ownHost.findMyHost() && !peers.discoveredServices.contains(idle)) {
      peers.discoveredServices.append(idle);
    }
  }

  const QString listed = m_entryForName.take(name);
  // The loop works on a copy because it removes rows from the live list and has it sorted in
  // between.
  const QStringList copy = peers.discoveredServices;
  for (const QString& e : copy) {
    const QStringList eFields = e.split(QLatin1Char(','));
    // A row can differ from the published name: with ",0" added, with its host field rewritten, or
    // with another state but the same fifth field. The isBonjourEntry test keeps stored rows out
    // of that last comparison.
    const bool matches = e == name || e == name + QStringLiteral(",0") ||
                         (!listed.isEmpty() && e == listed) ||
                         (eFields.size() >= 5 && fields.size() >= 5 &&
                          eFields.at(4) == fields.at(4) && isBonjourEntry(e));
    if (!matches) {
      continue;
    }
    // A visible destinations window is made transparent while its rows change. The flag outlasts
    // the batch, and the window returns after the final removal unless an attached destinations
    // window exists.
    if (desktop.classicWindows->destinationsWindowOpacity() > 0) {
      peers.showAgainAfterUpdate = true;
      desktop.classicWindows->setDestinationWindowToAlphaZero();
    }
    peers.discoveredServices.removeOne(e);
    m_c.sortDestinations();
    if (fields.value(2) != QLatin1String("1")) {
      desktop.destinationList->setDestinationTableEnabled(true);
    }
  }

  applyDropZoneRuleAfterRemoval();

  if (!moreComing && peers.showAgainAfterUpdate &&
      !desktop.destinationPanels->attachedDestinationsWindowExists()) {
    desktop.classicWindows->setDestinationWindowAlpha(1.0);
    peers.showAgainAfterUpdate = false;
  }
}

// --- resolving ---

void BonjourBrowser::didResolveAddress(const MdnsResolved& resolved) {
  PeersAndDestinations& peers = m_c.peers;
  PeerTables& tables = peers.tables;
  QString name = resolved.service.name;
  const QString type = resolved.service.type;

  QString txtHost;
  QStringList caps;
  bool hasCaps = false;
  if (resolved.hasTxt && resolved.txt.contains(QStringLiteral("host"))) {
    const QString value = QString::fromUtf8(resolved.txt.value(QStringLiteral("host")));
    // An invalid TXT host is treated as absent, and the capabilities are then ignored too, because
    // they are first filed under that host.
    if (isValidPeerHost(value)) {
      txtHost = value;
    }
    if (!txtHost.isEmpty() && resolved.txt.contains(QStringLiteral("caps"))) {
      caps = QString::fromUtf8(resolved.txt.value(QStringLiteral("caps")))
                 .split(QLatin1Char(','), Qt::SkipEmptyParts);
      caps.removeDuplicates();
      hasCaps = true;
      tables.destinationCapsDict.insert(txtHost, caps);
    }
  }

  if (!isPeerType(type) || m_resolvedNames.contains(name) || !isAcceptablePeerName(name)) {
    return;
  }
  // The published name is kept because name may be rewritten below, and m_entryForName is keyed by
  // the published form.
  const QString serviceName = name;
  m_resolvedNames.append(name);
  qCInfo(lcEngine).noquote() << QStringLiteral("resolved fullname: %1").arg(name);
  qCInfo(lcEngine).noquote() << QStringLiteral("resolved type: %1").arg(type);

  PeerHostInfo record;
  QStringList fields = name.split(QLatin1Char(','));
  // Here the device name stands in for "localhost.local" as the host. If it is no valid host name,
  // for instance because it has a space, the checks below keep it out of the port and host tables.
  if (fields.at(0) == QLatin1String("localhost.local")) {
    record.deviceName = fields.at(1);
    fields[0] = fields.at(1);
    name = fields.join(QLatin1Char(','));
  }
  const QString field0 = fields.at(0);
  // The peer's names that lead to its port besides its addresses, so a
  // destination given by host name reaches the port the peer listens on.
  QStringList portHosts;
  // Names starting with "localhost" are left out: several peers could share such a key and
  // overwrite each other's port.
  for (const QString& hostKey : {field0, txtHost, resolved.hostName}) {
    if (isValidPeerHost(hostKey) && !hostKey.startsWith(QLatin1String("localhost"))) {
      portHosts << hostKey;
    }
  }

  // Addresses that are not usable IPv4 are skipped. The record has one slot for a link-local
  // address and one for an ordinary address, so the last of each kind in the answer wins.
  for (const QString& addr : resolved.addresses) {
    if (!isUsablePeerAddress(addr)) {
      continue;
    }
    if (isLinkLocal(addr)) {
      record.linkLocal = addr;
      qCInfo(lcEngine).noquote() << QStringLiteral("myLinkLocalAddress: %1").arg(addr);
    } else {
      record.ipv4 = addr;
      qCInfo(lcEngine).noquote() << QStringLiteral("resolved ipv4: %1").arg(addr);
    }
    if (resolved.port != kDefaultPeerPort) {
      tables.customPortsDict.insert(addr, resolved.port);
      qCDebug(lcEngine).noquote()
          << QStringLiteral("custom port: %1 -> %2").arg(addr).arg(resolved.port);
      for (const QString& hostKey : std::as_const(portHosts)) {
        tables.customPortsDict.insert(hostKey, resolved.port);
      }
    } else {
      // Back on the default port: no custom one is left behind.
      tables.customPortsDict.remove(addr);
      for (const QString& hostKey : std::as_const(portHosts)) {
        tables.customPortsDict.remove(hostKey);
      }
    }
    // With the TXT host "Office-iMac.local", the row "Office-iMac,Ann,0" becomes
    // "Office-iMac.local,Ann,0" and the map follows it. For a second address the row already has
    // that host and nothing changes. If the new text is listed already, the row is left alone so
    // that no identical pair arises.
    if (!txtHost.isEmpty() && !peers.discoveredServices.isEmpty()) {
      // Only the entry of this service, and only its host field.
      const QString current = m_entryForName.value(serviceName);
      const qsizetype index = current.isEmpty() ? -1 : peers.discoveredServices.indexOf(current);
      if (index >= 0) {
        QStringList eFields = current.split(QLatin1Char(','));
        eFields[0] = txtHost;
        const QString updated = eFields.join(QLatin1Char(','));
        if (updated != current) {
          if (!peers.discoveredServices.contains(updated)) {
            peers.discoveredServices[index] = updated;
            m_entryForName.insert(serviceName, updated);
          }
          qCInfo(lcEngine).noquote()
              << QStringLiteral("adding updated host: %1 to existing service: %2")
                     .arg(txtHost, updated);
        }
      }
    }
    if (fields.size() >= 4) {
      // toFloat() gives 0 for text that is no number, so such a peer is filed with version 0.
      const float version = fields.at(3).toFloat();
      tables.destinationVersionsDict.insert(field0, version);
      tables.destinationVersionsDict.insert(addr, version);
      if (hasCaps) {
        tables.destinationCapsDict.insert(field0, caps);
        tables.destinationCapsDict.insert(addr, caps);
      }
    }
    // The returned hardware address is not used here; the call is made for the cache that
    // getMACAddressForIP keeps.
    m_c.trust.getMACAddressForIP(addr);
    const QString line = QStringLiteral("%1: %2\n").arg(fields.value(1), addr);
    if (!m_discoveredHostsLines.contains(line)) {
      m_discoveredHostsLines.removeAll(QLatin1String(kNoneFound));
      m_discoveredHostsLines.append(line);
    }
    // The host field may just have changed to one another row already has, so doubles are removed
    // at once. This also sorts the list.
    cleanUpDuplicates();
  }

  const QString hostName = resolved.hostName;
  if (isValidPeerHost(hostName) && !hostName.toLower().startsWith(QLatin1String("localhost"))) {
    tables.hostsDictionary.insert(hostName, record);
  }
  // The record is filed under the TXT host if there is one, otherwise under the name's host field.
  // A TXT host starting with "localhost" gives way to the host field, so "localhost.local" with
  // the field "Ann" is filed under "Ann"; if both start that way, this second key is not stored.
  QString hk = txtHost.isEmpty() ? field0 : txtHost;
  bool store = true;
  if (hk.toLower().startsWith(QLatin1String("localhost"))) {
    if (field0.toLower().startsWith(QLatin1String("localhost"))) {
      store = false;
    } else {
      hk = field0;
    }
  }
  if (store && isValidPeerHost(hk)) {
    tables.hostsDictionary.insert(hk, record);
  }
}

// Leaves one row per host field, whatever kind of row it is. The later row wins, except that a row
// with "!!" is not given up for one without: after "a,Ann,0,3.10,x!!", a following "a,Ann,0" is
// removed, while in the opposite order the longer row replaces the shorter.
void BonjourBrowser::cleanUpDuplicates() {
  QStringList& list = m_c.peers.discoveredServices;
  QHash<QString, QString> remembered;
  const QStringList copy = list;
  for (const QString& entry : copy) {
    if (!list.contains(entry)) {
      continue;
    }
    const QString host = entry.section(QLatin1Char(','), 0, 0);
    const auto it = remembered.constFind(host);
    if (it == remembered.cend()) {
      remembered.insert(host, entry);
      continue;
    }
    const QString existing = *it;
    qCInfo(lcEngine).noquote()
        << QStringLiteral("dup host for currentService: %1").arg(redactedEntry(entry));
    qCInfo(lcEngine).noquote()
        << QStringLiteral("existing host for: %1").arg(redactedEntry(existing));
    if (existing.contains(QLatin1String("!!")) && !entry.contains(QLatin1String("!!"))) {
      list.removeOne(entry);
    } else {
      list.removeOne(existing);
      remembered.insert(host, entry);
    }
  }
  m_c.sortDestinations();
}

// --- drop zone ---

double BonjourBrowser::restingAlpha() const {
  return m_c.ui.noAlpha ? kNoAlphaRestingAlpha : kRestingAlpha;
}

// The placeholder is a row in the list but no destination, so a list holding just that row counts
// as empty.
bool BonjourBrowser::listEmptyOrOnlyPlaceholder() const {
  const QStringList& list = m_c.peers.discoveredServices;
  return list.isEmpty() || (list.size() == 1 && list.first() == placeholder());
}

void BonjourBrowser::appendPlaceholderIfEmpty() {
  if (m_c.peers.discoveredServices.isEmpty()) {
    m_c.peers.discoveredServices.append(placeholder());
  }
}

void BonjourBrowser::applyDropZoneRuleAfterFind() {
  Settings& settings = *m_c.services.settings;
  const DesktopViews& desktop = m_c.services.desktop;
  // The setting that hides the drop zone wins over the others, and on this path no placeholder is
  // added.
  if (settings.value(settingkeys::hideDropZone)) {
    desktop.dropZone->setDropZoneWindowAlpha(0.0);
    return;
  }
  if (!settings.value(settingkeys::hideIfNoMachinesDetected)) {
    if (m_c.peers.discoveredServices.isEmpty()) {
      appendPlaceholderIfEmpty();
      desktop.destinationList->setDestinationTableEnabled(true);
    }
    // The opacity is raised just when it is exactly 0.0, the value used here for hiding. Other
    // values are left alone, so a drop zone that is already showing keeps its current opacity.
    if (desktop.dropZone->dropZoneWindowAlpha() == 0.0) {
      desktop.dropZone->setDropZoneWindowAlpha(restingAlpha());
    }
    return;
  }
  if (listEmptyOrOnlyPlaceholder()) {
    desktop.dropZone->setDropZoneWindowAlpha(0.0);
  } else if (desktop.dropZone->dropZoneWindowAlpha() == 0.0) {
    desktop.dropZone->setDropZoneWindowAlpha(restingAlpha());
  }
}

void BonjourBrowser::applyDropZoneRuleAfterRemoval() {
  Settings& settings = *m_c.services.settings;
  const DesktopViews& desktop = m_c.services.desktop;
  const bool hideDropZone = settings.value(settingkeys::hideDropZone);
  if (!settings.value(settingkeys::hideIfNoMachinesDetected)) {
    // Unlike the rule after a find, the placeholder is added here even when the drop zone is
    // hidden, so the list has a row after the last peer goes.
    appendPlaceholderIfEmpty();
    if (m_c.peers.sizeOfLongestUsername.width() > kLongUsernameWidth) {
      m_c.peers.sizeOfLongestUsername.setWidth(kShortUsernameWidth);
    }
    if (hideDropZone) {
      desktop.dropZone->setDropZoneWindowAlpha(0.0);
    } else if (desktop.dropZone->dropZoneWindowAlpha() == 0.0) {
      desktop.dropZone->setDropZoneWindowAlpha(restingAlpha());
    }
    return;
  }
  // No placeholder is added on this path; a list that is empty or holds just the placeholder hides
  // the drop zone.
  if (hideDropZone || listEmptyOrOnlyPlaceholder()) {
    desktop.dropZone->setDropZoneWindowAlpha(0.0);
  } else if (desktop.dropZone->dropZoneWindowAlpha() == 0.0) {
    desktop.dropZone->setDropZoneWindowAlpha(restingAlpha());
  }
}

}  // namespace flicklet
