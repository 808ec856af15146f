/*
 * Empties a descriptor on a background thread, splits the bytes into lines and keeps the newest
 * ones for other threads to read. The list of lines is shared under a mutex, while the unfinished
 * line stays local to the reading thread. The list is complete only after join, which waits for
 * end of input.
 */
#include "engine/archive/compressionthread.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/logging.h"

namespace flicklet {

CompressionThread::~CompressionThread() {
  join();
}

void CompressionThread::run(int fd) {
  // Assigning to a std::thread that is still joinable would end the program.
  join();
  m_thread = std::thread([this, fd] { drain(fd); });
}

void CompressionThread::join() {
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

QStringList CompressionThread::lastLines() const {
  QMutexLocker lock(&m_mutex);
  return m_lines;
}

void CompressionThread::drain(int fd) {
  std::array<char, 16384> buffer{};
  QByteArray pending;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    pending.append(buffer.data(), got);
    qsizetype newline = 0;
    // One read can hold several lines or part of one: "ab\ncd" yields "ab" and leaves "cd"
    // pending.
    while ((newline = pending.indexOf('\n')) >= 0) {
      const QString line = QString::fromLatin1(pending.left(newline));
      pending.remove(0, newline + 1);
      qCDebug(lcEngine).noquote() << "WeCompressedSomething" << line;
      QMutexLocker lock(&m_mutex);
      m_lines.append(line);
      while (m_lines.size() > kKeptLines) {
        m_lines.removeFirst();
      }
    }
    // A line longer than the buffer is kept only in part.
    if (pending.size() > 65536) {
      pending.clear();
    }
  }
  if (!pending.isEmpty()) {
    QMutexLocker lock(&m_mutex);
    m_lines.append(QString::fromLatin1(pending));
  }
  ::close(fd);
}

}  // namespace flicklet
