#pragma once

// Small POSIX helpers of AsyncSocket: owned descriptors, socket addresses in
// both directions and SIGPIPE suppression around sendfile(2).

#include <QHostAddress>
#include <QString>

#include <signal.h>
#include <sys/socket.h>

#include <optional>

namespace flicklet::asyncsocket {

// An owned file descriptor, closed on destruction.
class UniqueFd final {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

struct SockAddr {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The socket address of an IPv4 or IPv6 address (with its scope) and port.
std::optional<SockAddr> toSockAddr(const QHostAddress& address, quint16 port);

// The address of a sockaddr; an IPv4-mapped IPv6 address comes back as the
// plain IPv4 address, as peers and tables know it.
QHostAddress fromSockAddr(const sockaddr* address, quint16* port);

// Local or peer address of a connected or bound socket.
QHostAddress localAddressOf(int fd, quint16* port);
QHostAddress peerAddressOf(int fd, quint16* port);

// A literal address as typed by a user: "10.0.0.7", "::1", "[fe80::1%eth0]".
std::optional<QHostAddress> parseLiteralAddress(const QString& host);

QString errnoText(int code);

// Keeps SIGPIPE from killing the process while this thread writes to a
// socket with a call that has no MSG_NOSIGNAL (sendfile): the signal is
// blocked for the guard's life, and one raised by our own call is consumed.
class SigpipeGuard final {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  // Call after a write failed with EPIPE.
  void consumeRaised();

 private:
  sigset_t m_previous{};
  bool m_wasPending = false;
  bool m_consumed = false;
};

}  // namespace flicklet::asyncsocket
