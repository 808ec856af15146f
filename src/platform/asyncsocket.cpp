/*
 * Runs a non-blocking TCP socket on the Qt event loop, either as a listener or as a connection. A
 * connection attempt passes through Resolving (for names) and Connecting to Connected, where
 * announce() starts the requests queued so far. Every ending goes through teardown(), which puts
 * the object back to Idle for another use and increases m_generation, so a queued call made for an
 * earlier connection finds a mismatch and does nothing. Signal handlers may close or delete the
 * socket, so code that goes on after such a signal checks for that first.
 */
#include "platform/asyncsocket.h"

#include <QFile>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <utility>

#include "platform/asyncsocket_impl.h"
#include "platform/asyncsocket_posix.h"
#include "platform/logging.h"

namespace flicklet {

using asyncsocket::makeError;
using asyncsocket::ReadRequest;
using asyncsocket::WriteRequest;

namespace {

// Unread bytes discarded before a graceful close, so the close sends FIN
// rather than RST where it can.
constexpr qsizetype kCloseDrainLimit = 1024 * 1024;
// Bounds one turn so that a burst of connections cannot hold up the event loop; the notifier fires
// again for those still queued.
constexpr int kMaxAcceptsPerTurn = 64;
// Pause of the listener when the process is out of descriptors.
constexpr int kAcceptPauseMs = 100;

tl::unexpected<SocketError> refuse(SocketErrorKind kind, int code, const QString& message) {
  return tl::unexpected(makeError(kind, code, message));
}

// NaN and negative values mean no timeout. Zero is a real one and expires on the next pass of the
// event loop.
bool hasTimeout(double seconds) {
  return !std::isnan(seconds) && seconds >= 0;
}

int timeoutMs(double seconds) {
  // Rounded up so that a tiny timeout does not become 0: 0.0004 s gives 1 ms. Values from INT_MAX
  // ms (about 24.8 days) are capped, because converting a larger double to int is undefined.
  const double ms = std::ceil(seconds * 1000.0);
  return ms >= double(INT_MAX) ? INT_MAX : int(ms);
}

}  // namespace

SocketError asyncsocket::makeError(SocketErrorKind kind, int code, const QString& message) {
  SocketError error;
  error.kind = kind;
  error.code = code;
  // The errno text is used only when no message was given; code 0 without a message leaves it
  // empty.
  error.message = message.isEmpty() && code != 0 ? asyncsocket::errnoText(code) : message;
  return error;
}

// The notifiers and timers are children of the owner, so Qt deletes them with it. They are also
// reused for every connection the object makes, with attachFd() giving the notifiers each new
// descriptor.
AsyncSocket::Impl::Impl(AsyncSocket* owner)
    : q(owner),
      m_readNotifier(new QSocketNotifier(QSocketNotifier::Read, owner)),
      m_writeNotifier(new QSocketNotifier(QSocketNotifier::Write, owner)),
      m_readTimer(new QTimer(owner)),
      m_writeTimer(new QTimer(owner)),
      m_connectTimer(new QTimer(owner)),
      m_mdnsTimer(new QTimer(owner)),
      m_lowatTimer(new QTimer(owner)) {
  m_readNotifier->setEnabled(false);
  m_writeNotifier->setEnabled(false);
  for (QTimer* timer : {m_readTimer, m_writeTimer, m_connectTimer, m_mdnsTimer, m_lowatTimer}) {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
  }
  QObject::connect(m_readNotifier, &QSocketNotifier::activated, q, [this] { onReadable(); });
  QObject::connect(m_writeNotifier, &QSocketNotifier::activated, q, [this] { onWritable(); });
  QObject::connect(m_readTimer, &QTimer::timeout, q, [this] {
    if (piecesPending()) {
      // start() without an argument reuses the last interval, so the full timeout begins again.
      m_readTimer->start();  // the disk is slow, not the peer
      return;
    }
    closeWithError(
        makeError(SocketErrorKind::ReadTimeout, ETIMEDOUT, QStringLiteral("read timed out")));
  });
  QObject::connect(m_lowatTimer, &QTimer::timeout, q, [this] { lowWaterWaited(); });
  QObject::connect(m_writeTimer, &QTimer::timeout, q, [this] {
    closeWithError(
        makeError(SocketErrorKind::WriteTimeout, ETIMEDOUT, QStringLiteral("write timed out")));
  });
  QObject::connect(m_connectTimer, &QTimer::timeout, q, [this] {
    closeWithError(
        makeError(SocketErrorKind::ConnectFailed, ETIMEDOUT, QStringLiteral("connect timed out")));
  });
  QObject::connect(m_mdnsTimer, &QTimer::timeout, q, [this] {
    // The state stays Resolving here, because mdnsFailed() may go on with the system resolver
    // instead of ending the attempt.
    if (m_state == State::Resolving) {
      m_mdnsLookup.reset();
      mdnsFailed(QStringLiteral("no mDNS answer within %1 ms").arg(m_mdnsTimer->interval()));
    }
  });
}

// Takes ownership of fd and points both notifiers at it, switched off.
void AsyncSocket::Impl::attachFd(int fd) {
  m_fd.reset(fd);
  // setSocket also disables the notifier.
  m_readNotifier->setSocket(fd);
  m_writeNotifier->setSocket(fd);
  // The flags must follow the notifiers: a stale true would make setReadEnabled(true) see no
  // change and leave the notifier off.
  m_readEnabled = false;
  m_writeEnabled = false;
}

void AsyncSocket::Impl::setReadEnabled(bool on) {
  // Without a valid descriptor a request to enable counts as one to disable.
  on = on && m_fd.valid();
  if (on != m_readEnabled) {
    m_readEnabled = on;
    m_readNotifier->setEnabled(on);
  }
}

void AsyncSocket::Impl::setWriteEnabled(bool on) {
  on = on && m_fd.valid();
  if (on != m_writeEnabled) {
    m_writeEnabled = on;
    m_writeNotifier->setEnabled(on);
  }
}

void AsyncSocket::Impl::armTimer(QTimer* timer, double seconds) {
  if (hasTimeout(seconds)) {
    timer->start(timeoutMs(seconds));
  } else {
    // A request without a timeout must not inherit the deadline of the one before it.
    timer->stop();
  }
}

// m_lowatTimer is not among these; teardown() stops it itself.
void AsyncSocket::Impl::stopTimers() {
  m_readTimer->stop();
  m_writeTimer->stop();
  m_connectTimer->stop();
  m_mdnsTimer->stop();
}

// Callers take self and gen before they emit. The generation catches the case the state cannot
// show: a handler that closed the socket and brought up another connection on it.
bool AsyncSocket::Impl::alive(const QPointer<AsyncSocket>& self, quint64 gen) const {
  // `this` is gone when self is null (a handler deleted the socket); test
  // self before touching any member.
  if (self.isNull()) {
    return false;
  }
  return m_generation == gen && m_state == State::Connected;
}

// ---- connecting -----------------------------------------------------------

void AsyncSocket::Impl::handleLookup(const QHostInfo& info) {
  m_lookupContext = nullptr;
  if (m_state != State::Resolving) {
    return;
  }
  m_candidates.clear();
  if (info.error() == QHostInfo::NoError) {
    for (const QHostAddress& address : info.addresses()) {
      if (address.protocol() == QAbstractSocket::IPv4Protocol ||
          address.protocol() == QAbstractSocket::IPv6Protocol) {
        // The resolver's order is kept, and tryNextAddress() follows it.
        m_candidates.append(address);
      }
    }
  }
  // An answer without an error can still hold no usable address, which counts as a failed lookup.
  if (m_candidates.isEmpty()) {
    lookupFailed(info.error() == QHostInfo::NoError ? QStringLiteral("no address")
                                                    : info.errorString());
    return;
  }
  m_state = State::Connecting;
  tryNextAddress();
}

void AsyncSocket::Impl::startMdnsLookup(MdnsHostResolver& resolver, const QString& name) {
  qCDebug(lcSocket).noquote() << QStringLiteral("resolving %1 through mDNS").arg(name);
  QPointer<AsyncSocket> self(q);
  const quint64 gen = m_generation;
  m_lookupStarted.start();
  // Limits the mDNS step alone, so time may be left for the system resolver; m_connectTimer covers
  // the whole attempt.
  m_mdnsTimer->start(int(resolver.timeout().count()));
  m_mdnsLookup = resolver.lookup(name, [this, self, gen](const MdnsHostResolver::Result& result) {
    // Handled on a turn of our own, outside the resolver's callback, so
    // a handler that closes or deletes the socket never destroys the
    // lookup from inside it.
    if (self.isNull()) {
      return;
    }
    QMetaObject::invokeMethod(
        q,
        [this, gen, result] {
          // The socket may have been closed, or closed and used again, between the resolver's
          // callback and this turn.
          if (m_generation == gen && m_state == State::Resolving) {
            handleMdnsAnswer(result);
          }
        },
        Qt::QueuedConnection);
  });
}

void AsyncSocket::Impl::handleMdnsAnswer(const MdnsHostResolver::Result& result) {
  m_mdnsTimer->stop();
  m_mdnsLookup.reset();
  if (!result) {
    mdnsFailed(result.error());
    return;
  }
  qCDebug(lcSocket).noquote() << QStringLiteral("mDNS resolved %1 to %2 in %3 ms")
                                     .arg(m_lookupName, result->toString())
                                     .arg(m_lookupStarted.elapsed());
  // One answer means one candidate: if it does not connect, the attempt fails without asking the
  // system resolver.
  m_candidates = {*result};
  m_state = State::Connecting;
  tryNextAddress();
}

void AsyncSocket::Impl::mdnsFailed(const QString& why) {
  const MdnsHostResolver* resolver = MdnsHostResolver::installed();
  // With no resolver installed, or one that rules out the fallback, the attempt ends here with the
  // mDNS reason.
  if (resolver == nullptr || !resolver->fallsBackToSystemResolver()) {
    lookupFailed(why);
    return;
  }
  qCDebug(lcSocket).noquote() << QStringLiteral(
                                     "mDNS gave no address for %1 (%2); asking the system resolver")
                                     .arg(m_lookupName, why);
  startSystemLookup(m_lookupName);
}

void AsyncSocket::Impl::startSystemLookup(const QString& name) {
  // Each lookup has its own context, whose address identifies it: an answer counts only while
  // m_lookupContext still points to it. The object lives until its answer arrives, so a newer
  // lookup cannot get the same address.
  auto* context = new QObject;
  m_lookupContext = context;
  QPointer<AsyncSocket> self(q);
  QHostInfo::lookupHost(name, context, [self, impl = this, context](const QHostInfo& info) {
    context->deleteLater();
    // self is tested first because impl is destroyed together with the socket.
    if (!self.isNull() && impl->m_lookupContext == context) {
      impl->handleLookup(info);
    }
  });
}

void AsyncSocket::Impl::lookupFailed(const QString& why) {
  qCDebug(lcSocket) << "host lookup failed:" << m_lookupName << why;
  closeWithError(makeError(SocketErrorKind::HostLookup, 0,
                           QStringLiteral("cannot resolve %1: %2").arg(m_lookupName, why)));
}

// Takes candidates in order until one connect is under way and leaves the rest in m_candidates, so
// finishConnect() can call again when that one fails. With none left, the attempt ends with the
// last errno seen.
void AsyncSocket::Impl::tryNextAddress() {
  while (!m_candidates.isEmpty()) {
    const QHostAddress address = m_candidates.takeFirst();
    const auto target = asyncsocket::toSockAddr(address, m_connectPort);
    if (!target) {
      continue;
    }
    // Non-blocking, so connect returns at once, usually with EINPROGRESS; close-on-exec keeps the
    // descriptor out of programs started later.
    const int fd = ::socket(target->family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      m_lastConnectErrno = errno;
      continue;
    }
    attachFd(fd);
    // A connect that succeeds at once takes the same route as a pending one, since its socket is
    // writable straight away.
    if (::connect(fd, target->get(), target->length) == 0 || errno == EINPROGRESS) {
      // Writable once the handshake is done or has failed.
      setWriteEnabled(true);
      return;
    }
    // Saved before the descriptor is closed, as closing may change errno.
    m_lastConnectErrno = errno;
    m_fd.reset();
  }
  // No errno is on record when no candidate could be turned into a socket address.
  const int code = m_lastConnectErrno != 0 ? m_lastConnectErrno : EHOSTUNREACH;
  closeWithError(makeError(SocketErrorKind::ConnectFailed, code));
}

void AsyncSocket::Impl::finishConnect() {
  int error = 0;
  socklen_t length = sizeof(error);
  // SO_ERROR holds the result of the non-blocking connect, 0 for success. Reading it clears it, so
  // it is read once and kept.
  if (::getsockopt(m_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    error = errno;
  }
  if (error != 0) {
    m_lastConnectErrno = error;
    // Switched off while the descriptor is still open, so the notifier never watches a closed one.
    setWriteEnabled(false);
    m_fd.reset();
    tryNextAddress();
    return;
  }
  // Has to come before announce(), whose alive() checks require Connected.
  m_state = State::Connected;
  m_connectTimer->stop();
  m_candidates.clear();
  setWriteEnabled(false);
  cacheAddresses();
  announce();
}

void AsyncSocket::Impl::adoptAccepted(int acceptedFd) {
  attachFd(acceptedFd);
  m_state = State::Connected;
  cacheAddresses();
  updateReadNotifier();
  const quint64 gen = m_generation;
  // Announced on a later turn, so the listener's newSocketAccepted handler runs first and can
  // connect to the new socket's signals before connectedToHost is emitted.
  QMetaObject::invokeMethod(
      q,
      [this, gen] {
        if (m_generation == gen && m_state == State::Connected && !m_announced) {
          announce();
        }
      },
      Qt::QueuedConnection);
}

// Starts what was queued before the connection stood: reads first, then the write notifier if
// writes are waiting. Handlers run along the way may end the connection, so alive() is asked after
// each step.
void AsyncSocket::Impl::announce() {
  QPointer<AsyncSocket> self(q);
  const quint64 gen = m_generation;
  m_announced = true;
  emit q->connectedToHost(m_peer.toString(), m_peerPort);
  if (!alive(self, gen)) {
    return;
  }
  processReads();
  if (!alive(self, gen)) {
    return;
  }
  setWriteEnabled(!m_writes.empty());
}

// Kept as members so that the addresses can still be reported after the peer has gone, up to
// teardown().
void AsyncSocket::Impl::cacheAddresses() {
  m_peer = asyncsocket::peerAddressOf(m_fd.get(), &m_peerPort);
  m_local = asyncsocket::localAddressOf(m_fd.get(), &m_localPort);
}

// Reports a plain errno so that acceptOnAddress() can decide whether to try IPv4. Until release()
// hands it on, the local UniqueFd closes the descriptor on each early return.
tl::expected<void, int> AsyncSocket::Impl::listenOn(const SockAddr& address, int v6only) {
  UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return tl::unexpected(errno);
  }
  // Lets the port be bound again while old connections on it are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // With v6only 0 the socket also takes IPv4 clients, which appear as IPv4-mapped IPv6 addresses.
  // The option must be set before bind.
  if (address.family() == AF_INET6 &&
      ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only)) != 0) {
    return tl::unexpected(errno);
  }
  if (::bind(fd.get(), address.get(), address.length) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
    return tl::unexpected(errno);
  }
  attachFd(fd.release());
  return {};
}

void AsyncSocket::Impl::acceptPending() {
  QPointer<AsyncSocket> self(q);
  const quint64 gen = m_generation;
  for (int i = 0; i < kMaxAcceptsPerTurn; ++i) {
    const int fd = ::accept4(m_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int code = errno;
      // The queue is empty, which is the normal end of the loop.
      if (code == EAGAIN || code == EWOULDBLOCK) {
        return;
      }
      if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
        // The connection stays queued; retrying at once would spin.
        qCWarning(lcSocket) << "accept failed:" << asyncsocket::errnoText(code);
        setReadEnabled(false);
        QTimer::singleShot(kAcceptPauseMs, q, [this, gen] {
          if (m_generation == gen && m_state == State::Listening) {
            setReadEnabled(true);
          }
        });
        return;
      }
      // ECONNABORTED, EPROTO, network errors of the new connection: next one.
      continue;
    }
    // A child of the listener, so it is deleted with the listener unless a handler gives it
    // another parent.
    auto* socket = new AsyncSocket(q);
    socket->d->adoptAccepted(fd);
    emit q->newSocketAccepted(socket);
    // The handler may have deleted or stopped the listener, or stopped it and listened anew; the
    // loop must not go on accepting in any of these cases.
    if (!self || m_generation != gen || m_state != State::Listening) {
      return;
    }
  }
}

// ---- ending ---------------------------------------------------------------

bool AsyncSocket::Impl::acceptingRequests() const {
  // Requests are also taken while resolving or connecting and wait for announce(). Once a deferred
  // close is asked for they are refused, so that the queues can run empty.
  const bool open =
      m_state == State::Resolving || m_state == State::Connecting || m_state == State::Connected;
  return open && !m_closeAfterWriting && !m_closeAfterReadingAndWriting;
}

// Ends the connection when a deferred close has nothing left to wait for, or after the peer's end
// of stream. In the latter case it stays open while writes or pieces are pending, and also while
// received bytes remain with no read queued, so that a later read can still take them.
void AsyncSocket::Impl::closeIfDone() {
  if (m_state != State::Connected) {
    return;
  }
  if (m_closeAfterWriting && m_writes.empty()) {
    gracefulClose();
  } else if (m_closeAfterReadingAndWriting && m_writes.empty() && m_reads.empty()) {
    gracefulClose();
  } else if (m_eof && m_writes.empty() && m_pieces.empty() &&
             (!m_reads.empty() || available() == 0)) {
    // The head read cannot complete any more, or nothing is left to read.
    closeWithError(SocketError{});
  }
}

void AsyncSocket::Impl::closeWithError(const SocketError& error) {
  if (m_state == State::Idle || m_state == State::Listening || m_state == State::Closing) {
    return;
  }
  qCDebug(lcSocket) << "closing" << m_peer.toString() << "kind" << int(error.kind) << "code"
                    << error.code << error.message;
  // Set before the signal: a handler that closes the socket again finds Closing and returns at
  // once, so disconnected is not emitted twice.
  m_state = State::Closing;
  stopTimers();
  setReadEnabled(false);
  setWriteEnabled(false);
  QPointer<AsyncSocket> self(q);
  // Emitted before teardown(), so handlers can still ask for the peer's address and the progress
  // of the unfinished write.
  emit q->willDisconnect(error);
  if (!self) {
    return;
  }
  teardown();
  // Comes last because a handler may delete the socket. The state is Idle by now, so it may also
  // connect again.
  emit q->disconnected();
}

// Ends a connection whose writes are done. It emits disconnected without willDisconnect, which
// comes from closeWithError().
void AsyncSocket::Impl::gracefulClose() {
  const int fd = m_fd.get();
  ::shutdown(fd, SHUT_WR);
  // Unread bytes would turn close(2) into a reset that can destroy what the
  // peer has not read yet.
  char sink[16 * 1024];
  // Stops at the end of the stream, on an error or when nothing is waiting; MSG_DONTWAIT keeps it
  // from blocking. The limit stops a peer that keeps sending from holding the event loop: 64 full
  // reads of 16 KiB reach 1 MiB.
  for (qsizetype drained = 0; drained < kCloseDrainLimit;) {
    const ssize_t n = ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT);
    if (n <= 0) {
      break;
    }
    drained += n;
  }
  teardown();
  emit q->disconnected();
}

// Drops everything that belongs to the current use and emits nothing; callers that owe a signal
// emit it afterwards. It may run in any state, Idle included, as the destructor calls it without
// checking.
void AsyncSocket::Impl::teardown() {
  stopTimers();
  // The notifiers go off before the descriptor is closed, because the system may give the same
  // number to the next file opened.
  setReadEnabled(false);
  setWriteEnabled(false);
  m_fd.reset();
  m_reads.clear();
  m_writes.clear();
  m_pendingBytes = 0;
  m_in.clear();
  m_inStart = 0;
  // A piece being written finishes on the writer's thread, unreported.
  m_pieces.clear();
  m_sparePipes.clear();
  m_spliceTurn = 0;
  m_lowat = 1;
  m_lowatWaited = false;
  m_lowatTimer->stop();
  m_eof = false;
  m_announced = false;
  m_closeAfterWriting = false;
  m_closeAfterReadingAndWriting = false;
  m_readsScheduled = false;
  m_inProcessReads = false;
  // A pending system lookup is left to finish rather than aborted or its
  // context destroyed: Qt would leak its callback either way. The answer
  // is dropped when it arrives.
  m_lookupContext = nullptr;
  m_mdnsLookup.reset();
  m_lookupName.clear();
  m_candidates.clear();
  m_peer.clear();
  m_peerPort = 0;
  m_local.clear();
  m_localPort = 0;
  // From here on, queued calls that captured the old value do nothing, even if the socket is soon
  // connected again.
  ++m_generation;
  m_state = State::Idle;
}

// ---- AsyncSocket ----------------------------------------------------------

AsyncSocket::AsyncSocket(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {
  // A function-local static runs the registration once per process; queued signal connections need
  // the type registered to copy a SocketError.
  static const int registered = qRegisterMetaType<flicklet::SocketError>("flicklet::SocketError");
  Q_UNUSED(registered);
}

AsyncSocket::~AsyncSocket() {
  // The timers and notifiers still exist here: they are children, which ~QObject deletes later.
  // Destroying a connected socket emits no disconnected.
  d->teardown();
}

tl::expected<void, SocketError> AsyncSocket::acceptOnPort(quint16 port) {
  return acceptOnAddress(QHostAddress(QHostAddress::Any), port);
}

tl::expected<void, SocketError> AsyncSocket::acceptOnAddress(const QHostAddress& address,
                                                             quint16 port) {
  if (d->m_state != Impl::State::Idle) {
    return refuse(SocketErrorKind::Io, EISCONN, QStringLiteral("socket is already in use"));
  }
  // This stands when the address has no form the system can use, since then neither branch below
  // runs.
  tl::expected<void, int> result = tl::unexpected(EAFNOSUPPORT);
  if (address.protocol() == QAbstractSocket::AnyIPProtocol) {
    // One dual-stack socket; IPv4-only hosts get an IPv4 one.
    result = d->listenOn(*asyncsocket::toSockAddr(QHostAddress(QHostAddress::AnyIPv6), port), 0);
    // These two errors concern the port, so trying IPv4 would not help. Others, such as
    // EAFNOSUPPORT on a host without IPv6, lead to the second attempt.
    if (!result && result.error() != EADDRINUSE && result.error() != EACCES) {
      result = d->listenOn(*asyncsocket::toSockAddr(QHostAddress(QHostAddress::AnyIPv4), port), 0);
    }
  } else if (const auto target = asyncsocket::toSockAddr(address, port)) {
    // A specific address takes only its own family, so listening on the IPv6 wildcard does not
    // accept IPv4 clients.
    result = d->listenOn(*target, 1);
  }
  if (!result) {
    const int code = result.error();
    return refuse(
        SocketErrorKind::Io, code,
        QStringLiteral("cannot listen on port %1: %2").arg(port).arg(asyncsocket::errnoText(code)));
  }
  d->m_state = Impl::State::Listening;
  // Read back from the system, because port 0 lets it choose a free one.
  d->m_local = asyncsocket::localAddressOf(d->m_fd.get(), &d->m_localPort);
  d->setReadEnabled(true);
  return {};
}

// Success only means that the attempt has begun; its outcome arrives as a signal. Refusals come
// before the timer or the state is touched, so they leave the socket as it was.
tl::expected<void, SocketError> AsyncSocket::connectToHost(const QString& host, quint16 port,
                                                           double timeoutSeconds) {
  if (d->m_state != Impl::State::Idle) {
    const int code = d->m_state == Impl::State::Connected ? EISCONN : EALREADY;
    return refuse(SocketErrorKind::ConnectFailed, code, QStringLiteral("socket is already in use"));
  }
  const QString name = host.trimmed();
  if (name.isEmpty() || port == 0) {
    return refuse(SocketErrorKind::ConnectFailed, EINVAL, QStringLiteral("no host or port"));
  }
  d->m_connectPort = port;
  d->m_lastConnectErrno = 0;
  // One deadline for the whole attempt: name lookup and every address tried share it, and it is
  // not restarted in between.
  d->armTimer(d->m_connectTimer, timeoutSeconds);
  if (const auto literal = asyncsocket::parseLiteralAddress(name)) {
    d->m_state = Impl::State::Connecting;
    d->m_candidates = {*literal};
    // Started from the event loop, so every outcome arrives as a signal.
    const quint64 gen = d->m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, gen] {
          // The socket may have been closed or put to another use before this turn; a valid
          // descriptor would mean that connecting has already started.
          if (d->m_generation == gen && d->m_state == Impl::State::Connecting && !d->m_fd.valid()) {
            d->tryNextAddress();
          }
        },
        Qt::QueuedConnection);
    return {};
  }
  d->m_state = Impl::State::Resolving;
  d->m_lookupName = name;
  if (MdnsHostResolver* resolver = MdnsHostResolver::installed();
      resolver != nullptr && resolver->takes(name)) {
    d->startMdnsLookup(*resolver, name);
    return {};
  }
  d->startSystemLookup(name);
  return {};
}

void AsyncSocket::readDataToData(const QByteArray& delimiter, double timeoutSeconds, long tag,
                                 qsizetype maxLength) {
  readDataToData(delimiter, timeoutSeconds, tag, maxLength, LongerLines{});
}

void AsyncSocket::readDataToData(const QByteArray& delimiter, double timeoutSeconds, long tag,
                                 qsizetype maxLength, const LongerLines& longer) {
  // A request without a delimiter is what readData() queues, so an empty one cannot be taken here.
  // Ignored reads are only logged; no signal tells the caller.
  if (delimiter.isEmpty()) {
    qCWarning(lcSocket) << "read with an empty delimiter ignored, tag" << tag;
    return;
  }
  if (!d->acceptingRequests()) {
    qCDebug(lcSocket) << "read ignored: socket not connected, tag" << tag;
    return;
  }
  ReadRequest read;
  read.delimiter = delimiter;
  // Zero or a negative length selects the default limit.
  read.maxLength = maxLength > 0 ? maxLength : kDefaultMaxLineLength;
  // The longer limit counts only when it exceeds the normal one; otherwise the prefixes are left
  // out as well.
  if (longer.maxLength > read.maxLength) {
    read.longPrefixes = longer.prefixes;
    read.longMaxLength = longer.maxLength;
  }
  read.timeout = timeoutSeconds;
  read.tag = tag;
  d->m_reads.push_back(std::move(read));
  d->scheduleReads();
}

void AsyncSocket::readData(double timeoutSeconds, long tag) {
  if (!d->acceptingRequests()) {
    qCDebug(lcSocket) << "read ignored: socket not connected, tag" << tag;
    return;
  }
  ReadRequest read;
  read.timeout = timeoutSeconds;
  read.tag = tag;
  d->m_reads.push_back(std::move(read));
  d->scheduleReads();
}

void AsyncSocket::readDataIntoFile(int fd, std::uint64_t maxBytes, double timeoutSeconds,
                                   long tag) {
  // readData() does not say whether it took the request, so the queue's growth shows it. This
  // relies on the new request still being at the back when readData() returns.
  const std::size_t queued = d->m_reads.size();
  readData(timeoutSeconds, tag);
  if (d->m_reads.size() > queued) {
    ReadRequest& read = d->m_reads.back();
    read.intoFile = true;
    // A duplicate, so the caller may close its own descriptor at once. Both share one file offset,
    // so the caller should not move it while the read runs.
    read.file.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    read.fileMax = maxBytes;
  }
}

void AsyncSocket::writeData(const QByteArray& data, double timeoutSeconds, long tag) {
  WriteRequest write;
  write.data = data;
  write.total = std::uint64_t(data.size());
  write.timeout = timeoutSeconds;
  write.tag = tag;
  d->queueWrite(std::move(write));
}

namespace {

// Builds the part that both writeFile() overloads share. The descriptor stays unset here; only the
// overload that is given one adds it.
asyncsocket::WriteRequest fileWrite(const QString& path, std::uint64_t offset, std::uint64_t length,
                                    double timeoutSeconds, long tag) {
  asyncsocket::WriteRequest write;
  write.path = path;
  write.isFile = true;
  write.offset = offset;
  write.total = length;
  write.timeout = timeoutSeconds;
  write.tag = tag;
  return write;
}

}  // namespace

void AsyncSocket::writeFile(const QString& path, std::uint64_t offset, std::uint64_t length,
                            double timeoutSeconds, long tag) {
  d->queueWrite(fileWrite(path, offset, length, timeoutSeconds, tag));
}

void AsyncSocket::writeFile(int fd, const QString& name, std::uint64_t offset, std::uint64_t length,
                            double timeoutSeconds, long tag) {
  auto write = fileWrite(name, offset, length, timeoutSeconds, tag);
  write.openedByCaller = true;
  // Duplicated so that the write does not depend on how long the caller keeps fd open.
  write.file.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  d->queueWrite(std::move(write));
}

// Describes the head of the queue only; writes behind it are not counted. With an empty queue the
// default WriteProgress is returned.
WriteProgress AsyncSocket::progressOfCurrentWrite() const {
  WriteProgress progress;
  if (!d->m_writes.empty()) {
    const WriteRequest& head = d->m_writes.front();
    progress.tag = head.tag;
    progress.done = head.sent;
    progress.total = head.total;
    progress.active = true;
  }
  return progress;
}

std::uint64_t AsyncSocket::pendingWriteBytes() const {
  return d->m_pendingBytes;
}

// Ends at once and discards queued reads and writes, without willDisconnect. A listener stops
// without any signal. In Closing there is nothing to do, as closeWithError() is already under way
// and emits disconnected itself.
void AsyncSocket::disconnectNow() {
  switch (d->m_state) {
    case Impl::State::Idle:
    case Impl::State::Closing:
      return;
    case Impl::State::Listening:
      d->teardown();
      return;
    case Impl::State::Resolving:
    case Impl::State::Connecting:
    case Impl::State::Connected:
      d->teardown();
      emit disconnected();
      return;
  }
}

void AsyncSocket::disconnectAfterWriting() {
  switch (d->m_state) {
    case Impl::State::Idle:
    case Impl::State::Closing:
      return;
    case Impl::State::Listening:
      disconnectNow();
      return;
    case Impl::State::Resolving:
    case Impl::State::Connecting:
      // With nothing to send there is no reason to go on connecting. Otherwise the connection is
      // still made, the writes go out and closeIfDone() ends it.
      if (d->m_writes.empty()) {
        disconnectNow();
      } else {
        d->m_closeAfterWriting = true;
        d->m_reads.clear();
      }
      return;
    case Impl::State::Connected:
      d->m_closeAfterWriting = true;
      d->m_reads.clear();
      // The dropped read's timer has to stop too, or it could end the connection with a read
      // timeout before the writes are out.
      d->m_readTimer->stop();
      d->updateReadNotifier();
      if (d->m_writes.empty()) {
        d->gracefulClose();
      }
      return;
  }
}

// Unlike disconnectAfterWriting(), this keeps the queued reads and their timer running, so a
// silent peer can still end the connection by a read timeout.
void AsyncSocket::disconnectAfterReadingAndWriting() {
  switch (d->m_state) {
    case Impl::State::Idle:
    case Impl::State::Closing:
      return;
    case Impl::State::Listening:
      disconnectNow();
      return;
    case Impl::State::Resolving:
    case Impl::State::Connecting:
      if (d->m_writes.empty() && d->m_reads.empty()) {
        disconnectNow();
      } else {
        d->m_closeAfterReadingAndWriting = true;
      }
      return;
    case Impl::State::Connected:
      d->m_closeAfterReadingAndWriting = true;
      // With both queues empty nothing would trigger the close later, so it happens here;
      // otherwise closeIfDone() does it.
      if (d->m_writes.empty() && d->m_reads.empty()) {
        d->gracefulClose();
      }
      return;
  }
}

bool AsyncSocket::isConnected() const {
  return d->m_state == Impl::State::Connected;
}

bool AsyncSocket::isListening() const {
  return d->m_state == Impl::State::Listening;
}

QString AsyncSocket::connectedHost() const {
  // Still set in a willDisconnect handler, but already empty in a disconnected one, because
  // teardown() clears the peer first.
  return d->m_peer.isNull() ? QString() : d->m_peer.toString();
}

quint16 AsyncSocket::connectedPort() const {
  return d->m_peerPort;
}

QHostAddress AsyncSocket::peerAddress() const {
  return d->m_peer;
}

quint16 AsyncSocket::localPort() const {
  // Also valid for a listener, where it gives the port the system chose for port 0.
  return d->m_localPort;
}

QHostAddress AsyncSocket::localAddress() const {
  return d->m_local;
}

}  // namespace flicklet
