#pragma once

#include <QObject>

#include <initializer_list>
#include <memory>

namespace flicklet {

// Turns Unix signals (SIGTERM, SIGINT, ...) into a Qt signal on the main
// thread through a self-pipe, so that quitting by signal runs the same
// orderly shut-down as quitting from the menu. One watcher per process.
class UnixSignalWatcher final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UnixSignalWatcher)

 public:
  explicit UnixSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
  ~UnixSignalWatcher() override;

 signals:
  void signalReceived(int signalNumber);

 private:
  void handleReadable();

  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace flicklet
