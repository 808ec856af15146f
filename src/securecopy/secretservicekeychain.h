#pragma once

#include "engine/discovery/destinationlist.h"
#include "securecopy/keychain.h"

namespace flicklet {

// The keychain on the Secret Service of the session bus (libsecret), with a
// schema of our own whose attributes are "service" and "account". The calls
// are synchronous; make them on the main thread.
class SecretServiceKeychain final : public Keychain, public DestinationKeychain {
 public:
  static constexpr char kSchemaName[] = "com.Orvanta.Flicklet.Password";

  SecretServiceKeychain() = default;

  tl::expected<QByteArray, int> keychainCopyPassword(const QString& service,
                                                     const QString& account) override;
  int keychainStorePassword(const QString& service, const QString& account,
                            const QByteArray& password) override;

  // DestinationKeychain: forgetting a removed destination's password, and
  // every password of ours on a settings reset.
  void removePassword(const QString& service, const QString& account) override;
  void removeAllPasswords() override;
};

}  // namespace flicklet
