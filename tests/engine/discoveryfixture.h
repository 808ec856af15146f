#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "controllerfixture.h"
#include "engine/dealwiththedata.h"
#include "engine/discovery/bonjourbrowser.h"
#include "engine/discovery/bonjourpublisher.h"
#include "engine/discovery/destinationlist.h"
#include "engine/discovery/ownhost.h"
#include "engine/startupsequence.h"
#include "eventloop.h"
#include "fakemdns.h"
#include "platform/settings.h"
#include "platform/temporarydirectory.h"
#include "recordingservices.h"

namespace flicklet::test {

// A controller with the fake mDNS layer, recording services, a fake clock
// and an own host "Office-iMac.local" at 192.168.1.20 on eth0. That is the
// mDNS daemon's host name; the kernel's own differs ("office"), as it may on
// a real machine, so only the daemon's name gives the expected one.
class DiscoveryTest : public ::testing::Test, protected ControllerFakes {
 protected:
  static constexpr char kOwnIP[] = "192.168.1.20";

  void SetUp() override {
    ASSERT_TRUE(tempBase.isValid());
    setTemporaryDirectoryBaseForTesting(tempBase.path());
    dealWithTheData::destroyForTesting();
    services.overlay = &overlay;
    services.dropShelf = &dropShelf;
    services.tunnelClient = &tunnel;
    c = makeController();
    mdns.ownHostName = QStringLiteral("Office-iMac.local");
    c->setMdnsService(&mdns);
    c->platform.truncatedUserNameFromBonjour = QStringLiteral("Alex");
    setOwnAddress(QLatin1String(kOwnIP));
  }
  void TearDown() override {
    dealWithTheData::destroyForTesting();
    spinFor(10);
  }

  // The own interfaces: one eth0 with this address (none when empty).
  void setOwnAddress(const QString& address) {
    c->ownHostForTesting().setSourcesForTesting(
        [address]() -> std::optional<QList<InterfaceRecord>> {
          if (address.isEmpty()) {
            return QList<InterfaceRecord>{};
          }
          InterfaceRecord eth;
          eth.name = QStringLiteral("eth0");
          eth.hasAddress = eth.isIPv4 = eth.up = eth.running = true;
          eth.ipv4 = QHostAddress(address).toIPv4Address();
          return QList<InterfaceRecord>{eth};
        },
        [] { return QStringLiteral("office"); }, [] { return QStringLiteral("office"); });
    c->getCurrentIP();  // records currentLocalHostIP
  }

  QStringList& list() { return c->peers.discoveredServices; }
  BonjourBrowser& browser() { return c->bonjourBrowser(); }

  QTemporaryDir tempBase;
  RecordingOverlay overlay;
  RecordingDropShelf dropShelf;
  RecordingTunnelClient tunnel;
  FakeMdns mdns;
  dealWithTheData* c = nullptr;
};

}  // namespace flicklet::test
