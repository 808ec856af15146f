#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace flicklet {

class Settings;

// Wake-on-LAN: the magic packet for a hardware address, sent by UDP
// broadcast to port 9 of every broadcast address of this machine's
// interfaces. One short-lived instance per packet, as the retries use it.
class WOLController final {
  Q_DISABLE_COPY_MOVE(WOLController)

 public:
  using EtherAddress = std::array<std::uint8_t, 6>;

  static constexpr quint16 kWakeOnLanPort = 9;
  static constexpr qsizetype kMagicPacketBytes = 102;
  // The six groups and their separators of a hardware-address text.
  static constexpr qsizetype kEtherTextLength = 17;
  static constexpr char kUnknown[] = "unknown";

  // One broadcast-capable IPv4 interface as getifaddrs lists it.
  struct BroadcastInterface {
    QString name;
    QString broadcast;  // dotted quad
    bool up = false;
    bool loopback = false;
  };

  WOLController() = default;

  // Sends one packet for the text to the broadcast address (dotted quad);
  // a failure writes "Error sending packet." to the error log.
  void performWOL(const QString& macAddress, const QString& broadcast,
                  quint16 port = kWakeOnLanPort);

  // Six bytes from "xx:xx:xx:xx:xx:xx" (one or two hex digits a group, ":"
  // optional): the groups and separators must take exactly 17 characters;
  // what follows them is ignored.
  static std::optional<EtherAddress> get_ether(const QByteArray& text);
  // 6 x 0xFF, then the address 16 times.
  static QByteArray magicPacket(const EtherAddress& ether);
  // 0 on success, -1 on failure (each failure logged once). The address is
  // IPv4 in network byte order.
  static int send_wol(const char* text, quint16 port, std::uint32_t addressNetworkOrder);

  // Broadcast addresses of the interfaces that are up, skipping loopback,
  // each once, appended to the list (which only grows).
  static void appendBroadcastAddresses(QStringList& broadcastArray,
                                       const QList<BroadcastInterface>& interfaces);
  static QList<BroadcastInterface> broadcastInterfaces();
  static void getBroadcastIP(QStringList& broadcastArray);
  // The WOL setting's action: when it is on, the broadcast addresses are
  // gathered.
  static void changeWOLSetting(const Settings& settings, QStringList& broadcastArray);

  // One packet per broadcast address of a copy of the list, in order; nothing
  // for "unknown".
  static void WOLToMAC(const QString& macAddress, const QStringList& broadcastArray,
                       quint16 port = kWakeOnLanPort);
};

}  // namespace flicklet
