#pragma once

#include <functional>

#include <QString>

#include <memory>

#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"
#include "platform/mdnsservice.h"

namespace flicklet {

class MdnsService;
class OwnHost;

// Announces this machine as one DNS-SD service: the comma-separated service
// name (host, user, state, version, scrambled address) fitted to 63 bytes,
// the peer port and the TXT record with the busy flag. Every getGoing
// replaces the published service by a new one.
class BonjourPublisher final {
  Q_DISABLE_COPY_MOVE(BonjourPublisher)

 public:
  static constexpr int kMaxServiceNameBytes = 63;
  static constexpr int kLongUserChars = 26;
  static constexpr int kShortUserChars = 21;
  static constexpr int kRetryMs = 60000;
  static constexpr char kServiceType[] = "_Flicklet._tcp.";
  static constexpr char kCaps[] = "bigfile,stream";

  // The state the publisher reads and the roles it asks.
  struct Context {
    const ControllerServices& services;
    PlatformState& platform;
    PeersAndDestinations& peers;
    OwnHost& ownHost;
    std::function<MdnsService*()> mdnsService;
    std::function<quint16()> portToListenOn;
  };
  explicit BonjourPublisher(Context context);
  ~BonjourPublisher();

  void getGoing(bool busy);
  void setupService();
  void redoSetupService();
  QString getBonjourServiceVariables();
  void stopService();
  void startService();
  // The own host name may have changed: a published service that carries
  // another one is published again under the current name.
  void followHostName();
  // The name the platform is about to publish; kept for the network-change test.
  void netServiceWillPublish(const QString& name);

  // The name last built (passingVariablesInServiceName).
  const QString& passingVariablesInServiceName() const { return m_passingVariablesInServiceName; }
  bool isPublished() const { return m_service != nullptr; }
  // Publishes again when the live publication names another port.
  void followListeningPort(quint16 port);
  bool retryPending() const { return m_retryTimer && m_retryTimer->isActive(); }

  // The name forms A to D for these parts; address may be empty.
  static QString serviceNameFor(const QString& host, const QString& user, const QString& address);
  // The user name of forms B to D.
  static QString shortUserName(const QString& user);
  // The TXT pairs in their published order.
  static QList<std::pair<QString, QString>> txtRecord(bool busy, const QString& host);
  static QString garbledString(const QString& address);
  static QString ungarbledString(const QString& scrambled);
  // Removes the characters that would shift the fields of a name or line.
  static QString withoutFieldSeparators(const QString& text);
  // The longest prefix of text that fits maxBytes of UTF-8, cut between characters.
  static QString truncatedToUtf8Bytes(const QString& text, int maxBytes);

 private:
  Context m_c;
  QString m_passingVariablesInServiceName;
  MdnsService::PublishRequest m_lastRequest;
  std::unique_ptr<MdnsPublication> m_service;
  TimerHandle m_retryTimer;
  bool m_warnedNoMdns = false;
};

}  // namespace flicklet
