/*
 * Ties a peer's network address to its hardware address and bases trust on that. Trust checks and
 * the trust checkbox share one uncached lookup and one list of trusted addresses, which is saved
 * to the settings as soon as an entry is added.
 */
#include "engine/discovery/peertrust.h"

#include "engine/discovery/macaddresses.h"
#include "platform/asyncsocket.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {
QString PeerTrust::getMACAddressForIP(const QString& destination) {
  return MacAddresses::getMACAddressForIP(
      destination, m_c.peers.tables, m_c.wol.macAddressesForIP,
      m_c.services.settings->value(settingkeys::lastChosenDestination));
}

QString PeerTrust::currentMACAddressForIP(const QString& destination) const {
  return MacAddresses::lookUp(MacAddresses::addressForDestination(m_c.peers.tables, destination));
}

bool PeerTrust::isTrustedPeer(const QString& address) const {
  // An address that resolves to "unknown" is not trusted, whatever the list holds.
  const QString mac = currentMACAddressForIP(address);
  return mac != QLatin1String(MacAddresses::kUnknown) &&
         m_c.peers.trustedClients.contains(mac, Qt::CaseInsensitive);
}

void PeerTrust::alwaysTrustThisDevice(bool checked) {
  const AsyncSocket* socket = m_c.connections.receivingSocket;
  const QString host = socket != nullptr ? socket->connectedHost() : QString();
  const QString mac = currentMACAddressForIP(host);
  qCInfo(lcEngine).noquote()
      << QStringLiteral("alwaysTrustThisDevice: %1 %2 %3").arg(checked ? 1 : 0).arg(host, mac);
  // The comparison ignores case, so aa:bb:cc:00:11:22 and AA:BB:CC:00:11:22 count as one device
  // and add no second entry.
  if (!checked || mac == QLatin1String(MacAddresses::kUnknown) ||
      m_c.peers.trustedClients.contains(mac, Qt::CaseInsensitive)) {
    return;
  }
  m_c.peers.trustedClients.append(mac);
  m_c.services.settings->setObject(settingkeys::trustedClients, m_c.peers.trustedClients);
}

}  // namespace flicklet
