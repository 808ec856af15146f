/*
 * Turns a keychain read into an optional, so callers see one kind of failure while the log keeps
 * the two causes apart: a missing item in words, any other status by its number.
 */
#include "securecopy/keychainlookup.h"

#include "platform/logging.h"
#include "securecopy/keychain.h"

namespace flicklet {

std::optional<QByteArray> copyStoredPassword(Keychain& keychain, const QString& host,
                                             const QString& user) {
  auto password = keychain.keychainCopyPassword(host, user);
  if (!password) {
    if (password.error() == kKeychainItemNotFound) {
      qCInfo(lcSecureCopy) << "Keychain item not found";
    } else {
      qCInfo(lcSecureCopy, "Attempting to retrieve password from keychain return error %d",
             password.error());
    }
    return std::nullopt;
  }
  return std::move(*password);
}

}  // namespace flicklet
