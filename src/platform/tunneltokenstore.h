#pragma once

#include <QString>

#include <optional>

namespace flicklet {

// Where the relay's tunnel token is kept: the user's keychain, never a file.
// The Secret Service one is securecopy's KeychainTunnelTokenStore; tests
// use one in memory.
class TunnelTokenStore {
 public:
  TunnelTokenStore() = default;
  virtual ~TunnelTokenStore() = default;
  TunnelTokenStore(const TunnelTokenStore&) = delete;
  TunnelTokenStore& operator=(const TunnelTokenStore&) = delete;

  // The stored token; nothing when there is none or no keychain answers.
  virtual std::optional<QString> loadToken() = 0;
  // Replaces the stored token; false when the keychain could not take it.
  virtual bool storeToken(const QString& token) = 0;
  virtual void removeToken() = 0;
};

}  // namespace flicklet
