/*
 * Translates between Qt addresses and the kernel's socket address structures, closes owned
 * descriptors and keeps SIGPIPE away from the calling thread for a scope. Both address lookups on
 * a descriptor share one helper and pass through fromSockAddr, so they report mapped IPv4 peers
 * the same way. Failures come back as empty values (nullopt, or a null address with port 0), not
 * as errors. The signal guard has an order: construct it, make the write, call consumeRaised after
 * EPIPE, then let it go out of scope on the same thread.
 */
#include "platform/asyncsocket_posix.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace flicklet::asyncsocket {

void UniqueFd::reset(int fd) {
  // Any negative value counts as empty, so a default or released object closes nothing here.
  if (m_fd >= 0) {
    ::close(m_fd);
  }
  m_fd = fd;
}

std::optional<SockAddr> toSockAddr(const QHostAddress& address, quint16 port) {
  SockAddr out;
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(address.toIPv4Address());
    out.length = sizeof(sockaddr_in);
    return out;
  }
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(in6->sin6_addr.s6_addr, bytes.c, sizeof(bytes.c));
    const QString scope = address.scopeId();
    if (!scope.isEmpty()) {
      bool numeric = false;
      const uint index = scope.toUInt(&numeric);
      // A scope of "2" is used as the index itself, while "eth0" is looked up; an unknown
      // interface name yields 0, meaning no scope.
      in6->sin6_scope_id = numeric ? index : if_nametoindex(scope.toLocal8Bit().constData());
    }
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

QHostAddress fromSockAddr(const sockaddr* address, quint16* port) {
  // Cleared first, so a family other than IPv4 or IPv6 leaves no stale port with the caller.
  if (port) {
    *port = 0;
  }
  if (address->sa_family != AF_INET && address->sa_family != AF_INET6) {
    return {};
  }
  QHostAddress result(address);
  if (port) {
    *port = address->sa_family == AF_INET
                ? ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port)
                : ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      quint32 v4 = 0;
      std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, sizeof(v4));
      result = QHostAddress(ntohl(v4));
    }
  }
  return result;
}

namespace {

QHostAddress addressOf(int fd, quint16* port, bool peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  auto* sa = reinterpret_cast<sockaddr*>(&storage);
  const int rc = peer ? ::getpeername(fd, sa, &length) : ::getsockname(fd, sa, &length);
  if (rc != 0) {
    if (port) {
      *port = 0;
    }
    return {};
  }
  return fromSockAddr(sa, port);
}

}  // namespace

QHostAddress localAddressOf(int fd, quint16* port) {
  return addressOf(fd, port, false);
}

QHostAddress peerAddressOf(int fd, quint16* port) {
  return addressOf(fd, port, true);
}

std::optional<QHostAddress> parseLiteralAddress(const QString& host) {
  QString text = host.trimmed();
  if (text.size() >= 2 && text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
    text = text.mid(1, text.size() - 2);
  }
  // QHostAddress also takes shortened forms such as "10.1"; only the dotted
  // quad and IPv6 texts count as literals, the rest goes to the resolver.
  if (!text.contains(QLatin1Char(':'))) {
    in_addr probe{};
    if (::inet_pton(AF_INET, text.toLatin1().constData(), &probe) != 1) {
      return std::nullopt;
    }
  }
  QHostAddress address;
  if (!address.setAddress(text)) {
    return std::nullopt;
  }
  return address;
}

QString errnoText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, possibly not in buffer.
  const char* text = ::strerror_r(code, buffer, sizeof(buffer));
  return QString::fromLocal8Bit(text);
}

SigpipeGuard::SigpipeGuard() {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // Standard signals do not queue, so a SIGPIPE pending beforehand would merge with ours;
  // remembering it lets consumeRaised leave it for its owner.
  m_wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &m_previous);
}

void SigpipeGuard::consumeRaised() {
  if (m_wasPending || m_consumed) {
    return;
  }
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  const timespec zero{0, 0};
  // The kernel raised it for this thread's write; take it off the queue.
  while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
  }
  m_consumed = true;
}

SigpipeGuard::~SigpipeGuard() {
  // A SIGPIPE still pending is delivered here if the old mask allows it, so consumeRaised must
  // come earlier.
  pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

}  // namespace flicklet::asyncsocket
