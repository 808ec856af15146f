/*
 * Checks user and host and assembles the scp destination as UTF-8. User and host names are limited
 * to a small character set and may not start with a hyphen, so they cannot be read as an option;
 * the path is appended unchecked. The user is checked first, then the host, then the total length,
 * and the first failure decides the error.
 */
#include "securecopy/remotetarget.h"

#include <QHostAddress>

namespace flicklet {
namespace {

constexpr qsizetype kMaxHostChars = 253;

bool isNameChar(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'.' || c == u'-' || c == u'_';
}

}  // namespace

bool isValidRemoteUser(const QString& user) {
  if (user.isEmpty() || user.startsWith(u'-')) {
    return false;
  }
  for (const QChar c : user) {
    if (!isNameChar(c)) {
      return false;
    }
  }
  return true;
}

tl::expected<QString, RemoteTargetError> remoteHostArgument(const QString& host) {
  // The two extra characters leave room for the brackets around an address.
  if (host.isEmpty() || host.size() > kMaxHostChars + 2) {
    return tl::make_unexpected(RemoteTargetError::InvalidHost);
  }
  QString bare = host;
  const bool bracketed = host.startsWith(u'[') && host.endsWith(u']');
  if (bracketed) {
    bare = host.mid(1, host.size() - 2);
  }
  // With a colon only an IPv6 address is accepted: "::1" and "[::1]" both come out as "[::1]". The
  // brackets keep its colons apart from the one before the path.
  if (bare.contains(u':')) {
    QHostAddress address;
    if (!address.setAddress(bare) || address.protocol() != QAbstractSocket::IPv6Protocol) {
      return tl::make_unexpected(RemoteTargetError::InvalidHost);
    }
    return QLatin1Char('[') + bare + QLatin1Char(']');
  }
  // Brackets are for IPv6 only, so "[example]" is refused.
  if (bracketed || bare.startsWith(u'-') || bare.startsWith(u'.')) {
    return tl::make_unexpected(RemoteTargetError::InvalidHost);
  }
  for (const QChar c : bare) {
    if (!isNameChar(c)) {
      return tl::make_unexpected(RemoteTargetError::InvalidHost);
    }
  }
  return bare;
}

tl::expected<QByteArray, RemoteTargetError> buildRemoteTarget(const QString& user,
                                                              const QString& host,
                                                              const QString& remotePath) {
  if (!isValidRemoteUser(user)) {
    return tl::make_unexpected(RemoteTargetError::InvalidUser);
  }
  const auto hostArgument = remoteHostArgument(host);
  if (!hostArgument) {
    return tl::make_unexpected(hostArgument.error());
  }
  QByteArray target = user.toUtf8() + '@' + hostArgument->toUtf8() + ':' + remotePath.toUtf8();
  // One byte is kept for the terminator: 1023 bytes pass, 1024 do not.
  if (target.size() >= kMaxRemoteTargetBytes) {
    return tl::make_unexpected(RemoteTargetError::TooLong);
  }
  return target;
}

}  // namespace flicklet
