#include "browsershare/linkstreampool.h"

#include <QCoreApplication>

#include <csignal>

namespace flicklet {

LinkStreamPool::LinkStreamPool(int maxThreads) : m_maxThreads(std::max(1, maxThreads)) {}

LinkStreamPool::~LinkStreamPool() {
  shutdown();
}

LinkStreamPool::Slot LinkStreamPool::acquire() {
  Worker* best = nullptr;
  for (Worker& worker : m_workers) {
    if (best == nullptr || worker.load->load() < best->load->load()) {
      best = &worker;
    }
  }
  // With no worker yet there is always room: at least one thread is allowed.
  const bool room = static_cast<int>(m_workers.size()) < m_maxThreads;
  if (best == nullptr || (best->load->load() > 0 && room)) {
    Worker worker;
    worker.thread = std::make_unique<QThread>();
    worker.thread->setObjectName(QStringLiteral("com.Orvanta.Flicklet.browserdrop.stream"));
    worker.context = new QObject;
    worker.context->moveToThread(worker.thread.get());
    worker.load = std::make_shared<std::atomic<int>>(0);
    worker.thread->start();
    // sendfile(2) raises SIGPIPE on a peer that went away; here it is blocked
    // and taken back by the connection.
    QMetaObject::invokeMethod(worker.context, [] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
    });
    m_workers.push_back(std::move(worker));
    best = &m_workers.back();
  }
  return {best->context, best->load};
}

void LinkStreamPool::shutdown() {
  for (Worker& worker : m_workers) {
    QObject* context = worker.context;
    // Earlier posted events (connections arriving) run first, then everything there goes.
    QMetaObject::invokeMethod(
        context,
        [context] {
          QCoreApplication::sendPostedEvents();
          delete context;
        },
        Qt::BlockingQueuedConnection);
    worker.thread->quit();
    worker.thread->wait();
  }
  m_workers.clear();
}

}  // namespace flicklet
