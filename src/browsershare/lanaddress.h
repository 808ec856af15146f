#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The choice of the LAN address that local links carry.
namespace flicklet::lanaddress {

// One entry of the system's interface address list, as far as the choice
// needs it.
struct InterfaceAddress {
  QString interfaceName;
  bool up = false;
  bool loopback = false;
  bool ipv4 = false;
  QString address;  // numeric host form; empty when the entry has none
};

// A source of the address for links; tests hand in 127.0.0.1.
using AddressSource = std::function<std::optional<QString>()>;

// Walks the list in order and keeps up, non-loopback IPv4 entries on
// interfaces that are no tunnel, bridge or container link, and addresses
// that are neither link-local (169.254/16) nor shared (100.64/10). The last
// accepted address on an en*, eth* or wl* interface wins, else the first
// accepted one.
std::optional<QString> chooseAddress(const std::vector<InterfaceAddress>& entries);

// The system's list through getifaddrs; empty when it cannot be read.
std::vector<InterfaceAddress> systemInterfaceAddresses();

// chooseAddress over the system's list.
std::optional<QString> systemLanAddress();

}  // namespace flicklet::lanaddress
