#pragma once

#include <avahi-common/watch.h>

namespace flicklet {

// avahi's main-loop abstraction on the Qt event loop: file watches become
// QSocketNotifiers and time-outs QTimers of the thread that made the object
// (the main thread). avahi-client runs every callback from here.
class AvahiPoll final {
 public:
  AvahiPoll();
  ~AvahiPoll();
  AvahiPoll(const AvahiPoll&) = delete;
  AvahiPoll& operator=(const AvahiPoll&) = delete;

  const ::AvahiPoll* api() const { return &m_api; }

 private:
  ::AvahiPoll m_api{};
};

}  // namespace flicklet
