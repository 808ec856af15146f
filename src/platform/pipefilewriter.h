#pragma once

// Moving bytes from a pipe into a file, on the calling thread or on a
// thread of its own: while that thread copies one piece into the page
// cache, the socket's thread splices the next piece out of the socket.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/asyncsocket_posix.h"

namespace flicklet {

// Writes all `size` bytes at `offset` with pwrite(2); 0, or the errno of
// the failure.
int writeAllAt(int fd, const char* from, std::size_t size, std::int64_t offset);

}  // namespace flicklet

namespace flicklet::asyncsocket {

// Both ends of a pipe, sized for one read into a file.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
  // A new non-blocking pipe, or nullptr when the system has none to give.
  static std::shared_ptr<Pipe> make(int capacity);
};

// Moves exactly `count` bytes from the pipe into `file` at `offset`, which
// it advances; the file's own offset is left as it is. 0, or the errno of
// the first failure. A file that takes no splice(2) is written through a
// small buffer. The pipe's read end may be non-blocking only when the bytes
// are already in it.
int movePipeInto(int pipe, int file, std::int64_t& offset, std::uint64_t count);

class PipeFileWriter final {
 public:
  // Runs on the writer's thread with 0 or the errno of the failure.
  using Done = std::function<void(int error)>;

  PipeFileWriter();
  // Waits for the piece being written, if any; those only queued are dropped.
  ~PipeFileWriter();
  PipeFileWriter(const PipeFileWriter&) = delete;
  PipeFileWriter& operator=(const PipeFileWriter&) = delete;

  // Writes `count` bytes, already in `pipe`, into `file` at `offset`, after
  // the pieces queued before it.
  void queue(std::shared_ptr<Pipe> pipe, UniqueFd file, std::int64_t offset, std::uint64_t count,
             Done done);

 private:
  struct Piece {
    std::shared_ptr<Pipe> pipe;
    UniqueFd file;
    std::int64_t offset = 0;
    std::uint64_t count = 0;
    Done done;
  };
  void run();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Piece> m_pieces;
  bool m_stop = false;
  std::thread m_thread;  // last: starts once the members above exist
};

}  // namespace flicklet::asyncsocket
