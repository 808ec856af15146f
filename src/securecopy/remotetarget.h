#pragma once

#include <QByteArray>
#include <QString>

#include <tl/expected.hpp>

namespace flicklet {

enum class RemoteTargetError {
  InvalidUser,  // empty, a leading "-", or a character outside [A-Za-z0-9._-]
  InvalidHost,  // not a host name, an IPv4 address or an IPv6 address
  TooLong,      // the target would not fit in kMaxRemoteTargetBytes
};

// The buffer the scp destination must fit in, terminator included.
inline constexpr qsizetype kMaxRemoteTargetBytes = 1024;

bool isValidRemoteUser(const QString& user);

// The host as it goes on a command line: a host name or IPv4 address as
// given, an IPv6 address in brackets; an error for anything else (a leading
// "-", a "/", blanks, shell characters).
tl::expected<QString, RemoteTargetError> remoteHostArgument(const QString& host);

// "user@host:path" for scp in its SFTP mode: the path is passed as it
// stands (SFTP takes quotes literally); an empty path is the remote home.
tl::expected<QByteArray, RemoteTargetError> buildRemoteTarget(const QString& user,
                                                              const QString& host,
                                                              const QString& remotePath);

}  // namespace flicklet
