#include "browsershare/linkconnection.h"

#include <QFile>
#include <QPointer>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "browsershare/linkhttp.h"

namespace flicklet {
namespace {

// One sendfile(2) asks for at most this much. Each call ends in a push of what is
// queued, so small calls cost whole extra segments and wake-ups of the reader; no
// byte of the file passes through our memory whatever the size.
constexpr qint64 kSendfileBytes = 2 * 1024 * 1024;
// Calls per writable event before the other connections of the thread get a turn.
constexpr int kSendfilesPerTurn = 4;
// After the reply, what the peer still sends is read and dropped for this long (at most
// kMaxLingerBytes), so closing never resets a connection whose reply is still in flight.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr qint64 kMaxLingerBytes = 1024 * 1024;

// While corked the kernel sends only full segments; uncorking sends the rest.
void setCork(int fd, bool on) {
  const int value = on ? 1 : 0;
  setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// sendfile(2) raises SIGPIPE on a closed peer; the link server's thread blocks the
// signal, and a pending one is taken back here.
void discardPendingSigpipe() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGPIPE);
    const timespec zero{0, 0};
    sigtimedwait(&only, nullptr, &zero);
  }
}

}  // namespace

LinkConnection::LinkConnection(int fd, const LinkConnectionHost& host, QObject* parent)
    : QObject(parent),
      m_host(host),
      m_fd(fd),
      m_readNotifier(fd, QSocketNotifier::Read, this),
      m_writeNotifier(fd, QSocketNotifier::Write, this),
      m_stallTimer(this),
      m_lingerTimer(this) {
  fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
  fcntl(m_fd, F_SETFD, FD_CLOEXEC);
  m_writeNotifier.setEnabled(false);
  connect(&m_readNotifier, &QSocketNotifier::activated, this, [this] {
    if (m_state == State::Lingering) {
      readWhileLingering();
    } else {
      handleReadable();
    }
  });
  connect(&m_writeNotifier, &QSocketNotifier::activated, this, &LinkConnection::handleWritable);

  m_stallTimer.setSingleShot(true);
  connect(&m_stallTimer, &QTimer::timeout, this, &LinkConnection::checkStall);
  m_lingerTimer.setSingleShot(true);
  connect(&m_lingerTimer, &QTimer::timeout, this, &LinkConnection::cancel);
}

LinkConnection::~LinkConnection() {
  if (m_streamLoad) {
    --*m_streamLoad;
  }
  m_readNotifier.setEnabled(false);
  m_writeNotifier.setEnabled(false);
  if (m_file >= 0) {
    ::close(m_file);
  }
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

void LinkConnection::handleReadable() {
  if (m_state != State::ReadingHead) {
    m_readNotifier.setEnabled(false);
    return;
  }
  const qsizetype before = m_gathered.size();
  m_gathered.resize(before + linkhttp::kReceiveChunkBytes);
  const ssize_t n = ::read(m_fd, m_gathered.data() + before, linkhttp::kReceiveChunkBytes);
  m_gathered.resize(before + std::max<ssize_t>(n, 0));
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    return;
  }
  const linkhttp::HeadScan scan = linkhttp::scanRequestHead(m_gathered);
  if (scan.state == linkhttp::HeadState::Complete) {
    m_readNotifier.setEnabled(false);
    QPointer<LinkConnection> self(this);
    emit headReceived();
    if (!self || m_state != State::ReadingHead) {
      return;
    }
    const QByteArray head = m_gathered.left(scan.headLength);
    m_gathered.clear();
    handleRequest(head);
    return;
  }
  if (n <= 0 || scan.state == linkhttp::HeadState::TooLarge) {
    cancel();
  }
}

void LinkConnection::handleRequest(QByteArrayView head) {
  using linkhttp::Request;
  using linkhttp::Status;
  const Request request = linkhttp::parseRequest(head);
  switch (request.kind) {
    case Request::Kind::Drop:
      cancel();
      return;
    case Request::Kind::MethodNotAllowed:
      sendReply(linkhttp::errorReply(Status::MethodNotAllowed));
      return;
    case Request::Kind::Meta: {
      const std::optional<Drop> drop = m_host.lookupDrop(request.id);
      if (!drop) {
        sendReply(linkhttp::errorReply(Status::Gone));
        return;
      }
      const QByteArray body =
          linkhttp::metaJson(drop->name, drop->type, drop->size, drop->expires.toSecsSinceEpoch());
      sendReply(
          linkhttp::replyHead(Status::Ok, QByteArrayLiteral("application/json"), body.size()) +
          body);
      return;
    }
    case Request::Kind::Blob: {
      const std::optional<Drop> drop = m_host.lookupDrop(request.id);
      if (!drop) {
        sendReply(linkhttp::errorReply(Status::Gone));
        return;
      }
      sendFileResponse(*drop);
      return;
    }
    case Request::Kind::Page: {
      if (!request.id.isEmpty() && !m_host.lookupDrop(request.id)) {
        sendReply(linkhttp::errorReply(Status::NotFound));
        return;
      }
      const QByteArray page = m_host.receivePage();
      sendReply(linkhttp::replyHead(Status::Ok, QByteArrayLiteral("text/html; charset=utf-8"),
                                    page.size()) +
                page);
      return;
    }
  }
}

void LinkConnection::sendReply(const QByteArray& bytes) {
  m_state = State::SendingHead;
  m_output = bytes;
  m_outputOffset = 0;
  noteProgress();
  m_stallTimer.start(m_host.sendStallTimeout);
  flushOutput();
}

void LinkConnection::sendFileResponse(const Drop& drop) {
  const int file =
      ::open(QFile::encodeName(drop.fileURL).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (file < 0 || fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (file >= 0) {
      ::close(file);
    }
    sendReply(linkhttp::errorReply(linkhttp::Status::Gone));
    return;
  }
  m_file = file;
  m_fileOffset = 0;
  // Never more than announced, even when the file grew since it was shared.
  m_fileLeft = std::max<qint64>(drop.size, 0);
  const QByteArray head = linkhttp::fileReplyHead(drop.name, drop.size);
  // Corked until the end: the head rides with the first bytes of the file, and
  // only full segments go out however the calls split the file.
  setCork(m_fd, true);
  m_corked = true;
  if (!m_host.acquireStreamSlot || m_fileLeft == 0) {
    sendReply(head);
    return;
  }
  m_state = State::SendingHead;
  // Moved once the notifier that brought the request has finished emitting.
  QMetaObject::invokeMethod(
      this, [this, head] { moveToStreamThread(head); }, Qt::QueuedConnection);
}

void LinkConnection::moveToStreamThread(const QByteArray& head) {
  if (m_state == State::Closed) {
    return;
  }
  const LinkStreamPool::Slot slot = m_host.acquireStreamSlot();
  m_streamLoad = slot.load;
  ++*m_streamLoad;
  QObject* context = slot.context;
  setParent(nullptr);
  moveToThread(context->thread());
  QMetaObject::invokeMethod(
      this,
      [this, context, head] {
        setParent(context);
        sendReply(head);
      },
      Qt::QueuedConnection);
}

void LinkConnection::handleWritable() {
  if (m_state == State::StreamingFile) {
    // Stays enabled while the file streams: no notifier change per turn.
    streamFileChunk();
    return;
  }
  m_writeNotifier.setEnabled(false);
  if (m_state == State::SendingHead) {
    flushOutput();
  }
}

void LinkConnection::flushOutput() {
  while (m_outputOffset < m_output.size()) {
    const ssize_t n = ::send(m_fd, m_output.constData() + m_outputOffset,
                             static_cast<size_t>(m_output.size() - m_outputOffset), MSG_NOSIGNAL);
    if (n > 0) {
      m_outputOffset += n;
      noteProgress();
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      m_writeNotifier.setEnabled(true);
      return;
    }
    cancel();
    return;
  }
  m_output.clear();
  m_outputOffset = 0;
  if (m_file >= 0) {
    m_state = State::StreamingFile;
    m_writeNotifier.setEnabled(true);
    streamFileChunk();
  } else {
    finishSending();
  }
}

// Called with the write notifier enabled; it stays so until the reply ends, and
// fires again at once when the socket still takes bytes.
void LinkConnection::streamFileChunk() {
  for (int call = 0; call < kSendfilesPerTurn; ++call) {
    if (m_fileLeft == 0) {
      finishSending();
      return;
    }
    const size_t want = static_cast<size_t>(std::min(m_fileLeft, kSendfileBytes));
    off_t offset = static_cast<off_t>(m_fileOffset);
    const ssize_t n = ::sendfile(m_fd, m_file, &offset, want);
    if (n > 0) {
      m_fileOffset += n;
      m_fileLeft -= n;
      noteProgress();
      continue;
    }
    if (n == 0) {
      // The file is shorter than it was: the reply ends early, like at its end.
      finishSending();
      return;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN) {
      return;
    }
    discardPendingSigpipe();
    cancel();
    return;
  }
  // The other connections of the thread get a turn before the next.
}

void LinkConnection::finishSending() {
  if (m_file >= 0) {
    ::close(m_file);
    m_file = -1;
  }
  m_stallTimer.stop();
  m_writeNotifier.setEnabled(false);
  if (m_corked) {
    setCork(m_fd, false);
    m_corked = false;
  }
  ::shutdown(m_fd, SHUT_WR);
  m_state = State::Lingering;
  m_lingerTimer.start(kLingerTime);
  m_readNotifier.setEnabled(true);
}

void LinkConnection::readWhileLingering() {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n > 0) {
      m_lingerBytes += n;
      if (m_lingerBytes > kMaxLingerBytes) {
        cancel();
        return;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      return;
    }
    cancel();  // the peer closed, or the connection failed
    return;
  }
}

// Only the time is noted here; the stall timer looks at it when it fires, so the
// timer is armed at most once per time-out however many sends succeed.
void LinkConnection::noteProgress() {
  m_lastProgress = std::chrono::steady_clock::now();
}

void LinkConnection::checkStall() {
  const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - m_lastProgress);
  if (quiet >= m_host.sendStallTimeout) {
    cancel();
    return;
  }
  m_stallTimer.start(m_host.sendStallTimeout - quiet);
}

void LinkConnection::cancel() {
  if (m_state == State::Closed) {
    return;
  }
  m_state = State::Closed;
  m_readNotifier.setEnabled(false);
  m_writeNotifier.setEnabled(false);
  m_stallTimer.stop();
  m_lingerTimer.stop();
  if (m_file >= 0) {
    ::close(m_file);
    m_file = -1;
  }
  ::close(m_fd);
  m_fd = -1;
  deleteLater();
}

}  // namespace flicklet
