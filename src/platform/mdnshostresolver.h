#pragma once

#include <QHostAddress>
#include <QString>
#include <QThread>

#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/mdnsservice.h"

namespace flicklet {

// Resolves ".local" host names through the mDNS daemon for AsyncSocket, so a
// peer's name answers from the daemon's cache in milliseconds and works on
// machines whose system resolver has no mDNS module. One resolver is
// installed for the process (by the composition root); without one, or
// while the daemon does not run, sockets keep the system resolver, which
// also gets a name the daemon has no usable answer for.
//
// The daemon is asked for IPv4 addresses, as peers speak IPv4 first. An
// IPv6 answer is used only when it can be connected to: a link-local one
// must carry its scope.
class MdnsHostResolver final {
  Q_DISABLE_COPY_MOVE(MdnsHostResolver)

 public:
  // How long a socket waits for the daemon's answer before HostLookup.
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  // The address, or why there is none.
  using Result = tl::expected<QHostAddress, QString>;
  using Callback = std::function<void(const Result& result)>;

  // `service` must outlive the resolver; the resolver is used only on the
  // thread that makes it (the service's thread).
  explicit MdnsHostResolver(MdnsService& service,
                            std::chrono::milliseconds timeout = kDefaultTimeout);
  // Uninstalls itself if it is the installed one.
  ~MdnsHostResolver();

  // The process-wide resolver AsyncSocket asks; nullptr removes it.
  static void install(MdnsHostResolver* resolver);
  static MdnsHostResolver* installed();

  // Whether `name` is a multicast DNS name: it ends with ".local" or
  // ".local." (any case) after at least one label of its own.
  static bool isMdnsHostName(const QString& name);

  // Whether this resolver should resolve `name` now: an mDNS name, asked
  // on the resolver's thread while the daemon answers.
  bool takes(const QString& name) const;

  // Starts a resolve. `done` runs once on the resolver's thread, never from
  // inside this call, unless the returned handle is destroyed first. There
  // is no time-out here: the caller bounds the wait with timeout().
  std::unique_ptr<MdnsLookup> lookup(const QString& name, Callback done);

  std::chrono::milliseconds timeout() const { return m_timeout; }

  // Whether a name the daemon has no usable answer for then goes to the
  // system resolver (on by default; tests turn it off so no ".local" query
  // can leave the machine).
  bool fallsBackToSystemResolver() const { return m_systemFallback; }
  void setSystemFallback(bool on) { m_systemFallback = on; }

  // The address in an answer of the daemon, or why it cannot be used.
  static Result parseAnswer(const QString& answer);

 private:
  MdnsService& m_service;
  std::chrono::milliseconds m_timeout;
  QThread* m_thread;
  bool m_systemFallback = true;
};

}  // namespace flicklet
