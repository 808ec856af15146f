// The keychain on a real Secret Service: gnome-keyring on a private session
// bus that the test run starts.
#include <gtest/gtest.h>

#include "securecopy/keychaintunneltokenstore.h"
#include "securecopy/secretservicekeychain.h"
#include "testservices.h"

namespace flicklet::test {
namespace {

// Checks stored passwords and the relay token against a live Secret Service. Values are written
// through the code under test and read back both through it and through KeyringService::lookup, a
// second, independent route. SetUp fetches the shared service and skips the test when there is
// none, so the test bodies use m_keyring without a null check. Items outlast a single test, so
// each test removes the ones it is about to use.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_keyring = KeyringService::shared();
    if (m_keyring == nullptr) {
      GTEST_SKIP() << "gnome-keyring could not be started on a private session bus";
    }
  }
  KeyringService* m_keyring = nullptr;
  SecretServiceKeychain m_keychain;
};

TEST_F(KeychainTest, StoresReadsAndReplacesByHostAndUser) {
  const QString host = QStringLiteral("keychain.test");
  // Both accounts must be empty at the start, or the not-found check below would see a password
  // from an earlier run.
  m_keyring->clear(host, QStringLiteral("alice"));
  m_keyring->clear(host, QStringLiteral("bob"));
  EXPECT_EQ(m_keychain.keychainCopyPassword(host, QStringLiteral("alice")).error(),
            kKeychainItemNotFound);

  const QByteArray longPassword = QByteArray(254, 'p') + "";
  ASSERT_EQ(m_keychain.keychainStorePassword(host, QStringLiteral("alice"), "first pässword"), 0);
  ASSERT_EQ(m_keychain.keychainStorePassword(host, QStringLiteral("bob"), longPassword), 0);
  EXPECT_EQ(m_keychain.keychainCopyPassword(host, QStringLiteral("alice")).value(),
            QByteArray("first pässword"));
  EXPECT_EQ(m_keychain.keychainCopyPassword(host, QStringLiteral("bob")).value(), longPassword);
  // What a user sees with the standard tool: service = host, account = user.
  EXPECT_EQ(m_keyring->lookup(host, QStringLiteral("alice")), QByteArray("first pässword"));

  // A corrected password replaces the old one; the same one changes nothing.
  ASSERT_EQ(m_keychain.keychainStorePassword(host, QStringLiteral("alice"), "second"), 0);
  ASSERT_EQ(m_keychain.keychainStorePassword(host, QStringLiteral("alice"), "second"), 0);
  EXPECT_EQ(m_keychain.keychainCopyPassword(host, QStringLiteral("alice")).value(),
            QByteArray("second"));
  // The account matches but the host does not, so a lookup that ignored the host would return
  // "second" here.
  EXPECT_EQ(m_keychain.keychainCopyPassword(QStringLiteral("other.host"), QStringLiteral("alice"))
                .error(),
            kKeychainItemNotFound);
}

TEST_F(KeychainTest, TheRelayTokenIsOneItemThatIsReplacedAndRemoved) {
  KeychainTunnelTokenStore tokens(m_keychain);
  const QString service = QString::fromLatin1(KeychainTunnelTokenStore::kService);
  const QString account = QString::fromLatin1(KeychainTunnelTokenStore::kAccount);
  // Removed without checking a result: the token may or may not exist yet, and the next line needs
  // it gone.
  tokens.removeToken();
  EXPECT_EQ(tokens.loadToken(), std::nullopt);
  ASSERT_TRUE(tokens.storeToken(QStringLiteral("T1")));
  // The second store uses the same service and account, so T2 has to overwrite T1 instead of
  // adding an item.
  ASSERT_TRUE(tokens.storeToken(QStringLiteral("T2")));
  EXPECT_EQ(tokens.loadToken(), QStringLiteral("T2"));
  EXPECT_EQ(m_keyring->lookup(service, account), QByteArray("T2"));
  tokens.removeToken();
  EXPECT_EQ(tokens.loadToken(), std::nullopt);
  EXPECT_TRUE(m_keyring->lookup(service, account).isEmpty());
}

}  // namespace
}  // namespace flicklet::test
