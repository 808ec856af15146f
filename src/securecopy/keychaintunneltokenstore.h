#pragma once

#include "platform/tunneltokenstore.h"

namespace flicklet {

class SecretServiceKeychain;

// The relay token as one generic password of the keychain.
class KeychainTunnelTokenStore final : public TunnelTokenStore {
 public:
  static constexpr char kService[] = "com.Orvanta.Flicklet.tunnel";
  static constexpr char kAccount[] = "relay";

  explicit KeychainTunnelTokenStore(SecretServiceKeychain& keychain) : m_keychain(keychain) {}

  std::optional<QString> loadToken() override;
  bool storeToken(const QString& token) override;
  void removeToken() override;

 private:
  SecretServiceKeychain& m_keychain;
};

}  // namespace flicklet
