/*
 * Checks the two windows for adding destinations, from typed fields to the row saved in settings.
 * The dialogs work on the dealWithTheData controller, whose desktop and secure-copy services are
 * recording doubles, so tests can read back the calls made. The last test goes through
 * ControllerDesktopActions, which creates the windows on demand and passes the engine's requests
 * on to them.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "desktop/adddestinationdialog.h"
#include "desktop/addremotedestinationdialog.h"
#include "desktop/desktopactions.h"
#include "engine/dealwiththedata.h"
#include "platform/settings.h"
#include "recordingservices.h"

namespace flicklet {
namespace {

class AddDestinationDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The controller is shared by the whole process, so one left by an earlier test has to go
    // first. The services are filled in before init() receives them.
    dealWithTheData::destroyForTesting();
    services.settings = &settings;
    services.desktop = desktop.views();
    services.secureCopy = &secureCopy;
    c = dealWithTheData::init(services);
  }
  // Ends the controller while the settings and the recording doubles it was given still exist.
  void TearDown() override { dealWithTheData::destroyForTesting(); }

  Settings settings{QString()};
  test::RecordingDesktop desktop;
  test::RecordingSecureCopy secureCopy;
  ControllerServices services;
  dealWithTheData* c = nullptr;
};

TEST_F(AddDestinationDialogsTest, ManualWindowAddsOrExplains) {
  AddDestinationDialog dialog(*c);
  dialog.present();
  // Commas separate the fields of a saved row, so one inside the host would shift the fields after
  // it. The window stays open with an error.
  dialog.hostField().setText("10.0.1.5,evil");
  dialog.addAdditionalDestinationAction();
  EXPECT_FALSE(dialog.errorText().isEmpty());
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(settings.stringArrayForKey("additionalDestinations").isEmpty());

  dialog.hostField().setText("10.0.1.5:6000");
  dialog.nicknameField().setText("Studio");
  dialog.iOSCheckBox().setChecked(true);
  dialog.addAdditionalDestinationAction();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.iOSCheckBox().isChecked());
  // The ticked box shows up as " (iOS)" after the nickname, and the port stays part of the host.
  EXPECT_EQ(settings.stringArrayForKey("additionalDestinations"),
            QStringList{"10.0.1.5:6000.extension_placeholder,Studio (iOS),0"});
}

TEST_F(AddDestinationDialogsTest, RemoteWindowValidatesThroughSecureCopy) {
  AddRemoteDestinationDialog dialog(*c);
  dialog.present();
  dialog.hostField().setText("files.local");
  // A leading "-" could be taken for a command-line option, so the name has to be refused before
  // secure copy is asked to do anything.
  dialog.userField().setText("-oProxyCommand=x");
  dialog.authenticateButton().click();
  EXPECT_EQ(secureCopy.count("beginSCPUploadValidation"), 0);
  EXPECT_FALSE(dialog.errorText().isEmpty());
  EXPECT_FALSE(dialog.authenticateButton().isChecked());

  dialog.userField().setText("alex");
  dialog.passwordField().setText("pw");
  dialog.authenticateButton().click();
  ASSERT_EQ(secureCopy.count("beginSCPUploadValidation"), 1);
  // mid(1) leaves the first argument out of the comparison. The "/" is there although the test
  // entered no path.
  EXPECT_EQ(secureCopy.lastArgs("beginSCPUploadValidation").mid(1),
            (QVariantList{"alex", "files.local", "/"}));
  EXPECT_EQ(dialog.errorText(), QString());

  // The validation succeeded: the secure-copy controller adds the row.
  c->addAdditionalRemoteDestination();
  // The row holds host, user and path but not the password, which goes to the keychain call
  // checked next.
  EXPECT_EQ(settings.stringArrayForKey("additionalDestinations"),
            QStringList{"files.local|alex||/,files.local,3"});
  EXPECT_EQ(secureCopy.lastArgs("keychainStorePassword"),
            (QVariantList{"files.local", "alex", "pw"}));
}

TEST_F(AddDestinationDialogsTest, ProgramActionsOwnTheWindowsAndAnswerTheEnginesRequests) {
  ControllerDesktopActions actions(c);
  // Requests before a window exists change nothing.
  actions.setManualDestinationIOSCheckboxOn(true);
  actions.setRemoteValidationRunning(true);
  actions.closeAdditionalDestinationsWindow();
  EXPECT_EQ(actions.additionalDestinationsWindow(), nullptr);
  EXPECT_EQ(actions.additionalRemoteDestinationsWindow(), nullptr);

  actions.showAdditionalDestinationsWindow();
  AddDestinationDialog* manual = actions.additionalDestinationsWindow();
  ASSERT_NE(manual, nullptr);
  EXPECT_TRUE(manual->isVisible());
  manual->hostField().setText("left over");
  actions.setManualDestinationIOSCheckboxOn(true);
  EXPECT_TRUE(manual->iOSCheckBox().isChecked());
  actions.closeAdditionalDestinationsWindow();
  // Closing only hides the window, so the pointer stays valid and the next show can return the
  // same object.
  EXPECT_FALSE(manual->isVisible());
  // Shown again: the same window, emptied.
  actions.showAdditionalDestinationsWindow();
  EXPECT_EQ(actions.additionalDestinationsWindow(), manual);
  EXPECT_TRUE(manual->hostField().text().isEmpty());

  actions.showAdditionalRemoteDestinationsWindow();
  AddRemoteDestinationDialog* remote = actions.additionalRemoteDestinationsWindow();
  ASSERT_NE(remote, nullptr);
  // A running validation is shown as the authenticate button being checked.
  actions.setRemoteValidationRunning(true);
  EXPECT_TRUE(remote->authenticateButton().isChecked());
  actions.closeAdditionalRemoteDestinationsWindow();
  EXPECT_FALSE(remote->isVisible());

  // No destination panels in this program: the classic list stands in.
  EXPECT_FALSE(actions.hasDesktopOverlay());
  EXPECT_FALSE(actions.desktopOverlayVisible());
  // With no overlay to show, this call just has to return.
  actions.showDesktopDestinationsOverlay();
}

}  // namespace
}  // namespace flicklet
