#pragma once

#include <QString>

#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"

namespace flicklet {

// Peers by hardware address: the Wake-on-LAN cache of MAC addresses and the
// devices the user chose to trust always.
class PeerTrust final {
 public:
  struct Context {
    const ControllerServices& services;
    PeersAndDestinations& peers;
    Connections& connections;
    WakeOnLanState& wol;
  };
  explicit PeerTrust(Context context) : m_c(context) {}

  // Hardware address of a host or address ("unknown" when none is known).
  // getMACAddressForIP keeps the Wake-on-LAN cache; trust decisions read the
  // neighbour table fresh every time.
  QString getMACAddressForIP(const QString& destination);
  QString currentMACAddressForIP(const QString& destination) const;
  bool isTrustedPeer(const QString& address) const;
  // The trust checkbox for the peer of the receive under way.
  void alwaysTrustThisDevice(bool checked);

 private:
  Context m_c;
};

}  // namespace flicklet
