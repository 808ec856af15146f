/*
 * Works out the name or address under which this machine announces itself and lists its usable
 * IPv4 addresses. findMyHost tries a custom host, then the mDNS name, then the system name, and
 * falls back to the address table when the result is empty or names loopback. That table comes
 * from readInterfaces, filtered and ordered by addressTableFromInterfaces. The chosen host is kept
 * in the settings, and a timed flag decides whether the next call reuses it.
 */
#include "engine/discovery/ownhost.h"

#include <QHostAddress>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/logging.h"
#include "platform/mdnsservice.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

const QString kLoopbackName = QStringLiteral("lo0");
const QString kLoopbackAddress = QStringLiteral("127.0.0.1");

// A substring test, so longer forms such as "localhost.localdomain" count as loopback too.
bool namesLoopback(const QString& text) {
  return text.contains(kLoopbackAddress) || text.contains(QLatin1String("localhost"));
}

}  // namespace

// The system look-ups are held as replaceable functions, so findMyHost and getIPAddresses can run
// on supplied data.
OwnHost::OwnHost(Context context)
    : m_c(std::move(context)),
      m_interfaces(&OwnHost::readInterfaces),
      m_localName(&OwnHost::localHostName),
      m_bsdName(&OwnHost::bsdHostName) {}

OwnHost::~OwnHost() = default;

void OwnHost::setSourcesForTesting(InterfaceSource interfaces, NameSource localName,
                                   NameSource bsdName) {
  m_interfaces = std::move(interfaces);
  m_localName = std::move(localName);
  m_bsdName = std::move(bsdName);
}

// Builds "host,user,0,version" with two decimals, so a version of 2.5 would read "2.50". The three
// texts go in by a single arg call, so a "%1" inside a host or user name is not taken for a
// placeholder.
QString OwnHost::ownEntry(const QString& host) const {
  return QStringLiteral("%1,%2,0,%3")
      .arg(host, m_c.platform.truncatedUserNameFromBonjour,
           QString::number(double(float(kFlickletVersion)), 'f', 2));
}

QString OwnHost::findMyHost() {
  Settings& settings = *m_c.services.settings;
  // The flag only says that the stored host is fresh; the text itself is read from the settings,
  // which is why a full run must end by writing it there.
  if (m_hostCached) {
    return ownEntry(settings.value(settingkeys::mostRecentLocalHost));
  }
  m_hostCached = true;
  m_resetTimer = m_c.services.clock->startTimer(std::chrono::milliseconds(kHostCacheMs), false,
                                                [this] { resetFindMyHostTimeout(); });

  QString host;
  const QString custom = settings.value(settingkeys::customHost);
  if (!custom.isEmpty()) {
    host = custom;
    if (!m_c.peers.alreadyShowedCustomHostMessage) {
      qCInfo(lcEngine).noquote() << QStringLiteral("using custom host: %1").arg(host);
      m_c.peers.alreadyShowedCustomHostMessage = true;
    }
  } else {
    // The name the mDNS daemon holds is the one peers reach; the system's
    // own name only stands in while no daemon runs.
    host = mdnsHostName();
    if (host.isEmpty()) {
      const QString local = m_localName();
      host = local.isEmpty() ? m_bsdName() : local + QStringLiteral(".local");
    }
    // Only found names get this check; a custom host is used exactly as entered. If the table
    // holds nothing but loopback, host keeps the value it had, which may be empty.
    if (host.isEmpty() || namesLoopback(host)) {
      const AddressTable table = getIPAddresses();
      QStringList addresses;
      for (const InterfaceAddress& row : table) {
        addresses << row.address;
      }
      qCInfo(lcEngine).noquote() << QStringLiteral("getIPAddresses: %1").arg(addresses.join(", "));
      for (const InterfaceAddress& row : table) {
        if (!namesLoopback(row.address)) {
          host = row.address;
          break;
        }
      }
    }
  }
  qCInfo(lcEngine).noquote() << QStringLiteral("findMyHost returning fresh hostname: %1").arg(host);
  settings.set(settingkeys::mostRecentLocalHost, host);
  return ownEntry(host);
}

QString OwnHost::mdnsHostName() const {
  const MdnsService* mdns = m_c.mdnsService();
  return mdns != nullptr && mdns->isAvailable() ? mdns->localHostName() : QString();
}

void OwnHost::resetFindMyHostTimeout() {
  m_hostCached = false;
}

AddressTable OwnHost::loopbackTable() {
  return {{kLoopbackName, kLoopbackAddress}};
}

// Matches by prefix, so "lo" covers "lo0" as well. The hyphen in "br-" matters: "br-1a2b" is
// skipped, but a bridge named "br0" is kept.
bool OwnHost::isSkippedInterfaceName(const QString& name) {
  static const std::array<const char*, 19> kPrefixes = {
      "utun",  "ppp", "tun",     "tap",   "ipsec", "awdl",      "bridge", "llw", "docker", "veth",
      "virbr", "br-", "vboxnet", "vmnet", "wg",    "tailscale", "zt",     "lo",  "ip6tnl"};
  for (const char* prefix : kPrefixes) {
    if (name.startsWith(QLatin1String(prefix))) {
      return true;
    }
  }
  return false;
}

// Covers both old and predictable names: "eth0", "enp3s0", "wlan0" and "wlp2s0" all match.
bool OwnHost::isPreferredInterfaceName(const QString& name) {
  return name.startsWith(QLatin1String("en")) || name.startsWith(QLatin1String("eth")) ||
         name.startsWith(QLatin1String("wl"));
}

bool OwnHost::isUnusableAddress(quint32 ipv4) {
  return (ipv4 & 0xFFC00000U) == 0x64400000U     // 100.64.0.0/10
         || (ipv4 & 0xFFFF0000U) == 0xA9FE0000U  // 169.254.0.0/16
         || (ipv4 & 0xFF000000U) == 0x7F000000U  // 127.0.0.0/8
         || ipv4 == 0;
}

// Sorts usable rows into two groups and joins them with the preferred one first, each in system
// order: "usb0" followed by "eth0" comes out as "eth0", "usb0". Callers take the first suitable
// row, so this order decides which address is announced.
AddressTable OwnHost::addressTableFromInterfaces(const QList<InterfaceRecord>& interfaces) {
  AddressTable preferred;
  AddressTable others;
  // Keeps one row per interface: the first usable address wins and further ones under the same
  // name are dropped.
  auto holds = [&](const QString& name) {
    for (const AddressTable* table : {&preferred, &others}) {
      for (const InterfaceAddress& row : *table) {
        if (row.name == name) {
          return true;
        }
      }
    }
    return false;
  };
  for (const InterfaceRecord& record : interfaces) {
    if (!record.hasAddress || !record.isIPv4) {
      continue;
    }
    if (!record.up || !record.running || record.loopback) {
      continue;
    }
    if (isSkippedInterfaceName(record.name) || isUnusableAddress(record.ipv4) ||
        holds(record.name)) {
      continue;
    }
    const InterfaceAddress row{record.name, QHostAddress(record.ipv4).toString()};
    (isPreferredInterfaceName(record.name) ? preferred : others).append(row);
  }
  if (preferred.isEmpty() && others.isEmpty()) {
    qCInfo(lcEngine, "getIPAddresses: no usable LAN address found, returning loopback");
    return loopbackTable();
  }
  return preferred + others;
}

// Copies the system's list into records of our own, so it can be freed before returning. No value
// means the call failed, as distinct from an empty list.
std::optional<QList<InterfaceRecord>> OwnHost::readInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return std::nullopt;
  }
  QList<InterfaceRecord> records;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    InterfaceRecord record;
    record.name = entry->ifa_name != nullptr ? QString::fromLocal8Bit(entry->ifa_name) : QString();
    // The system may report an interface without an address, so the pointer is tested before its
    // family is read.
    record.hasAddress = entry->ifa_addr != nullptr;
    record.isIPv4 = record.hasAddress && entry->ifa_addr->sa_family == AF_INET;
    if (record.isIPv4) {
      sockaddr_in address{};
      // Copying into a real sockaddr_in avoids reading through a cast pointer. ntohl then gives
      // the host order that the range masks and QHostAddress need.
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      record.ipv4 = ntohl(address.sin_addr.s_addr);
    }
    record.up = (entry->ifa_flags & IFF_UP) != 0;
    record.running = (entry->ifa_flags & IFF_RUNNING) != 0;
    record.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    records.append(record);
  }
  freeifaddrs(list);
  return records;
}

// The result is never empty: a failed read, an empty list and a list with no usable row all end in
// the loopback row.
AddressTable OwnHost::getIPAddresses() {
  const std::optional<QList<InterfaceRecord>> interfaces = m_interfaces();
  if (!interfaces || interfaces->isEmpty()) {
    qCInfo(lcEngine, "getIPAddresses: getifaddrs failed, returning loopback");
    return loopbackTable();
  }
  return addressTableFromInterfaces(*interfaces);
}

// Keeps the stored address in step with the result; when only loopback is left the setting is
// removed, so no outdated address stays behind.
QString OwnHost::getCurrentIP() {
  Settings& settings = *m_c.services.settings;
  for (const InterfaceAddress& row : getIPAddresses()) {
    if (!namesLoopback(row.address)) {
      settings.set(settingkeys::currentLocalHostIP, row.address);
      return row.address;
    }
  }
  settings.remove(settingkeys::currentLocalHostIP);
  return {};
}

QString OwnHost::bsdHostName() {
  std::array<char, 256> buffer{};
  // The zero-filled buffer is one byte larger than the length passed, so the text ends in a null
  // even if the name is cut short.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) {
    return {};
  }
  return QString::fromLocal8Bit(buffer.data());
}

// Keeps only the part before the first dot, so "box.example.org" gives "box" and findMyHost can
// append ".local" to it.
QString OwnHost::localHostName() {
  const QString name = bsdHostName();
  return name.section(QLatin1Char('.'), 0, 0);
}

}  // namespace flicklet
