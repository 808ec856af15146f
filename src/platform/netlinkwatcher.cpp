/*
 * Reads rtnetlink messages from a non-blocking socket and reports each batch of IPv4 changes with
 * two signals. start opens the socket and ties its notifier to handleReadable, which drains the
 * queue through parseMessages and sums the batch up with userInfoFor. The two parsing steps are
 * static and keep no state, so they work on a plain buffer without a socket.
 */
#include "platform/netlinkwatcher.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/logging.h"

namespace flicklet {
namespace {

QString ipv4Text(const void* data, size_t length) {
  // inet_ntop reads four bytes for AF_INET whatever the attribute's length says.
  if (length < 4) {
    return {};
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, data, text, sizeof text) == nullptr) {
    return {};
  }
  return QString::fromLatin1(text);
}

// The first attribute of the wanted types in the attribute area.
QString attributeAddress(const char* area, qsizetype length, std::initializer_list<int> types) {
  qsizetype at = 0;
  while (at + qsizetype(sizeof(rtattr)) <= length) {
    rtattr attr{};
    // Copied out because the position in a byte buffer need not be aligned for the struct.
    std::memcpy(&attr, area + at, sizeof attr);
    // rta_len counts its own header. A smaller value, such as 0, would keep the loop in place, and
    // a larger one than the area would read past its end.
    if (attr.rta_len < sizeof(rtattr) || at + attr.rta_len > length) {
      break;
    }
    // The order in the buffer decides, not the order in types: with {IFA_LOCAL, IFA_ADDRESS}, an
    // IFA_ADDRESS that comes first is taken.
    for (const int type : types) {
      if (attr.rta_type == type) {
        // For an IPv4 address rta_len is 8 and the header takes 4, which leaves the 4 address
        // bytes.
        return ipv4Text(area + at + RTA_LENGTH(0), attr.rta_len - RTA_LENGTH(0));
      }
    }
    at += RTA_ALIGN(attr.rta_len);
  }
  return {};
}

}  // namespace

QList<NetlinkWatcher::Change> NetlinkWatcher::parseMessages(const QByteArray& buffer) {
  QList<Change> changes;
  qsizetype at = 0;
  int count = 0;
  while (at + qsizetype(sizeof(nlmsghdr)) <= buffer.size() && count++ < kMaxMessagesPerRead) {
    nlmsghdr header{};
    std::memcpy(&header, buffer.constData() + at, sizeof header);
    // The length includes the header, so this check keeps payloadLength from going negative and
    // makes each round move forward.
    if (header.nlmsg_len < sizeof(nlmsghdr) || at + qsizetype(header.nlmsg_len) > buffer.size()) {
      break;
    }
    const char* payload = buffer.constData() + at + NLMSG_HDRLEN;
    const qsizetype payloadLength = qsizetype(header.nlmsg_len) - NLMSG_HDRLEN;
    if (header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR) {
      if (payloadLength >= qsizetype(sizeof(ifaddrmsg))) {
        ifaddrmsg message{};
        std::memcpy(&message, payload, sizeof message);
        if (message.ifa_family == AF_INET) {
          Change change;
          change.kind = header.nlmsg_type == RTM_NEWADDR ? Change::Kind::AddressAdded
                                                         : Change::Kind::AddressRemoved;
          change.interfaceIndex = int(message.ifa_index);
          // The attributes start after the fixed struct, rounded up to the netlink alignment.
          const qsizetype offset = NLMSG_ALIGN(sizeof(ifaddrmsg));
          change.address =
              attributeAddress(payload + offset, payloadLength - offset, {IFA_LOCAL, IFA_ADDRESS});
          changes.append(change);
        }
      }
    } else if (header.nlmsg_type == RTM_NEWROUTE || header.nlmsg_type == RTM_DELROUTE) {
      if (payloadLength >= qsizetype(sizeof(rtmsg))) {
        rtmsg message{};
        std::memcpy(&message, payload, sizeof message);
        // The kernel also keeps routes in other tables, such as the local one it fills for each
        // own address; those are not counted as changes.
        if (message.rtm_family == AF_INET && message.rtm_table == RT_TABLE_MAIN) {
          Change change;
          change.kind = header.nlmsg_type == RTM_NEWROUTE ? Change::Kind::RouteAdded
                                                          : Change::Kind::RouteRemoved;
          const qsizetype offset = NLMSG_ALIGN(sizeof(rtmsg));
          // A default route carries no RTA_DST, so its address stays empty. Route changes leave
          // interfaceIndex at 0.
          change.address = attributeAddress(payload + offset, payloadLength - offset, {RTA_DST});
          changes.append(change);
        }
      }
    } else if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
      // Nothing to report.
    }
    // The next message starts at a multiple of 4: a length of 61 moves on by 64. This may step
    // past the end of the buffer, which the loop condition then catches.
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
  return changes;
}

QVariantMap NetlinkWatcher::userInfoFor(const QList<Change>& changes) {
  QStringList addresses;
  for (const Change& change : changes) {
    // Removals and routes count in "changes" but add no address: the same address added twice and
    // one route removed give a count of 3 and a list of one.
    if ((change.kind == Change::Kind::AddressAdded) && !change.address.isEmpty() &&
        !addresses.contains(change.address)) {
      addresses.append(change.address);
    }
  }
  return {{QStringLiteral("changes"), int(changes.size())},
          {QStringLiteral("addresses"), addresses}};
}

NetlinkWatcher::NetlinkWatcher(QObject* parent) : QObject(parent) {}

NetlinkWatcher::~NetlinkWatcher() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

bool NetlinkWatcher::start() {
  if (m_fd >= 0) {
    return true;
  }
  // Without SOCK_NONBLOCK the last recv in handleReadable would block the thread once the queue is
  // empty.
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    qCWarning(lcPlatform, "netlink socket: %s", std::strerror(errno));
    return false;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
    qCWarning(lcPlatform, "netlink bind: %s", std::strerror(errno));
    ::close(fd);
    return false;
  }
  // Set only after bind has succeeded, so isWatching is true only for a bound socket and a failed
  // start can be tried again.
  m_fd = fd;
  m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { handleReadable(); });
  return true;
}

void NetlinkWatcher::handleReadable() {
  QList<Change> changes;
  QByteArray buffer(kReceiveBufferBytes, Qt::Uninitialized);
  // Everything queued now counts as one batch; the loop is bounded.
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t got = ::recv(m_fd, buffer.data(), size_t(buffer.size()), 0);
    if (got < 0) {
      // The default Change has no address, so it makes the batch non-empty and the signals go out,
      // yet it adds nothing to "addresses".
      if (errno == ENOBUFS) {
        // Messages were lost: the state changed in some way anyway.
        changes.append(Change{});
        continue;
      }
      // Normally EAGAIN: the queue is empty and the batch is complete.
      break;
    }
    if (got == 0) {
      break;
    }
    // fromRawData does not copy. That is enough here, as each Change holds its own text and the
    // buffer is overwritten only by the next read.
    changes += parseMessages(QByteArray::fromRawData(buffer.constData(), got));
  }
  if (changes.isEmpty()) {
    return;
  }
  emit ipv4StateChanged(QStringLiteral("State:/Network/Global/IPv4"), userInfoFor(changes));
  emit networkConfigurationChanged(QStringLiteral("com.apple.system.config.network_change"));
}

}  // namespace flicklet
