#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"

namespace flicklet {

class MdnsService;

// One interface address as getifaddrs lists it.
struct InterfaceRecord {
  QString name;
  bool hasAddress = false;
  bool isIPv4 = false;
  quint32 ipv4 = 0;  // host byte order
  bool up = false;
  bool running = false;
  bool loopback = false;
};

// One row of the address table: interface name and its IPv4 address.
struct InterfaceAddress {
  QString name;
  QString address;
  bool operator==(const InterfaceAddress&) const = default;
};
using AddressTable = QList<InterfaceAddress>;

// Who this machine is on the network: its own destination entry with the
// host name, its usable LAN addresses by interface, and the one address it
// publishes.
class OwnHost final {
  Q_DISABLE_COPY_MOVE(OwnHost)

 public:
  static constexpr int kHostCacheMs = 10000;

  // What the own host reads and notes, and where its mDNS daemon is.
  struct Context {
    const ControllerServices& services;
    PlatformState& platform;
    PeersAndDestinations& peers;
    std::function<const MdnsService*()> mdnsService;
  };
  explicit OwnHost(Context context);
  ~OwnHost();

  QString findMyHost();
  AddressTable getIPAddresses();
  QString getCurrentIP();
  void resetFindMyHostTimeout();

  // The table for an interface list, in the order the system lists it:
  // preferred interfaces (en*, eth*, wl*) first, then the rest; at most one
  // address per interface; the loopback table when nothing is usable.
  static AddressTable addressTableFromInterfaces(const QList<InterfaceRecord>& interfaces);
  static bool isSkippedInterfaceName(const QString& name);
  static bool isPreferredInterfaceName(const QString& name);
  static bool isUnusableAddress(quint32 ipv4);
  static AddressTable loopbackTable();

  // The host name of the running mDNS daemon ("name.local"), which is what
  // findMyHost gives; empty without one.
  QString mdnsHostName() const;
  // The stand-in without a daemon: the first label of the kernel's host
  // name (to which ".local" is added); empty when none.
  static QString localHostName();
  // The kernel's host name as it is; empty when none.
  static QString bsdHostName();

  // Test seams: where interfaces and the system's host names come from. An
  // interface source returning nullopt stands for a failed getifaddrs.
  using InterfaceSource = std::function<std::optional<QList<InterfaceRecord>>()>;
  using NameSource = std::function<QString()>;
  void setSourcesForTesting(InterfaceSource interfaces, NameSource localName, NameSource bsdName);

 private:
  static std::optional<QList<InterfaceRecord>> readInterfaces();
  QString ownEntry(const QString& host) const;

  Context m_c;
  bool m_hostCached = false;
  TimerHandle m_resetTimer;
  InterfaceSource m_interfaces;
  NameSource m_localName;
  NameSource m_bsdName;
};

}  // namespace flicklet
