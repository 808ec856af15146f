#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QSocketNotifier;

namespace flicklet {

// Watches the kernel's IPv4 address and route tables over rtnetlink
// (RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE). Every batch of changes read at
// once is reported as one change of the IPv4 state, under the key
// "State:/Network/Global/IPv4", and as one network-change notification.
class NetlinkWatcher final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(NetlinkWatcher)

 public:
  static constexpr qsizetype kReceiveBufferBytes = 64 * 1024;
  // More messages than this in one read are not examined.
  static constexpr int kMaxMessagesPerRead = 1024;

  struct Change {
    enum class Kind { AddressAdded, AddressRemoved, RouteAdded, RouteRemoved };
    Kind kind = Kind::AddressAdded;
    int interfaceIndex = 0;
    QString address;  // the address, or the route's destination ("" for default)
  };

  // The IPv4 changes in a buffer of netlink messages; malformed or cut
  // messages end the parse.
  static QList<Change> parseMessages(const QByteArray& buffer);
  // The user info posted with a change: "changes" (count), "addresses".
  static QVariantMap userInfoFor(const QList<Change>& changes);

  explicit NetlinkWatcher(QObject* parent = nullptr);
  ~NetlinkWatcher() override;

  // Opens and binds the socket; false (logged) when that fails, and the
  // program then runs without these notifications.
  bool start();
  bool isWatching() const { return m_fd >= 0; }

 signals:
  void ipv4StateChanged(const QString& key, const QVariantMap& userInfo);
  void networkConfigurationChanged(const QString& name);

 private:
  void handleReadable();

  int m_fd = -1;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace flicklet
