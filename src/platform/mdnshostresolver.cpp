/*
 * Decides which host names go to the mDNS service and turns its text answers into addresses or
 * error texts. A caller gets the process-wide resolver from installed, asks takes about a name,
 * and then starts lookup, whose callback receives the result of parseAnswer. The global pointer
 * does not own the resolver.
 */
#include "platform/mdnshostresolver.h"

#include <QAbstractSocket>

#include <atomic>
#include <utility>

namespace flicklet {
namespace {

// Atomic because installed() may be called on other threads; takes then turns those callers away.
std::atomic<MdnsHostResolver*> g_installed{nullptr};

const QLatin1String kLocalSuffix(".local");

// The name without one trailing dot (the absolute form).
QString relativeName(const QString& name) {
  QString relative = name.trimmed();
  if (relative.endsWith(QLatin1Char('.'))) {
    relative.chop(1);
  }
  return relative;
}

}  // namespace

MdnsHostResolver::MdnsHostResolver(MdnsService& service, std::chrono::milliseconds timeout)
    : m_service(service), m_timeout(timeout), m_thread(QThread::currentThread()) {}

MdnsHostResolver::~MdnsHostResolver() {
  MdnsHostResolver* self = this;
  // Clears the pointer only if it is still this resolver: when A was installed and then B,
  // destroying A leaves B in place. The exchange writes to its first argument on failure, hence
  // the local copy.
  g_installed.compare_exchange_strong(self, nullptr);
}

void MdnsHostResolver::install(MdnsHostResolver* resolver) {
  g_installed.store(resolver);
}

MdnsHostResolver* MdnsHostResolver::installed() {
  return g_installed.load();
}

bool MdnsHostResolver::isMdnsHostName(const QString& name) {
  // "peer.local." becomes "peer.local", and the character at 10 - 6 - 1 = 3 is "r", so it passes.
  // ".local" is not longer than the suffix, and "a..local" has a dot at 1; both fail.
  const QString relative = relativeName(name);
  // At least one character of a label before ".local", and not an empty label.
  return relative.size() > kLocalSuffix.size() &&
         relative.endsWith(kLocalSuffix, Qt::CaseInsensitive) &&
         relative.at(relative.size() - kLocalSuffix.size() - 1) != QLatin1Char('.');
}

bool MdnsHostResolver::takes(const QString& name) const {
  // The thread is compared first, so the service is not touched from another thread.
  return QThread::currentThread() == m_thread && isMdnsHostName(name) && m_service.isAvailable();
}

std::unique_ptr<MdnsLookup> MdnsHostResolver::lookup(const QString& name, Callback done) {
  return m_service.resolveHostName(relativeName(name),
                                   [done = std::move(done)](const QString& answer) {
                                     // A copy: the callback may destroy the handle
                                     // that holds this lambda.
                                     const Callback callback = done;
                                     callback(parseAnswer(answer));
                                   });
}

MdnsHostResolver::Result MdnsHostResolver::parseAnswer(const QString& answer) {
  if (answer.isEmpty()) {
    return tl::unexpected(QStringLiteral("no mDNS answer"));
  }
  const QHostAddress address(answer);
  switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
      // Dotted quads only: the loose forms ("10.7" is 10.0.0.7) are no answer.
      if (address.toString() != answer) {
        return tl::unexpected(QStringLiteral("unusable mDNS answer"));
      }
      return address;
    case QAbstractSocket::IPv6Protocol:
      // A link-local address is valid on one link only and cannot be connected to without its
      // interface: "fe80::1" is refused, "fe80::1%eth0" is used.
      if (address.isLinkLocal() && address.scopeId().isEmpty()) {
        return tl::unexpected(QStringLiteral("link-local address %1 without scope").arg(answer));
      }
      return address;
    default:
      // Text that QHostAddress cannot parse has an unknown protocol and ends here.
      return tl::unexpected(QStringLiteral("unusable mDNS answer"));
  }
}

}  // namespace flicklet
