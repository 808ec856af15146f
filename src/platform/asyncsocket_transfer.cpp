// Reading and writing of AsyncSocket: the read buffer and its completions,
// the write queue with send(2) and sendfile(2).

#include <QFile>
#include <QPointer>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/asyncsocket.h"
#include "platform/asyncsocket_impl.h"
#include "platform/asyncsocket_posix.h"
#include "platform/logging.h"

namespace flicklet {

using asyncsocket::makeError;
using asyncsocket::SigpipeGuard;

namespace {

// Most bytes one sendfile(2) call is asked for.
constexpr std::uint64_t kFileChunk = 1024 * 1024;
// Most bytes handed to the kernel in one event-loop turn, so one fast
// connection cannot starve the others.
constexpr std::uint64_t kWriteBudgetPerTurn = 16 * 1024 * 1024;
// Most splices into a file in one readable turn (each at most
// kMaxReadChunk): like the write budget, a bound on what one connection
// takes of a turn.
constexpr int kSplicesPerTurn = 8;
// Smallest receive buffer offered to recv(2) when the kernel reports
// nothing queued (EOF and errors still need a call).
constexpr qsizetype kMinRecv = 4096;
// Consumed bytes kept in front of the read buffer before it is compacted.
constexpr qsizetype kCompactThreshold = 64 * 1024;

bool isFileSideError(int code) {
  return code == EIO || code == EINVAL || code == EOVERFLOW || code == ESPIPE || code == EBADF ||
         code == ENXIO;
}

}  // namespace

// ---- reading --------------------------------------------------------------

qsizetype AsyncSocket::Impl::readLimit() const {
  if (m_reads.empty()) {
    return kReadAheadLimit;
  }
  const ReadRequest& head = m_reads.front();
  return head.delimiter.isEmpty() ? kMaxReadChunk : head.maxLength;
}

void AsyncSocket::Impl::updateReadNotifier() {
  setReadEnabled(m_state == State::Connected && !m_eof && !m_closeAfterWriting &&
                 available() < readLimit());
}

void AsyncSocket::Impl::onReadable() {
  if (m_state == State::Listening) {
    acceptPending();
    return;
  }
  if (m_state != State::Connected || m_eof || m_closeAfterWriting) {
    setReadEnabled(false);
    return;
  }
  if (!m_reads.empty() && m_reads.front().intoFile && available() == 0 && spliceReady()) {
    // A few splices per readable turn, so a fast sender cannot hold the
    // loop. (processReads may end with this object gone: nothing after it.)
    m_spliceTurn = kSplicesPerTurn;
    processReads();
    return;
  }
  const qsizetype room = readLimit() - available();
  if (room <= 0) {
    setReadEnabled(false);
    return;
  }
  int queued = 0;
  if (::ioctl(m_fd.get(), FIONREAD, &queued) != 0) {
    queued = 0;
  }
  const qsizetype want = std::min({std::max<qsizetype>(queued, kMinRecv), room, kMaxReadChunk});
  ssize_t n = 0;
  if (available() == 0) {
    // Sized to what is queued, so a plain read hands this array on as it is.
    m_in = QByteArray(want, Qt::Uninitialized);
    m_inStart = 0;
    n = ::recv(m_fd.get(), m_in.data(), size_t(want), 0);
    m_in.truncate(std::max<qsizetype>(n, 0));
  } else {
    const qsizetype old = m_in.size();
    m_in.resize(old + want);
    n = ::recv(m_fd.get(), m_in.data() + old, size_t(want), 0);
    m_in.truncate(old + std::max<qsizetype>(n, 0));
  }
  if (n > 0) {
    processReads();
    return;
  }
  if (n == 0) {
    m_eof = true;
    setReadEnabled(false);
    processReads();
    return;
  }
  const int code = errno;
  if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) {
    return;
  }
  closeWithError(makeError(SocketErrorKind::Io, code));
}

void AsyncSocket::Impl::scheduleReads() {
  if (m_readsScheduled || m_inProcessReads) {
    return;
  }
  m_readsScheduled = true;
  QMetaObject::invokeMethod(
      q,
      [this] {
        m_readsScheduled = false;
        processReads();
      },
      Qt::QueuedConnection);
}

void AsyncSocket::Impl::processReads() {
  if (m_state != State::Connected || !m_announced) {
    return;
  }
  if (m_closeAfterWriting && !m_reads.empty()) {
    m_reads.clear();
    m_readTimer->stop();
  }
  QPointer<AsyncSocket> self(q);
  const quint64 gen = m_generation;
  m_inProcessReads = true;
  while (!m_reads.empty()) {
    ReadRequest& head = m_reads.front();
    if (!head.started) {
      head.started = true;
      armTimer(m_readTimer, head.timeout);
    }
    QByteArray data;
    std::uint64_t moved = 0;
    int fileError = 0;
    SocketError error;
    const Read result =
        head.intoFile ? tryIntoFile(head, moved, fileError, error) : tryComplete(head, data);
    if (result == Read::TooLong) {
      error = makeError(SocketErrorKind::ReadTooLong, 0,
                        QStringLiteral("no delimiter within %1 bytes").arg(head.maxLength));
    }
    if (result == Read::TooLong || result == Read::Closed) {
      m_inProcessReads = false;
      closeWithError(error);
      return;
    }
    if (result == Read::Incomplete) {
      break;
    }
    const long tag = head.tag;
    const bool intoFile = head.intoFile;
    m_reads.pop_front();
    m_readTimer->stop();
    if (intoFile) {
      emit q->readIntoFileCompleted(moved, fileError, tag);
    } else {
      emit q->readCompleted(data, tag);
    }
    if (!alive(self, gen)) {
      return;
    }
  }
  m_inProcessReads = false;
  closeIfDone();
  if (alive(self, gen)) {
    updateReadNotifier();
  }
}

AsyncSocket::Impl::Read AsyncSocket::Impl::tryComplete(ReadRequest& read, QByteArray& out) {
  const qsizetype avail = available();
  if (read.delimiter.isEmpty()) {
    if (avail == 0) {
      return Read::Incomplete;
    }
    out = takeBytes(std::min(avail, kMaxReadChunk));
    return Read::Done;
  }
  const qsizetype window = std::min(avail, read.maxLength);
  const qsizetype delimiterSize = read.delimiter.size();
  if (window >= delimiterSize) {
    // Resume where the last search stopped, minus a partial delimiter.
    const qsizetype from = std::max<qsizetype>(0, read.scanned - (delimiterSize - 1));
    const QByteArrayView buffered(m_in.constData() + m_inStart, window);
    const qsizetype at = buffered.indexOf(read.delimiter, from);
    if (at >= 0) {
      out = takeBytes(at + delimiterSize);
      return Read::Done;
    }
  }
  read.scanned = window;
  if (avail < read.maxLength) {
    return Read::Incomplete;
  }
  // At the ordinary maximum: a line of a longer kind may go on.
  const QByteArrayView buffered(m_in.constData() + m_inStart, avail);
  const bool longer = std::any_of(
      read.longPrefixes.cbegin(), read.longPrefixes.cend(),
      [&](const QByteArray& prefix) { return !prefix.isEmpty() && buffered.startsWith(prefix); });
  read.longPrefixes.clear();
  if (!longer) {
    return Read::TooLong;
  }
  read.maxLength = read.longMaxLength;
  return tryComplete(read, out);
}

AsyncSocket::Impl::Read AsyncSocket::Impl::tryIntoFile(ReadRequest& read, std::uint64_t& moved,
                                                       int& fileError, SocketError& error) {
  const std::uint64_t limit = std::min<std::uint64_t>(read.fileMax, kMaxReadChunk);
  if (!read.file.valid()) {
    fileError = EBADF;
    return Read::Done;
  }
  if (limit == 0) {
    return Read::Done;
  }
  if (available() > 0) {
    const qsizetype count = qsizetype(std::min<std::uint64_t>(std::uint64_t(available()), limit));
    const char* from = m_in.constData() + m_inStart;
    qsizetype done = 0;
    while (done < count) {
      const ssize_t n = ::write(read.file.get(), from + done, std::size_t(count - done));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        fileError = n < 0 ? errno : EIO;
        break;
      }
      done += n;
    }
    takeBytes(count);
    moved = std::uint64_t(count);
    return Read::Done;
  }
  if (m_eof || !spliceReady() || m_spliceTurn <= 0) {
    return Read::Incomplete;
  }
  --m_spliceTurn;
  if (!m_pipeRead.valid()) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      m_spliceUnavailable = true;
      return Read::Incomplete;
    }
    m_pipeRead.reset(ends[0]);
    m_pipeWrite.reset(ends[1]);
    ::fcntl(m_pipeWrite.get(), F_SETPIPE_SZ, int(kMaxReadChunk));
  }
  const ssize_t n = ::splice(m_fd.get(), nullptr, m_pipeWrite.get(), nullptr, std::size_t(limit),
                             SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (n == 0) {
    m_eof = true;
    setReadEnabled(false);
    return Read::Incomplete;
  }
  if (n < 0) {
    const int code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) {
      return Read::Incomplete;
    }
    if (code == EINVAL || code == ENOSYS) {
      m_spliceUnavailable = true;  // from now on the bytes come through recv
      return Read::Incomplete;
    }
    error = makeError(SocketErrorKind::Io, code);
    return Read::Closed;
  }
  moved = std::uint64_t(n);
  fileError = drainPipeInto(read.file.get(), moved);
  if (fileError != 0) {
    // What is left in the pipe belongs to nothing any more.
    m_pipeRead.reset();
    m_pipeWrite.reset();
  }
  return Read::Done;
}

int AsyncSocket::Impl::drainPipeInto(int file, std::uint64_t count) {
  while (count > 0) {
    const ssize_t n =
        ::splice(m_pipeRead.get(), nullptr, file, nullptr, std::size_t(count), SPLICE_F_MOVE);
    if (n > 0) {
      count -= std::uint64_t(n);
      continue;
    }
    const int code = n < 0 ? errno : EIO;
    if (code == EINTR) {
      continue;
    }
    if (code != EINVAL) {
      return code;
    }
    // A file that takes no splice: through a buffer.
    char buffer[65536];
    const ssize_t got =
        ::read(m_pipeRead.get(), buffer, std::min<std::uint64_t>(count, sizeof buffer));
    if (got <= 0) {
      return got < 0 ? errno : EIO;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t w = ::write(file, buffer + done, std::size_t(got - done));
      if (w < 0 && errno == EINTR) {
        continue;
      }
      if (w <= 0) {
        return w < 0 ? errno : EIO;
      }
      done += w;
    }
    count -= std::uint64_t(got);
  }
  return 0;
}

QByteArray AsyncSocket::Impl::takeBytes(qsizetype count) {
  if (m_inStart == 0 && count == m_in.size()) {
    return std::exchange(m_in, QByteArray());
  }
  QByteArray out = m_in.mid(m_inStart, count);
  m_inStart += count;
  if (m_inStart == m_in.size()) {
    m_in.clear();
    m_inStart = 0;
  } else if (m_inStart >= kCompactThreshold) {
    m_in.remove(0, m_inStart);
    m_inStart = 0;
  }
  return out;
}

// ---- writing --------------------------------------------------------------

void AsyncSocket::Impl::queueWrite(WriteRequest write) {
  if (!acceptingRequests()) {
    qCDebug(lcSocket) << "write ignored: socket not connected, tag" << write.tag;
    return;
  }
  m_pendingBytes += write.total;
  m_writes.push_back(std::move(write));
  if (m_state == State::Connected && m_announced) {
    setWriteEnabled(true);
  }
}

void AsyncSocket::Impl::onWritable() {
  if (m_state == State::Connecting) {
    finishConnect();
  } else if (m_state == State::Connected && m_announced) {
    writePass();
  } else {
    setWriteEnabled(false);
  }
}

void AsyncSocket::Impl::writePass() {
  QPointer<AsyncSocket> self(q);
  const quint64 gen = m_generation;
  std::uint64_t budget = kWriteBudgetPerTurn;
  bool progressSignalled = false;
  bool headMoved = false;
  while (!m_writes.empty()) {
    WriteRequest& head = m_writes.front();
    if (!head.started && !startWrite(head)) {
      return;
    }
    const std::uint64_t before = head.sent;
    const Push result = head.isFile ? pushFile(head, budget) : pushData(head, budget);
    if (result == Push::Closed) {
      return;
    }
    headMoved = headMoved || head.sent != before;
    if (result == Push::Blocked) {
      break;
    }
    const long tag = head.tag;
    const quint64 total = head.total;
    m_writes.pop_front();
    m_writeTimer->stop();
    headMoved = false;
    if (!progressSignalled) {
      progressSignalled = true;
      emit q->writeProgressed(tag, total, total);
      if (!alive(self, gen)) {
        return;
      }
    }
    emit q->writeCompleted(tag);
    if (!alive(self, gen)) {
      return;
    }
    if (budget == 0) {
      break;
    }
  }
  if (!progressSignalled && headMoved && !m_writes.empty()) {
    const WriteRequest& head = m_writes.front();
    emit q->writeProgressed(head.tag, head.sent, head.total);
    if (!alive(self, gen)) {
      return;
    }
  }
  if (m_writes.empty()) {
    setWriteEnabled(false);
    // A pending close (EOF, disconnectAfterWriting) may now be due; reads
    // armed meanwhile get their buffered bytes first.
    processReads();
  }
}

bool AsyncSocket::Impl::startWrite(WriteRequest& write) {
  write.started = true;
  armTimer(m_writeTimer, write.timeout);
  if (!write.isFile) {
    return true;
  }
  if (!write.openedByCaller) {
    write.file.reset(::open(QFile::encodeName(write.path).constData(), O_RDONLY | O_CLOEXEC));
  }
  if (!write.file.valid()) {
    const int code = write.openedByCaller ? EBADF : errno;
    closeWithError(makeError(
        SocketErrorKind::FileError, code,
        QStringLiteral("cannot open %1: %2").arg(write.path, asyncsocket::errnoText(code))));
    return false;
  }
  const int fd = write.file.get();
  struct stat info {};
  QString problem;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = QStringLiteral("%1 is not a regular file").arg(write.path);
  } else if (write.total > UINT64_MAX - write.offset ||
             std::uint64_t(info.st_size) < write.offset + write.total) {
    problem = QStringLiteral("%1 is shorter than the range to send").arg(write.path);
  }
  if (!problem.isEmpty()) {
    closeWithError(makeError(SocketErrorKind::FileError, 0, problem));
    return false;
  }
  ::posix_fadvise(fd, off_t(write.offset), off_t(write.total), POSIX_FADV_SEQUENTIAL);
  return true;
}

AsyncSocket::Impl::Push AsyncSocket::Impl::pushData(WriteRequest& write, std::uint64_t& budget) {
  while (write.sent < write.total && budget > 0) {
    const std::uint64_t chunk = std::min(write.total - write.sent, budget);
    const ssize_t n =
        ::send(m_fd.get(), write.data.constData() + write.sent, size_t(chunk), MSG_NOSIGNAL);
    if (n > 0) {
      write.sent += std::uint64_t(n);
      m_pendingBytes -= std::uint64_t(n);
      budget -= std::uint64_t(n);
      continue;
    }
    const int code = n < 0 ? errno : EAGAIN;
    if (code == EINTR) {
      continue;
    }
    if (code == EAGAIN || code == EWOULDBLOCK) {
      return Push::Blocked;
    }
    closeWithError(makeError(SocketErrorKind::Io, code));
    return Push::Closed;
  }
  return write.sent == write.total ? Push::Complete : Push::Blocked;
}

AsyncSocket::Impl::Push AsyncSocket::Impl::pushFile(WriteRequest& write, std::uint64_t& budget) {
  std::optional<SocketError> failure;
  {
    SigpipeGuard guard;
    while (write.sent < write.total && budget > 0) {
      off_t offset = off_t(write.offset + write.sent);
      const std::uint64_t chunk = std::min({write.total - write.sent, kFileChunk, budget});
      const ssize_t n = ::sendfile(m_fd.get(), write.file.get(), &offset, size_t(chunk));
      if (n > 0) {
        write.sent += std::uint64_t(n);
        m_pendingBytes -= std::uint64_t(n);
        budget -= std::uint64_t(n);
        continue;
      }
      if (n == 0) {
        failure = makeError(SocketErrorKind::FileError, 0,
                            QStringLiteral("%1 shrank while being sent").arg(write.path));
        break;
      }
      const int code = errno;
      if (code == EINTR) {
        continue;
      }
      if (code == EAGAIN || code == EWOULDBLOCK) {
        return Push::Blocked;
      }
      if (code == EPIPE) {
        guard.consumeRaised();
      }
      failure = isFileSideError(code)
                    ? makeError(SocketErrorKind::FileError, code,
                                QStringLiteral("cannot read %1: %2")
                                    .arg(write.path, asyncsocket::errnoText(code)))
                    : makeError(SocketErrorKind::Io, code);
      break;
    }
  }
  if (failure) {
    closeWithError(*failure);
    return Push::Closed;
  }
  return write.sent == write.total ? Push::Complete : Push::Blocked;
}

}  // namespace flicklet
