#pragma once

#include <QByteArray>
#include <QString>

#include <tl/expected.hpp>

namespace flicklet {

// Keychain status numbers the program logs and compares.
enum KeychainStatus : int {
  kKeychainOK = 0,
  kKeychainItemNotFound = -25300,
  kKeychainDuplicateItem = -25299,
  kKeychainNoDefaultKeychain = -25307,
  kKeychainAuthFailed = -25293,
  kKeychainUnknownError = -1,
};

// Generic passwords of remote servers: service = host, account = user.
class Keychain {
 public:
  Keychain() = default;
  virtual ~Keychain() = default;
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // The stored password (UTF-8), or the status that explains why there is none.
  virtual tl::expected<QByteArray, int> keychainCopyPassword(const QString& service,
                                                             const QString& account) = 0;
  // Stores the password, replacing the one of an existing item for the same
  // service and account. Returns a KeychainStatus.
  virtual int keychainStorePassword(const QString& service, const QString& account,
                                    const QByteArray& password) = 0;
};

}  // namespace flicklet
