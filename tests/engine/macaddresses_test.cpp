/*
 * Checks how hardware addresses are read from the system's neighbour table. parseArpTable works on
 * bytes alone; lookUp reads the table file afresh; getMACAddressForIP adds a name table and a
 * cache, both passed in by the caller. Addresses without a usable entry come back as the word
 * "unknown" rather than as an error. The fixture points the table path, which is static, to a
 * temporary file that the tests rewrite.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "engine/discovery/macaddresses.h"

namespace flicklet {
namespace {

// Flag bit 0x2 marks a complete entry, so 0x6 counts and 0x0 does not. Other rows are unusual in
// one way each: a zero address, single-digit groups, five groups, a row that stops early.
const QByteArray kTable =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "192.168.1.1      0x1         0x2         AA:BB:cc:0d:0e:0f     *        eth0\n"
    "192.168.1.7      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
    "192.168.1.8      0x1         0x2         00:00:00:00:00:00     *        eth0\n"
    "192.168.1.9      0x1         0x2         a:b:c:d:e:f           *        wlan0\n"
    "192.168.1.10     0x1         0x6         11:22:33:44:55:66     *        eth0\n"
    "192.168.1.11     0x1         0x2         11:22:33:44:55        *        eth0\n"
    "192.168.1.12     0x1\n";

TEST(MacAddressesTest, ReadsOnlyCompleteEntriesOfTheNeighbourTable) {
  const struct {
    const char* address;
    const char* expected;
  } cases[] = {
      {"192.168.1.1", "aa:bb:cc:0d:0e:0f"},  // lower case, two digits a group
      {" 192.168.1.1 ", "aa:bb:cc:0d:0e:0f"},
      {"192.168.1.7", "unknown"},  // incomplete
      {"192.168.1.8", "unknown"},  // all zero
      {"192.168.1.9", "0a:0b:0c:0d:0e:0f"},
      {"192.168.1.10", "11:22:33:44:55:66"},  // complete with other flags set
      {"192.168.1.11", "unknown"},            // five groups
      {"192.168.1.12", "unknown"},            // cut row
      {"192.168.1.2", "unknown"},             // absent
      {"192.168.1.100", "unknown"},           // no prefix matching
      {"fe80::1", "unknown"},
      {"printer.local", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacAddresses::parseArpTable(kTable, QString::fromLatin1(c.address)),
              QLatin1String(c.expected))
        << c.address;
  }
  EXPECT_EQ(MacAddresses::parseArpTable(QByteArray(), QStringLiteral("192.168.1.1")),
            QLatin1String("unknown"));
}

class MacAddressCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    writeTable(kTable);
    MacAddresses::setArpTablePathForTesting(dir.filePath(QStringLiteral("arp")));
  }
  // The path outlives the fixture, so it has to be reset or later tests would look for a table in
  // a deleted directory.
  void TearDown() override { MacAddresses::setArpTablePathForTesting(QString()); }
  void writeTable(const QByteArray& table) {
    QFile file(dir.filePath(QStringLiteral("arp")));
    // Truncating replaces the previous table whole. The file is flushed and closed when it goes
    // out of scope, before the next look-up.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(table);
  }

  QTemporaryDir dir;
  PeerTables tables;
  QVariantMap cache;
};

TEST_F(MacAddressCacheTest, NamesGoThroughTheirAddressAndAnswersAreCachedUnderTheName) {
  // The neighbour table holds addresses only, so this entry is what leads from the name to
  // 192.168.1.1.
  tables.hostsDictionary.insert(QStringLiteral("bea.local"),
                                PeerHostInfo{QStringLiteral("192.168.1.1"), {}, {}});
  EXPECT_EQ(MacAddresses::getMACAddressForIP(QStringLiteral("bea.local"), tables, cache, {}),
            QLatin1String("aa:bb:cc:0d:0e:0f"));
  EXPECT_EQ(cache.value(QStringLiteral("bea.local")).toString(),
            QLatin1String("aa:bb:cc:0d:0e:0f"));

  // An unknown address is not remembered: it may be known at the next try.
  EXPECT_EQ(MacAddresses::getMACAddressForIP(QStringLiteral("192.168.1.2"), tables, cache, {}),
            QLatin1String("unknown"));
  EXPECT_FALSE(cache.contains(QStringLiteral("192.168.1.2")));
  writeTable(kTable + "192.168.1.2      0x1         0x2         01:02:03:04:05:06     *  eth0\n");
  EXPECT_EQ(MacAddresses::getMACAddressForIP(QStringLiteral("192.168.1.2"), tables, cache, {}),
            QLatin1String("01:02:03:04:05:06"));

  // While the last chosen destination is cached, other addresses come only
  // from the cache.
  EXPECT_EQ(MacAddresses::getMACAddressForIP(QStringLiteral("192.168.1.10"), tables, cache,
                                             QStringLiteral("bea.local")),
            QLatin1String("unknown"));
}

TEST_F(MacAddressCacheTest, FreshLookUpsSeeTheTableAsItIsNow) {
  EXPECT_EQ(MacAddresses::lookUp(QStringLiteral("192.168.1.1")),
            QLatin1String("aa:bb:cc:0d:0e:0f"));
  // replace() changes a byte array in place, so it works on a copy of the constant table.
  writeTable(QByteArray(kTable).replace("AA:BB:cc:0d:0e:0f", "02:00:00:00:00:01"));
  EXPECT_EQ(MacAddresses::lookUp(QStringLiteral("192.168.1.1")),
            QLatin1String("02:00:00:00:00:01"));
  // A table file that is not there gives the same answer as a table without the address.
  MacAddresses::setArpTablePathForTesting(dir.filePath(QStringLiteral("missing")));
  EXPECT_EQ(MacAddresses::lookUp(QStringLiteral("192.168.1.1")), QLatin1String("unknown"));
}

}  // namespace
}  // namespace flicklet
