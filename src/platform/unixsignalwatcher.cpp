/*
 * Carries Unix signals out of the handler and into the Qt event loop over a socket pair. The
 * handler writes the signal's number as one byte to the end held in g_writeFd; the notifier sees
 * the other end become readable, and handleReadable emits signalReceived for each byte. If the
 * pair can't be made, no handler is installed and the signals keep the disposition they had.
 */
#include "platform/unixsignalwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/logging.h"

namespace flicklet {
namespace {

int g_writeFd = -1;

void handleSignal(int signalNumber) {
  // write() may change errno, and the interrupted code may be about to read its own.
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  if (g_writeFd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_writeFd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

struct UnixSignalWatcher::Impl {
  int fds[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier;
  std::vector<int> signalNumbers;
};

UnixSignalWatcher::UnixSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>()) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, d->fds) != 0) {
    qCWarning(lcPlatform, "could not create the signal pipe: %s", strerror(errno));
    return;
  }
  g_writeFd = d->fds[0];
  d->notifier = std::make_unique<QSocketNotifier>(d->fds[1], QSocketNotifier::Read);
  connect(d->notifier.get(), &QSocketNotifier::activated, this, &UnixSignalWatcher::handleReadable);
  for (const int signalNumber : signalNumbers) {
    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signalNumber, &action, nullptr) == 0) {
      d->signalNumbers.push_back(signalNumber);
    }
  }
}

UnixSignalWatcher::~UnixSignalWatcher() {
  // The handlers go first, so that new signals no longer reach handleSignal when its descriptor is
  // closed.
  for (const int signalNumber : d->signalNumbers) {
    std::signal(signalNumber, SIG_DFL);
  }
  g_writeFd = -1;
  d->notifier.reset();
  for (const int fd : d->fds) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

void UnixSignalWatcher::handleReadable() {
  unsigned char buffer[64];
  ssize_t n = 0;
  while ((n = ::read(d->fds[1], buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      emit signalReceived(buffer[i]);
    }
  }
}

}  // namespace flicklet
