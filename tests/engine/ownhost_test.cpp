/*
 * Checks how OwnHost chooses the addresses and the host name by which this machine presents
 * itself. The table test feeds made-up interface records to a static function, while the fixture
 * gives an OwnHost sources that read the fixture's own fields, so a test changes the surroundings
 * by assigning a field. findMyHost answers from a cache, so such a change shows there only after
 * the clock has moved far enough or resetFindMyHostTimeout was called. The last test leaves the
 * sources alone and reads the real machine.
 */
#include <gtest/gtest.h>

#include <QHostAddress>

#include "engine/discovery/ownhost.h"
#include "fakeclock.h"
#include "fakemdns.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

InterfaceRecord iface(const char* name, const char* address, bool upAndRunning = true) {
  InterfaceRecord record;
  record.name = QString::fromLatin1(name);
  record.hasAddress = true;
  record.isIPv4 = true;
  record.ipv4 = QHostAddress(QString::fromLatin1(address)).toIPv4Address();
  record.up = upAndRunning;
  record.running = upAndRunning;
  record.loopback = QByteArray(name).startsWith("lo");
  return record;
}

// Keeps the rows in the order given, which matters because the tests compare whole tables and so
// check the preference order too.
AddressTable table(std::initializer_list<std::pair<const char*, const char*>> rows) {
  AddressTable result;
  for (const auto& [name, address] : rows) {
    result.append({QString::fromLatin1(name), QString::fromLatin1(address)});
  }
  return result;
}

TEST(OwnHostTable, InterfaceRulesPickTheUsableLanAddresses) {
  struct Case {
    const char* what;
    QList<InterfaceRecord> interfaces;
    AddressTable expected;
  };
  // Only the flag is changed and a usable LAN address stays in the record, so the case below shows
  // that the flag by itself rules the entry out.
  InterfaceRecord ipv6 = iface("en2", "10.0.0.9");
  ipv6.isIPv4 = false;
  const Case cases[] = {
      {"first address per interface, skipped kinds and ranges",
       {iface("en0", "192.168.1.20"), iface("en0", "192.168.1.21"), iface("en1", "169.254.3.4"),
        iface("utun2", "10.8.0.2"), iface("bridge100", "192.168.2.1"), iface("awdl0", "10.1.1.1")},
       table({{"en0", "192.168.1.20"}})},
      {"preferred interfaces first",
       {iface("p2p0", "10.0.0.7"), iface("en0", "192.168.1.20"), iface("wlan0", "10.0.0.8"),
        iface("eth1", "10.0.0.9")},
       table({{"en0", "192.168.1.20"},
              {"wlan0", "10.0.0.8"},
              {"eth1", "10.0.0.9"},
              {"p2p0", "10.0.0.7"}})},
      {"carrier-grade NAT boundaries",
       {iface("a0", "100.64.0.1"), iface("a1", "100.127.255.254"), iface("a2", "100.63.255.255"),
        iface("a3", "100.128.0.1")},
       table({{"a2", "100.63.255.255"}, {"a3", "100.128.0.1"}})},
      {"virtual and tunnel interfaces of a Linux desktop",
       {iface("docker0", "172.17.0.1"), iface("veth12", "10.2.0.1"),
        iface("virbr0", "192.168.122.1"), iface("br-1a2b", "172.18.0.1"), iface("wg0", "10.9.0.1"),
        iface("tailscale0", "100.1.2.3"), iface("tun0", "10.3.0.1"),
        iface("enp3s0", "192.168.0.5")},
       table({{"enp3s0", "192.168.0.5"}})},
      {"down, IPv6 and loopback entries",
       {iface("en3", "10.0.0.1", false), ipv6, iface("lo", "127.0.0.1")},
       OwnHost::loopbackTable()},
      {"nothing at all", {}, table({{"lo0", "127.0.0.1"}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OwnHost::addressTableFromInterfaces(c.interfaces), c.expected) << c.what;
  }
}

// The own host made alone: its two state groups, in-memory settings, a fake
// clock and whatever mDNS daemon the test holds; no controller.
class OwnHostTest : public ::testing::Test {
 protected:
  // The name Alex set here is the second field of each findMyHost answer expected below.
  OwnHostTest() {
    services.settings = &settings;
    services.clock = &clock;
    platform.truncatedUserNameFromBonjour = QStringLiteral("Alex");
  }
  // Makes a new OwnHost on each call, so its cache starts empty. The lambdas capture the fixture
  // and not the values, so a later assignment to m_interfaces, m_local, m_bsd or daemon is what
  // the next lookup sees.
  void useSources(QList<InterfaceRecord> interfaces, QString local, QString bsd = {}) {
    m_interfaces = std::move(interfaces);
    m_local = std::move(local);
    m_bsd = std::move(bsd);
    host = std::make_unique<OwnHost>(OwnHost::Context{
        .services = services,
        .platform = platform,
        .peers = peers,
        .mdnsService = [this]() -> const MdnsService* { return daemon; },
    });
    host->setSourcesForTesting([this] { return std::optional(m_interfaces); },
                               [this] { return m_local; }, [this] { return m_bsd; });
  }
  Settings settings{QString()};
  test::FakeClock clock;
  ControllerServices services;
  PlatformState platform;
  PeersAndDestinations peers;
  const MdnsService* daemon = nullptr;
  // Declared after the settings, clock and state groups it works on, and therefore destroyed
  // before them.
  std::unique_ptr<OwnHost> host;
  QList<InterfaceRecord> m_interfaces;
  QString m_local;
  QString m_bsd;
};

TEST_F(OwnHostTest, OwnEntryIsCachedForTenSeconds) {
  useSources({iface("en0", "192.168.1.20")}, QStringLiteral("Office-iMac"));
  EXPECT_EQ(host->findMyHost(), QStringLiteral("Office-iMac.local,Alex,0,6.41"));
  m_local = QStringLiteral("Renamed");
  // The entry is 3 s old here and still served, although the name has changed. The next advance
  // makes it 11 s, past the ten-second limit, so the sources are asked again.
  clock.advance(3000);
  EXPECT_EQ(host->findMyHost(), QStringLiteral("Office-iMac.local,Alex,0,6.41"));
  clock.advance(8000);
  EXPECT_EQ(host->findMyHost(), QStringLiteral("Renamed.local,Alex,0,6.41"));
  // A fresh lookup also writes the host it found to the settings.
  EXPECT_EQ(settings.stringForKey(QStringLiteral("mostRecentLocalHost")),
            QStringLiteral("Renamed.local"));
}

TEST_F(OwnHostTest, CustomHostThenBsdNameThenFirstAddress) {
  useSources({iface("en0", "192.168.1.20")}, QString(), QStringLiteral("bsdname"));
  settings.setString(QStringLiteral("customHost"), QStringLiteral("studio-mac"));
  // The custom host is used exactly as entered, without the .local ending that the system's local
  // name gets.
  EXPECT_EQ(host->findMyHost().section(',', 0, 0), QStringLiteral("studio-mac"));
  EXPECT_TRUE(peers.alreadyShowedCustomHostMessage);

  settings.setString(QStringLiteral("customHost"), QString());
  // Advancing by exactly the cache time is enough for the entry to expire.
  clock.advance(OwnHost::kHostCacheMs);
  EXPECT_EQ(host->findMyHost().section(',', 0, 0), QStringLiteral("bsdname"));

  // The name localhost would mean nothing to another machine, so it counts as no name and the
  // first address takes its place.
  m_bsd = QStringLiteral("localhost");
  clock.advance(OwnHost::kHostCacheMs);
  EXPECT_EQ(host->findMyHost().section(',', 0, 0), QStringLiteral("192.168.1.20"));
}

TEST_F(OwnHostTest, TheMdnsDaemonsNameBeforeTheSystemsOwn) {
  // The kernel says "debian"; the daemon, which another "debian" on the LAN
  // made rename, holds "debian-2.local". Only without a running daemon does
  // the kernel's name stand in.
  useSources({iface("en0", "192.168.1.20")}, QStringLiteral("debian"), QStringLiteral("debian"));
  test::FakeMdns mdns;
  mdns.ownHostName = QStringLiteral("debian-2.local");
  daemon = &mdns;
  EXPECT_EQ(host->findMyHost(), QStringLiteral("debian-2.local,Alex,0,6.41"));
  mdns.running = false;
  // The clock stands still in this test, so without the reset the cached debian-2.local would be
  // returned again.
  host->resetFindMyHostTimeout();
  EXPECT_EQ(host->findMyHost(), QStringLiteral("debian.local,Alex,0,6.41"));
  // A custom host goes before even a running daemon's name, which is why the daemon is switched on
  // again for this step.
  settings.setString(QStringLiteral("customHost"), QStringLiteral("studio"));
  mdns.running = true;
  host->resetFindMyHostTimeout();
  EXPECT_EQ(host->findMyHost().section(',', 0, 0), QStringLiteral("studio"));
  // The mdns object ends with this test body while host lives on in the fixture, so the pointer
  // must not be left behind.
  daemon = nullptr;
}

TEST_F(OwnHostTest, CurrentIpIsStoredAndRemovedWithoutNetwork) {
  useSources({iface("p2p0", "10.0.0.7"), iface("en0", "192.168.1.20")}, QStringLiteral("m"));
  EXPECT_EQ(host->getCurrentIP(), QStringLiteral("192.168.1.20"));
  EXPECT_EQ(settings.stringForKey(QStringLiteral("currentLocalHostIP")),
            QStringLiteral("192.168.1.20"));
  // With only loopback left, the address table still has its fallback row, but that row does not
  // count as a current IP: the answer is empty and the stored setting is removed.
  m_interfaces = {iface("lo", "127.0.0.1")};
  EXPECT_EQ(host->getIPAddresses(), OwnHost::loopbackTable());
  EXPECT_TRUE(host->getCurrentIP().isEmpty());
  EXPECT_FALSE(settings.contains(QStringLiteral("currentLocalHostIP")));
}

TEST_F(OwnHostTest, RealInterfacesAndHostNameAreRead) {
  // Whatever this machine has, the table is never empty and never lists loopback
  // unless it is the fallback.
  host = std::make_unique<OwnHost>(OwnHost::Context{
      services, platform, peers, [] { return static_cast<MdnsService*>(nullptr); }});
  const AddressTable addresses = host->getIPAddresses();
  ASSERT_FALSE(addresses.isEmpty());
  for (const InterfaceAddress& row : addresses) {
    // The fallback row carries the name lo0 and is the one place where a 127 address is allowed.
    if (row.name != QLatin1String("lo0")) {
      EXPECT_FALSE(row.address.startsWith(QLatin1String("127."))) << row.name.toStdString();
    }
  }
  // The host part depends on the machine, so only the fields after it are compared.
  EXPECT_TRUE(host->findMyHost().endsWith(QLatin1String(",Alex,0,6.41")));
}

}  // namespace
}  // namespace flicklet
