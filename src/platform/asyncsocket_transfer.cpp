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
#include <system_error>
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
// Most pieces queued to the writer's thread at once.
constexpr std::size_t kPiecesQueued = 4;
// Least bytes taken ahead as one piece (unless the file wants fewer): the
// socket reports readable only once that much is queued (SO_RCVLOWAT), so a
// fast sender's bytes go to the writer in few large pieces, not many small.
constexpr std::uint64_t kPieceMin = 256 * 1024;
// How long the socket waits for that much before it takes what there is: a
// slow sender's bytes are not left in the kernel unreported.
constexpr int kPieceWaitMs = 10;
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
  bool wanted =
      m_state == State::Connected && !m_eof && !m_closeAfterWriting && available() < readLimit();
  if (wanted && !m_pieces.empty()) {
    // While pieces are written only their read takes more ahead, up to
    // kPiecesQueued of them.
    const ReadRequest* head = m_reads.empty() ? nullptr : &m_reads.front();
    const Piece& front = m_pieces.front();
    wanted = m_pieces.size() < kPiecesQueued && head != nullptr && head->piece == front.id &&
             !front.written && head->fileMax > queuedBytes();
  }
  int lowat = 1;
  if (wanted && !m_pieces.empty() && !m_lowatWaited) {
    lowat = int(std::min<std::uint64_t>(kPieceMin, m_reads.front().fileMax - queuedBytes()));
  }
  setLowWater(lowat);
  setReadEnabled(wanted);
}

void AsyncSocket::Impl::setLowWater(int bytes) {
  bytes = std::max(bytes, 1);
  if (bytes != m_lowat && m_fd.valid()) {
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
    m_lowat = bytes;
  }
  if (m_lowat == 1) {
    m_lowatTimer->stop();
  } else if (!m_lowatTimer->isActive()) {
    m_lowatTimer->start(kPieceWaitMs);
  }
}

void AsyncSocket::Impl::lowWaterWaited() {
  // Whatever is queued is taken now; the next piece asks for a full one again.
  m_lowatWaited = true;
  setLowWater(1);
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
    if (!head.intoFile && pieceAwaitsItsRead()) {
      m_inProcessReads = false;
      closeWithError(makeError(SocketErrorKind::Io, EIO,
                               QStringLiteral("bytes taken for a file were not read into it")));
      return;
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
  while (!m_pieces.empty()) {
    Piece& front = m_pieces.front();
    if (front.id != read.piece) {
      if (front.taken) {
        // The piece of a read that was dropped: the next write waits for it.
        if (!front.written) {
          return Read::Incomplete;
        }
        popPiece();
        continue;
      }
      // Taken ahead for this read: it must want them, where they went.
      if (front.count > read.fileMax || !read.file.valid() ||
          ::lseek(read.file.get(), 0, SEEK_CUR) != front.offset) {
        error = makeError(SocketErrorKind::Io, EIO,
                          QStringLiteral("a read into a file does not follow the bytes taken "
                                         "ahead for it"));
        return Read::Closed;
      }
      front.taken = true;
      read.piece = front.id;
    }
    if (!front.written) {
      return readAhead(read, error) ? Read::Incomplete : Read::Closed;
    }
    moved = front.count;
    fileError = front.error;
    // The file's offset moves on past the piece, as a write(2) would move it.
    ::lseek(read.file.get(), front.offset + std::int64_t(front.count), SEEK_SET);
    popPiece();
    return Read::Done;
  }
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
  std::shared_ptr<Pipe> pipe = takePipe();
  if (pipe == nullptr) {
    m_spliceUnavailable = true;
    return Read::Incomplete;
  }
  const ssize_t n = ::splice(m_fd.get(), nullptr, pipe->write.get(), nullptr, std::size_t(limit),
                             SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (n <= 0) {
    keepPipe(std::move(pipe));
  }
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
  queuePiece(read, std::move(pipe), std::uint64_t(n), true);
  return tryIntoFile(read, moved, fileError, error);
}

void AsyncSocket::Impl::queuePiece(ReadRequest& read, std::shared_ptr<Pipe> pipe,
                                   std::uint64_t count, bool taken) {
  // The first piece goes where the file's offset is; each next one after it.
  const std::int64_t offset = m_pieces.empty()
                                  ? std::int64_t(::lseek(read.file.get(), 0, SEEK_CUR))
                                  : m_pieces.back().offset + std::int64_t(m_pieces.back().count);
  m_pieces.push_back(Piece{++m_pieceIds, taken, false, 0, offset, count, pipe});
  Piece& piece = m_pieces.back();
  if (taken) {
    read.piece = piece.id;
  }
  UniqueFd file(::fcntl(read.file.get(), F_DUPFD_CLOEXEC, 0));
  if (file.valid() && !m_fileWriter) {
    try {
      m_fileWriter = std::make_unique<asyncsocket::PipeFileWriter>();
    } catch (const std::system_error&) {
    }
  }
  if (!file.valid() || !m_fileWriter || offset < 0) {
    // No descriptor, thread or offset to be had: written here and now.
    piece.written = true;
    std::int64_t at = offset;
    piece.error = !file.valid() ? EBADF
                  : offset < 0  ? ESPIPE
                               : asyncsocket::movePipeInto(pipe->read.get(), file.get(), at, count);
    return;
  }
  const quint64 id = piece.id;
  m_fileWriter->queue(std::move(pipe), std::move(file), offset, count, [this, id](int error) {
    // Queued to the socket's thread; dropped with the object if it is gone.
    QMetaObject::invokeMethod(
        q, [this, id, error] { pieceWritten(id, error); }, Qt::QueuedConnection);
  });
}

void AsyncSocket::Impl::pieceWritten(quint64 id, int error) {
  const auto it = std::find_if(m_pieces.begin(), m_pieces.end(),
                               [id](const Piece& piece) { return piece.id == id; });
  if (it == m_pieces.end()) {
    return;
  }
  it->written = true;
  it->error = error;
  if (!m_inProcessReads && it == m_pieces.begin()) {
    processReads();
  }
}

void AsyncSocket::Impl::popPiece() {
  Piece& front = m_pieces.front();
  if (front.error == 0) {
    keepPipe(std::move(front.pipe));  // empty again
  }
  // A failed piece's pipe may still hold some of its bytes: it goes.
  m_pieces.pop_front();
}

std::uint64_t AsyncSocket::Impl::queuedBytes() const {
  std::uint64_t total = 0;
  for (const Piece& piece : m_pieces) {
    total += piece.count;
  }
  return total;
}

bool AsyncSocket::Impl::piecesPending() const {
  return std::any_of(m_pieces.cbegin(), m_pieces.cend(),
                     [](const Piece& piece) { return !piece.written; });
}

bool AsyncSocket::Impl::pieceAwaitsItsRead() const {
  return std::any_of(m_pieces.cbegin(), m_pieces.cend(),
                     [](const Piece& piece) { return !piece.taken; });
}

bool AsyncSocket::Impl::readAhead(ReadRequest& read, SocketError& error) {
  if (m_pieces.empty() || m_pieces.size() >= kPiecesQueued || m_eof || !spliceReady()) {
    return true;
  }
  const std::uint64_t room = std::min<std::uint64_t>(read.fileMax - queuedBytes(), kMaxReadChunk);
  if (room == 0) {
    return true;
  }
  int queued = 0;
  if (!m_lowatWaited && ::ioctl(m_fd.get(), FIONREAD, &queued) == 0 &&
      std::uint64_t(queued) < std::min<std::uint64_t>(kPieceMin, room)) {
    return true;  // the low-water mark wakes the socket for a full piece
  }
  m_lowatWaited = false;
  std::shared_ptr<Pipe> pipe = takePipe();
  if (pipe == nullptr) {
    return true;
  }
  const ssize_t n = ::splice(m_fd.get(), nullptr, pipe->write.get(), nullptr, std::size_t(room),
                             SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (n > 0) {
    queuePiece(read, std::move(pipe), std::uint64_t(n), false);
    return std::uint64_t(n) < room || readAhead(read, error);
  }
  keepPipe(std::move(pipe));
  if (n == 0) {
    m_eof = true;
    setReadEnabled(false);
    return true;
  }
  const int code = errno;
  if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) {
    return true;
  }
  if (code == EINVAL || code == ENOSYS) {
    m_spliceUnavailable = true;
    return true;
  }
  error = makeError(SocketErrorKind::Io, code);
  return false;
}

std::shared_ptr<asyncsocket::Pipe> AsyncSocket::Impl::takePipe() {
  if (!m_sparePipes.empty()) {
    std::shared_ptr<Pipe> pipe = std::move(m_sparePipes.back());
    m_sparePipes.pop_back();
    return pipe;
  }
  return Pipe::make(int(kMaxReadChunk));
}

void AsyncSocket::Impl::keepPipe(std::shared_ptr<Pipe> pipe) {
  if (pipe != nullptr && m_sparePipes.size() < kPiecesQueued) {
    m_sparePipes.push_back(std::move(pipe));
  }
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
