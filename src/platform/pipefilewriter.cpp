/*
 * Moves bytes from pipes into files on a thread of its own. queue adds a piece under the mutex and
 * wakes run, which takes the pieces in order, moves each with movePipeInto and calls its done with
 * 0 or an errno value. The mutex guards the queue and the stop flag, not the transfer.
 */
#include "platform/pipefilewriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace flicklet {

int writeAllAt(int fd, const char* from, std::size_t size, std::int64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, from, size, off_t(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A write of 0 bytes sets no errno; EIO ends the loop instead of trying forever.
      return n < 0 ? errno : EIO;
    }
    from += n;
    offset += n;
    size -= std::size_t(n);
  }
  return 0;
}

}  // namespace flicklet

namespace flicklet::asyncsocket {

std::shared_ptr<Pipe> Pipe::make(int capacity) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return nullptr;
  }
  auto pipe = std::make_shared<Pipe>();
  pipe->read.reset(ends[0]);
  pipe->write.reset(ends[1]);
  ::fcntl(pipe->write.get(), F_SETPIPE_SZ, capacity);
  return pipe;
}

// offset moves on with each part written, so after an error it shows how far the transfer got. A
// pipe that ends before count bytes gives EIO.
int movePipeInto(int pipe, int file, std::int64_t& offset, std::uint64_t count) {
  while (count > 0) {
    loff_t at = offset;
    const ssize_t n = ::splice(pipe, nullptr, file, &at, std::size_t(count), SPLICE_F_MOVE);
    if (n > 0) {
      offset += n;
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
    // Reads no more than count, as later bytes in the pipe belong to another transfer. With count
    // 100000 the first read takes at most 65536; the loop then tries splice again for the rest.
    const ssize_t got = ::read(pipe, buffer, std::min<std::uint64_t>(count, sizeof buffer));
    if (got <= 0) {
      return got < 0 ? errno : EIO;
    }
    if (const int error = writeAllAt(file, buffer, std::size_t(got), offset); error != 0) {
      return error;
    }
    offset += got;
    count -= std::uint64_t(got);
  }
  return 0;
}

// The thread starts here and uses the mutex, the condition, the queue and the stop flag at once,
// so those members must be declared before m_thread.
PipeFileWriter::PipeFileWriter() : m_thread([this] { run(); }) {}

// Waits for the piece in progress and its done; pieces still queued are dropped without a call to
// theirs. A done must not destroy the writer, since the thread would then join itself.
PipeFileWriter::~PipeFileWriter() {
  {
    const std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_one();
  m_thread.join();
}

void PipeFileWriter::queue(std::shared_ptr<Pipe> pipe, UniqueFd file, std::int64_t offset,
                           std::uint64_t count, Done done) {
  {
    const std::lock_guard lock(m_mutex);
    m_pieces.push_back(Piece{std::move(pipe), std::move(file), offset, count, std::move(done)});
  }
  m_wake.notify_one();
}

void PipeFileWriter::run() {
  for (;;) {
    Piece piece;
    {
      std::unique_lock lock(m_mutex);
      // The condition is tested before sleeping, so a piece queued while the thread was busy is
      // not missed.
      m_wake.wait(lock, [this] { return m_stop || !m_pieces.empty(); });
      if (m_stop) {
        return;
      }
      piece = std::move(m_pieces.front());
      m_pieces.pop_front();
    }
    // Runs without the lock, so queue does not wait for the disk.
    const int error =
        movePipeInto(piece.pipe->read.get(), piece.file.get(), piece.offset, piece.count);
    // The file is let go before done runs, on this thread, while the pipe is held until the piece
    // goes out of scope.
    piece.file.reset();
    piece.done(error);
  }
}

}  // namespace flicklet::asyncsocket
