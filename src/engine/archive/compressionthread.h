#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <thread>

namespace flicklet {

// Drains one output pipe of an archiving tool on a thread of its own, so
// the tool never blocks on a full pipe. Each line is logged at debug level
// ("WeCompressedSomething" has no observer); the last few are kept for an
// error message.
class CompressionThread final {
 public:
  static constexpr int kKeptLines = 8;

  CompressionThread() = default;
  ~CompressionThread();
  CompressionThread(const CompressionThread&) = delete;
  CompressionThread& operator=(const CompressionThread&) = delete;

  // Starts draining fd; the thread closes it at EOF.
  void run(int fd);
  // Waits until the pipe has closed.
  void join();
  QStringList lastLines() const;

 private:
  void drain(int fd);

  std::thread m_thread;
  mutable QMutex m_mutex;
  QStringList m_lines;
};

}  // namespace flicklet
