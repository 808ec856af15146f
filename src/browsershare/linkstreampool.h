#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace flicklet {

// Threads that stream file replies, so parallel downloads use more than the
// link server's one thread: on loopback and fast LANs the kernel's network
// work runs on the sending thread. A new thread starts only when every
// running one is busy, up to the limit; they end with the pool.
class LinkStreamPool final {
  Q_DISABLE_COPY_MOVE(LinkStreamPool)

 public:
  struct Slot {
    QObject* context = nullptr;              // lives on the chosen thread
    std::shared_ptr<std::atomic<int>> load;  // streams running there
  };

  explicit LinkStreamPool(int maxThreads);
  ~LinkStreamPool();

  // The least busy thread (starting one when all are busy and the limit
  // allows). Called on the link server's thread only.
  Slot acquire();

  // Deletes the connections on every thread and stops the threads.
  void shutdown();

 private:
  struct Worker {
    std::unique_ptr<QThread> thread;
    QObject* context = nullptr;
    std::shared_ptr<std::atomic<int>> load;
  };

  int m_maxThreads;
  std::vector<Worker> m_workers;
};

}  // namespace flicklet
