#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"

namespace flicklet {

// What the wake road asks of the cloud-folder destination and the status
// item, which live above the engine; the composition root fills these in.
// An empty hook does nothing.
struct NetworkChangeHooks {
  std::function<void()> addICloudDestination;
  std::function<void()> rebuildStatusItem;
};

// Sleep, wake and network changes: the wake, network-change and IPv4-state
// sources lead to withdrawing and republishing the service, refilling the
// destination list and browsing again. One-shot guards, each cleared by a
// delayed call, keep a burst of notifications from running the same work
// twice.
class NetworkChanges final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(NetworkChanges)

 public:
  static constexpr int kWakeGuardMs = 5000;
  static constexpr int kRitualsGuardMs = 3000;
  static constexpr int kNewNetworkGuardMs = 90000;
  static constexpr int kRitualsAfterWakeMs = 15000;
  static constexpr char kNetworkChangeName[] = "com.apple.system.config.network_change";
  static constexpr char kIPv4StateKey[] = "State:/Network/Global/IPv4";
  static constexpr char kPlaceholderEntry[] = "no local destinations,no local destinations,0";

  // The state a network change touches and the roles it restarts.
  struct Context {
    const ControllerServices& services;
    PeersAndDestinations& peers;
    TransferShared& transfer;
    WakeOnLanState& wol;
    InterfaceState& ui;
    std::function<void(bool)> getGoing;
    std::function<void()> stopService;
    std::function<QString()> getBonjourServiceVariables;
    std::function<void()> rescanRendezvous;
    std::function<void()> sortDestinations;
    std::function<void()> loadStoredManualDestinations;
  };
  explicit NetworkChanges(Context context);
  ~NetworkChanges() override;

  void setHooks(NetworkChangeHooks hooks) { m_hooks = std::move(hooks); }

  // The system network-change notification (any change of the network
  // configuration): the rituals run when the service name to publish changed.
  void networkChangeCallback(const QString& name);
  // The IPv4 state changed (an address or route came or went).
  void newNetworkDiscovered(const QVariantMap& userInfo);
  // The machine woke (also the manual rescan and the IPv4 road).
  void machineJustAwokeFromSleep();
  void performMorningRituals();
  // Republishes the service with the busy state of transferInProgress.
  void resetBonjourStatus();

  bool wakeGuard() const { return m_wakeGuard; }
  bool ritualsGuard() const { return m_ritualsGuard; }
  bool newNetworkGuard() const { return m_newNetworkGuard; }

 private:
  Context m_c;
  NetworkChangeHooks m_hooks;
  bool m_wakeGuard = false;
  bool m_ritualsGuard = false;
  bool m_newNetworkGuard = false;
  TimerHandle m_wakeGuardTimer;
  TimerHandle m_ritualsGuardTimer;
  TimerHandle m_newNetworkGuardTimer;
  TimerHandle m_ritualsTimer;
};

}  // namespace flicklet
