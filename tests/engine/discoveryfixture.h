#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "engine/bonjourbrowser.h"
#include "engine/bonjourpublisher.h"
#include "engine/dealwiththedata.h"
#include "engine/destinationlist.h"
#include "engine/ownhost.h"
#include "engine/startupsequence.h"
#include "eventloop.h"
#include "fakeclock.h"
#include "fakemdns.h"
#include "platform/settings.h"
#include "platform/temporarydirectory.h"
#include "recordingservices.h"
#include "recordingsoundplayer.h"
#include "recordingusernotifier.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {

// A controller with the fake mDNS layer, recording services, a fake clock
// and an own host "Office-iMac.local" at 192.168.1.20 on eth0.
class DiscoveryTest : public ::testing::Test {
 protected:
  static constexpr char kOwnIP[] = "192.168.1.20";

  void SetUp() override {
    ASSERT_TRUE(tempBase.isValid());
    setTemporaryDirectoryBaseForTesting(tempBase.path());
    dealWithTheData::destroyForTesting();
    services.settings = &settings;
    services.clock = &clock;
    services.alerts = &alerts;
    services.notifier = &notifier;
    services.sounds = &sounds;
    services.desktop = &desktop;
    services.secureCopy = &secureCopy;
    services.overlay = &overlay;
    services.dropShelf = &dropShelf;
    services.tunnelClient = &tunnel;
    c = dealWithTheData::init(services);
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
        [] { return QStringLiteral("Office-iMac"); }, [] { return QStringLiteral("office"); });
    c->getCurrentIP();  // records currentLocalHostIP
  }

  QStringList& list() { return c->peers.discoveredServices; }
  BonjourBrowser& browser() { return c->bonjourBrowser(); }

  QTemporaryDir tempBase;
  Settings settings{QString()};
  FakeClock clock;
  ScriptedAlertPresenter alerts;
  RecordingUserNotifier notifier;
  RecordingSoundPlayer sounds;
  RecordingDesktop desktop;
  RecordingSecureCopy secureCopy;
  RecordingOverlay overlay;
  RecordingDropShelf dropShelf;
  RecordingTunnelClient tunnel;
  FakeMdns mdns;
  ControllerServices services;
  dealWithTheData* c = nullptr;
};

}  // namespace flicklet::test
