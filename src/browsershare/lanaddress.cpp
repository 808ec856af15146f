/*
 * Picks the IPv4 address that local links carry. The system's interface list is first copied into
 * plain records, then a pure function filters and ranks them, so the choice depends only on the
 * records and their order. No state is kept between calls, so each call reads the interfaces
 * afresh.
 */
#include "browsershare/lanaddress.h"

#include <QStringList>

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace flicklet::lanaddress {
namespace {

// Tunnels, point-to-point links, bridges, containers and overlay networks:
// an address there is not one a browser on the same LAN reaches.
const QStringList kSkippedPrefixes = {
    QStringLiteral("utun"),   QStringLiteral("tun"),       QStringLiteral("tap"),
    QStringLiteral("ppp"),    QStringLiteral("ipsec"),     QStringLiteral("lo"),
    QStringLiteral("docker"), QStringLiteral("veth"),      QStringLiteral("virbr"),
    QStringLiteral("br-"),    QStringLiteral("vboxnet"),   QStringLiteral("vmnet"),
    QStringLiteral("wg"),     QStringLiteral("tailscale"), QStringLiteral("zt"),
};
const QStringList kPreferredPrefixes = {QStringLiteral("en"), QStringLiteral("eth"),
                                        QStringLiteral("wl")};

bool hasPrefix(const QString& name, const QStringList& prefixes) {
  for (const QString& prefix : prefixes) {
    if (name.startsWith(prefix)) {
      return true;
    }
  }
  return false;
}

bool isSharedAddressSpace(const QString& address) {
  if (!address.startsWith(QLatin1String("100."))) {
    return false;
  }
  const QStringList parts = address.split(QLatin1Char('.'));
  bool ok = false;
  const int second = parts.value(1).toInt(&ok);
  return ok && second >= 64 && second <= 127;
}

}  // namespace

std::optional<QString> chooseAddress(const std::vector<InterfaceAddress>& entries) {
  std::optional<QString> preferred;
  std::optional<QString> fallback;
  for (const InterfaceAddress& entry : entries) {
    // An IPv4 entry can still have an empty address, when its conversion to text failed.
    if (!entry.up || entry.loopback || !entry.ipv4 || entry.address.isEmpty() ||
        hasPrefix(entry.interfaceName, kSkippedPrefixes)) {
      continue;
    }
    if (entry.address.startsWith(QLatin1String("169.254.")) ||
        isSharedAddressSpace(entry.address)) {
      continue;
    }
    if (hasPrefix(entry.interfaceName, kPreferredPrefixes)) {
      preferred = entry.address;
    }
    if (!fallback) {
      fallback = entry.address;
    }
  }
  return preferred ? preferred : fallback;
}

std::vector<InterfaceAddress> systemInterfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return out;
  }
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    InterfaceAddress entry;
    entry.interfaceName = QString::fromLocal8Bit(it->ifa_name);
    entry.up = (it->ifa_flags & IFF_UP) != 0;
    entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    // getifaddrs may list an interface with a null address, so the pointer is tested before the
    // family is read.
    entry.ipv4 = it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET;
    if (entry.ipv4) {
      char host[NI_MAXHOST] = {};
      // The numeric flag keeps this from doing a name lookup.
      if (getnameinfo(it->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                      NI_NUMERICHOST) == 0) {
        entry.address = QString::fromLatin1(host);
      }
    }
    out.push_back(entry);
  }
  // The records hold their own copies of the strings, so they outlive the list.
  freeifaddrs(list);
  return out;
}

std::optional<QString> systemLanAddress() {
  return chooseAddress(systemInterfaceAddresses());
}

}  // namespace flicklet::lanaddress
