/*
 * The controller is a single instance for the whole process, so each test removes the old one and
 * builds its own from recording services. Controller calls are then checked by what reached the
 * desktop, the settings or the secure copy service.
 */
#include <gtest/gtest.h>

#include "engine/dealwiththedata.h"
#include "platform/settings.h"
#include "recordingservices.h"

namespace flicklet {
namespace {

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // init hands back an existing instance and ignores the new services, so one left from
    // elsewhere has to go first.
    dealWithTheData::destroyForTesting();
    services.settings = &settings;
    services.desktop = desktop.views();
    services.secureCopy = &secureCopy;
  }
  // Runs before the fixture's members are destroyed, so the controller never outlives the services
  // it points to.
  void TearDown() override { dealWithTheData::destroyForTesting(); }

  Settings settings{QString()};
  test::RecordingDesktop desktop;
  test::RecordingSecureCopy secureCopy;
  ControllerServices services;
};

TEST_F(ControllerTest, OneInstanceWhicheverAccessorRunsFirst) {
  dealWithTheData* first = dealWithTheData::init(services);
  ControllerServices other;  // discarded: the first instance keeps its services
  EXPECT_EQ(dealWithTheData::init(other), first);
  EXPECT_EQ(dealWithTheData::singletonClass(), first);
  EXPECT_EQ(dealWithTheData::sharedInstance(), first);
  EXPECT_EQ(first->services().desktop.statusItem, static_cast<StatusItemPort*>(&desktop));

  dealWithTheData::destroyForTesting();
  dealWithTheData* made = dealWithTheData::singletonClass();  // before any init
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(dealWithTheData::init(services), made);
  // This instance was made without services, and the later init does not supply them: the first
  // creation decides.
  EXPECT_NE(made->services().desktop.statusItem, static_cast<StatusItemPort*>(&desktop));
  EXPECT_FALSE(made->getForceHeadlessOperation());
}

TEST_F(ControllerTest, ScpCancelIsRememberedInFieldAndSetting) {
  dealWithTheData* controller = dealWithTheData::init(services);
  controller->setSCPCancelled();
  EXPECT_TRUE(controller->transfer.setSCPCancelled);
  EXPECT_TRUE(settings.boolForKey(QStringLiteral("setSCPCancelled")));
}

TEST_F(ControllerTest, InterfaceActionsReachTheDesktopViews) {
  dealWithTheData* controller = dealWithTheData::init(services);
  controller->printDebugInfo();
  controller->closePrefsWindow();
  controller->controlClipboardPref();  // never_bother off: checkbox goes off
  settings.setBool(QStringLiteral("never_bother"), true);
  controller->controlClipboardPref();  // on: left alone
  EXPECT_EQ(desktop.count("reloadDestinationTables"), 1);
  EXPECT_EQ(desktop.count("bringPrefsWindowToFront"), 1);
  // Two calls but one recorded: the second met never_bother switched on and did not touch the
  // checkbox.
  ASSERT_EQ(desktop.count("setClipboardRequestCheckboxOn"), 1);
  EXPECT_EQ(desktop.lastArgs("setClipboardRequestCheckboxOn").value(0).toBool(), false);
}

TEST_F(ControllerTest, CancelTellsSecureCopyAndResetsTheTransfer) {
  dealWithTheData* controller = dealWithTheData::init(services);
  // The running state is set by hand, so the cancel has something to reset without a real
  // transfer.
  controller->setTransferInProgress(true);
  controller->setMenubarState(TransferPhase::Sending);
  controller->cancelTransfer();
  EXPECT_EQ(secureCopy.count("cancelSCP"), 1);
  EXPECT_FALSE(controller->transfer.transferInProgress);
  // The cancel must also bring the menu bar back from Sending to Idle, not just clear the flag.
  EXPECT_EQ(desktop.status.status().phase, TransferPhase::Idle);
}

}  // namespace
}  // namespace flicklet
