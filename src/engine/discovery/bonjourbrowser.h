#pragma once

#include <functional>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"
#include "platform/mdnsservice.h"

namespace flicklet {

class MdnsService;
class OwnHost;
class PeerTrust;

// Finds the other copies of the program: browses the peer service type,
// turns each found name into an entry of discoveredServices, resolves new
// peers into the peer tables (addresses, ports, versions, capabilities) and
// removes peers that vanish. A resolved peer stays watched while its service
// is up, so a republish under the same name (a new port or TXT record, which
// the browse does not report) updates the tables. A name from the network
// only ever becomes a peer row (state "0" or "1"); names that would read as
// another kind of destination are ignored.
class BonjourBrowser final {
  Q_DISABLE_COPY_MOVE(BonjourBrowser)

 public:
  static constexpr int kPeerResolveTimeoutMs = 20000;
  static constexpr int kRescanGuardMs = 2000;
  static constexpr char kPeerType[] = "_Flicklet._tcp.";
  static constexpr char kPeerTypeLower[] = "_flicklet._tcp.";
  static constexpr char kPlaceholderEntry[] = "no local destinations,no local destinations,0";
  static constexpr char kNoneFound[] = "none found";

  // The state the browser fills and the roles it asks.
  struct Context {
    const ControllerServices& services;
    PeersAndDestinations& peers;
    InterfaceState& ui;
    OwnHost& ownHost;
    PeerTrust& trust;
    std::function<MdnsService*()> mdnsService;
    std::function<void()> sortDestinations;
  };
  explicit BonjourBrowser(Context context);
  ~BonjourBrowser();

  void setupBrowser();
  void rescanRendezvous();
  void rescanDiscoveredHosts();
  void resetJustRescannedRendezvous();
  void cleanUpDuplicates();

  // The browser and resolve callbacks (also driven directly by tests).
  void didFindService(const MdnsServiceRef& service, bool moreComing);
  void didRemoveService(const MdnsServiceRef& service, bool moreComing);
  void didStopSearch();
  void didResolveAddress(const MdnsResolved& resolved);

  // The troubleshooting texts: resolved peer names one a line, and one
  // "name: address" line per resolved address ("none found" before any).
  QString discoveredFlickletHostsText() const;
  QString discoveredHostsText() const;
  int pendingResolveCount() const { return int(m_resolves.size()); }

  // A host text a peer may give: letters, digits, "-" and "." (an IPv4
  // address is one), not starting with "-", at most 253 characters.
  static bool isValidPeerHost(const QString& host);
  // Whether a published name may be listed as a peer entry.
  static bool isAcceptablePeerName(const QString& name);
  // A dotted IPv4 address that is not loopback or unspecified.
  static bool isUsablePeerAddress(const QString& address);
  // The entry for log lines: a stored password place is left out.
  static QString redactedEntry(const QString& entry);

 private:
  struct PendingResolve {
    std::unique_ptr<MdnsLookup> lookup;
    TimerHandle timeout;
  };
  // A resolved service's lookup, kept open, and what it reported last.
  struct WatchedService {
    std::unique_ptr<MdnsLookup> lookup;
    MdnsResolved last;
  };

  void startBrowsing();
  void resolvePeer(const MdnsServiceRef& service);
  void serviceResolved(const QString& name, const MdnsResolved& resolved);
  void applyDropZoneRuleAfterFind();
  void applyDropZoneRuleAfterRemoval();
  double restingAlpha() const;
  bool listEmptyOrOnlyPlaceholder() const;
  void appendPlaceholderIfEmpty();

  Context m_c;
  std::unique_ptr<MdnsBrowse> m_serviceBrowser;
  quint64 m_browserGeneration = 0;
  TimerHandle m_rescanGuardTimer;
  std::map<QString, PendingResolve> m_resolves;
  std::map<QString, WatchedService> m_watched;
  // Names resolved so far (the troubleshooting text) and their lines.
  QStringList m_resolvedNames;
  QStringList m_discoveredHostsLines;
  // The entry each listed service name stands for (it changes when the
  // resolve rewrites its host field).
  QHash<QString, QString> m_entryForName;
  QString m_serviceToAdd;
  bool m_warnedNoMdns = false;
};

}  // namespace flicklet
