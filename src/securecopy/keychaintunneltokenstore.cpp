/*
 * Keeps one token in the keychain under a fixed service and account, converting between QString
 * and UTF-8 bytes on the way.
 */
#include "securecopy/keychaintunneltokenstore.h"

#include "securecopy/secretservicekeychain.h"

namespace flicklet {

std::optional<QString> KeychainTunnelTokenStore::loadToken() {
  const auto token =
      m_keychain.keychainCopyPassword(QString::fromLatin1(kService), QString::fromLatin1(kAccount));
  // An empty stored value counts as no token, so a caller never receives an empty byte string as
  // one.
  if (!token || token->isEmpty()) {
    return std::nullopt;
  }
  return QString::fromUtf8(*token);
}

bool KeychainTunnelTokenStore::storeToken(const QString& token) {
  return m_keychain.keychainStorePassword(QString::fromLatin1(kService),
                                          QString::fromLatin1(kAccount),
                                          token.toUtf8()) == kKeychainOK;
}

void KeychainTunnelTokenStore::removeToken() {
  m_keychain.removePassword(QString::fromLatin1(kService), QString::fromLatin1(kAccount));
}

}  // namespace flicklet
