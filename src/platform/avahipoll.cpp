/*
 * Lets avahi wait for sockets and deadlines on the Qt event loop by filling its table of function
 * pointers with ones that create, change and free two kinds of object. A watch holds a read and a
 * write notifier on one descriptor, a time-out one single-shot timer, and both pass their events
 * to the callback and userdata given at creation. Freeing either sets its dead flag, stops its
 * notifiers or timer and leaves the deletion to the event loop.
 */
#include "platform/avahipoll.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-common/timeval.h>

#include <algorithm>
#include <memory>

// The two structs avahi declares opaque and leaves to the poll adapter. They
// are QObjects so that freeing one from inside its own callback only
// schedules its deletion.
struct AvahiWatch final : public QObject {
  AvahiWatch(int watchFd, AvahiWatchEvent wanted, AvahiWatchCallback cb, void* data)
      : fd(watchFd), callback(cb), userdata(data) {
    read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(read.get(), &QSocketNotifier::activated, this,
                     [this] { fire(AVAHI_WATCH_IN); });
    QObject::connect(write.get(), &QSocketNotifier::activated, this,
                     [this] { fire(AVAHI_WATCH_OUT); });
    // A new QSocketNotifier starts enabled, so this turns off the directions not asked for before
    // the event loop can report them.
    update(wanted);
  }

  void update(AvahiWatchEvent wanted) {
    events = wanted;
    // Errors and hang-ups show as readability on Linux.
    read->setEnabled(!dead && (wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP)));
    write->setEnabled(!dead && (wanted & AVAHI_WATCH_OUT));
  }

  void fire(AvahiWatchEvent event) {
    if (dead) {
      return;
    }
    // Set before the call so that watchGetEvents returns the event from inside the callback;
    // zeroed afterwards unless the callback freed the watch.
    revents = event;
    callback(this, fd, event, userdata);
    if (!dead) {
      revents = AvahiWatchEvent(0);
    }
  }

  void release() {
    dead = true;
    read->setEnabled(false);
    write->setEnabled(false);
    deleteLater();
  }

  int fd;
  AvahiWatchEvent events = AvahiWatchEvent(0);
  AvahiWatchEvent revents = AvahiWatchEvent(0);
  AvahiWatchCallback callback;
  void* userdata;
  bool dead = false;
  std::unique_ptr<QSocketNotifier> read;
  std::unique_ptr<QSocketNotifier> write;
};

struct AvahiTimeout final : public QObject {
  AvahiTimeout(const struct timeval* tv, AvahiTimeoutCallback cb, void* data)
      : callback(cb), userdata(data) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, this, [this] {
      if (!dead) {
        callback(this, userdata);
      }
    });
    update(tv);
  }

  // Restarts the timer for a new absolute time. A null tv leaves it stopped until a later update
  // gives one.
  void update(const struct timeval* tv) {
    timer.stop();
    if (tv == nullptr || dead) {
      return;
    }
    // avahi_age is the time since tv in microseconds: negative in the future.
    const AvahiUsec age = avahi_age(tv);
    // Rounds up so that the timer is not set short of the deadline: 1500 microseconds ahead gives
    // (1500 + 999) / 1000 = 2 ms. A time already reached gives 0, which fires on the next pass of
    // the event loop.
    const qint64 ms = age >= 0 ? 0 : (-age + 999) / 1000;
    // The cap of one day, 86,400,000 ms, keeps the value within an int.
    timer.start(int(std::min<qint64>(ms, 24LL * 3600 * 1000)));
  }

  void release() {
    dead = true;
    timer.stop();
    deleteLater();
  }

  QTimer timer;
  AvahiTimeoutCallback callback;
  void* userdata;
  bool dead = false;
};

namespace flicklet {
namespace {

AvahiWatch* watchNew(const ::AvahiPoll* /*api*/, int fd, AvahiWatchEvent event,
                     AvahiWatchCallback callback, void* userdata) {
  return new AvahiWatch(fd, event, callback, userdata);
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
  watch->update(event);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
  return watch->revents;
}

void watchFree(AvahiWatch* watch) {
  watch->release();
}

AvahiTimeout* timeoutNew(const ::AvahiPoll* /*api*/, const struct timeval* tv,
                         AvahiTimeoutCallback callback, void* userdata) {
  return new AvahiTimeout(tv, callback, userdata);
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv) {
  timeout->update(tv);
}

void timeoutFree(AvahiTimeout* timeout) {
  timeout->release();
}

}  // namespace

AvahiPoll::AvahiPoll() {
  m_api.userdata = this;
  m_api.watch_new = &watchNew;
  m_api.watch_update = &watchUpdate;
  m_api.watch_get_events = &watchGetEvents;
  m_api.watch_free = &watchFree;
  m_api.timeout_new = &timeoutNew;
  m_api.timeout_update = &timeoutUpdate;
  m_api.timeout_free = &timeoutFree;
}

AvahiPoll::~AvahiPoll() = default;

}  // namespace flicklet
