/*
 * Wakes sleeping machines by sending a packet built from their hardware address to the broadcast
 * addresses of the local network. Those addresses are gathered first, from the system's interface
 * list into a list the caller owns, and WOLToMAC later walks that list. Each address then passes
 * through performWOL to send_wol, which parses the text, builds the packet and opens a socket of
 * its own. Nothing is kept between packets, and a failure for one address does not stop the next.
 */
#include "engine/discovery/wolcontroller.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hexdigits.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

void reportSystemError(const char* what) {
  // The error number is copied first, since the logging calls may change errno before it is turned
  // into text.
  const int saved = errno;
  qCWarning(lcEngine, "%s: %s", what, std::strerror(saved));
}

}  // namespace

// One index moves through the text, and its final position decides validity. "00:11:22:33:44:55"
// ends at 17 and passes, while "001122334455" ends at 12 and "0:1:2:3:4:5" at 11, so both are
// refused. A colon after the sixth group is consumed too, which takes a full address followed by
// ":" to 18 and gets it refused.
std::optional<WOLController::EtherAddress> WOLController::get_ether(const QByteArray& text) {
  EtherAddress ether{};
  qsizetype at = 0;
  bool ok = true;
  for (std::size_t group = 0; group < ether.size() && ok; ++group) {
    const int high = at < text.size() ? hexValue(text.at(at)) : -1;
    if (high < 0) {
      ok = false;
      break;
    }
    ++at;
    // The second digit is optional: "a:" gives 10, and "1f" gives 1 * 16 + 15 = 31.
    int value = high;
    if (at < text.size()) {
      const int low = hexValue(text.at(at));
      if (low >= 0) {
        value = value * 16 + low;
        ++at;
      }
    }
    if (at < text.size() && text.at(at) == ':') {
      ++at;
    }
    ether[group] = std::uint8_t(value);
  }
  if (!ok || at != kEtherTextLength) {
    qCWarning(lcEngine, "\"%s\" is not a valid ether address!", text.constData());
    return std::nullopt;
  }
  return ether;
}

QByteArray WOLController::magicPacket(const EtherAddress& ether) {
  // The finished packet has 6 + 16 * 6 = 102 bytes, which the reserve covers in one allocation.
  QByteArray packet(6, char(0xFF));
  packet.reserve(kMagicPacketBytes);
  for (int i = 0; i < 16; ++i) {
    packet.append(reinterpret_cast<const char*>(ether.data()), qsizetype(ether.size()));
  }
  return packet;
}

// The text is checked before a socket exists, so the early returns have nothing to close; every
// later return closes the descriptor first.
int WOLController::send_wol(const char* text, quint16 port, std::uint32_t addressNetworkOrder) {
  if (text == nullptr) {
    return -1;
  }
  const std::optional<EtherAddress> ether = get_ether(QByteArray(text));
  if (!ether) {
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    reportSystemError("socket");
    return -1;
  }
  const QByteArray packet = magicPacket(*ether);
  const int on = 1;
  // Without SO_BROADCAST the kernel refuses to send to a broadcast address.
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
    reportSystemError("setsockopt");
    ::close(fd);
    return -1;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // Only the port is converted here; the address already arrives in network byte order.
  target.sin_port = htons(port);
  target.sin_addr.s_addr = addressNetworkOrder;
  if (::sendto(fd, packet.constData(), size_t(packet.size()), 0,
               reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
    reportSystemError("sendto");
    ::close(fd);
    return -1;
  }
  ::close(fd);
  return 0;
}

void WOLController::performWOL(const QString& macAddress, const QString& broadcast, quint16 port) {
  in_addr address{};
  // An address that does not convert is INADDR_NONE, as the dotted-quad
  // conversion gives; sendto then fails and says so.
  if (::inet_pton(AF_INET, broadcast.toLatin1().constData(), &address) != 1) {
    address.s_addr = INADDR_NONE;
  }
  if (send_wol(macAddress.toUtf8().constData(), port, address.s_addr) < 0) {
    qCWarning(lcEngine, "Error sending packet.");
  }
}

void WOLController::appendBroadcastAddresses(QStringList& broadcastArray,
                                             const QList<BroadcastInterface>& interfaces) {
  for (const BroadcastInterface& interface : interfaces) {
    if (!interface.up || interface.loopback || interface.broadcast.isEmpty()) {
      continue;
    }
    // Two interfaces on the same subnet, such as cable and wireless, share a broadcast address,
    // and one packet there is enough.
    if (!broadcastArray.contains(interface.broadcast)) {
      broadcastArray.append(interface.broadcast);
    }
  }
}

QList<WOLController::BroadcastInterface> WOLController::broadcastInterfaces() {
  QList<BroadcastInterface> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    reportSystemError("getifaddrs");
    return result;
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is tested before its
    // family is read. The broadcast field shares storage with the point-to-point peer address and
    // means a broadcast address only when IFF_BROADCAST is set.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr ||
        entry->ifa_broadaddr->sa_family != AF_INET) {
      continue;
    }
    const auto* broadcast = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &broadcast->sin_addr, text, sizeof text) == nullptr) {
      continue;
    }
    BroadcastInterface interface;
    interface.name = QString::fromLocal8Bit(entry->ifa_name);
    interface.broadcast = QString::fromLatin1(text);
    interface.up = (entry->ifa_flags & IFF_UP) != 0;
    interface.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    result.append(interface);
  }
  ::freeifaddrs(list);
  return result;
}

void WOLController::getBroadcastIP(QStringList& broadcastArray) {
  appendBroadcastAddresses(broadcastArray, broadcastInterfaces());
}

void WOLController::changeWOLSetting(const Settings& settings, QStringList& broadcastArray) {
  // Switching the setting off leaves addresses gathered earlier in the list.
  if (settings.value(settingkeys::WOL)) {
    getBroadcastIP(broadcastArray);
  }
}

void WOLController::WOLToMAC(const QString& macAddress, const QStringList& broadcastArray,
                             quint16 port) {
  if (macAddress == QLatin1String(kUnknown)) {
    return;
  }
  qCInfo(lcEngine).noquote() << QStringLiteral("WOLToMAC: %1").arg(macAddress);
  const QStringList addresses = broadcastArray;
  for (const QString& address : addresses) {
    WOLController controller;
    controller.performWOL(macAddress, address, port);
  }
}

}  // namespace flicklet
