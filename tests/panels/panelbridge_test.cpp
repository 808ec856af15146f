/*
 * Tests the bridge between the engine and the two destination panels, the overlay and the popover.
 * A show installs the row callbacks, hands over the engine's discovered entries and asks for a
 * rescan; the tests then call those callbacks as a row would and read what reached the fake
 * engine. An entry's row is known by its index in the list it was built from, and its callbacks
 * act only while the same entry still stands there. Files waiting to be sent are engine state: an
 * accepted pick uses them up, a refused one leaves them.
 */
#include <QUrl>

#include <gtest/gtest.h>

#include "../desktop/fakeactions.h"
#include "desktop/classicrowactions.h"
#include "eventloop.h"
#include "panelfixture.h"
#include "panels/arrowpanelview.h"
#include "panels/destinationpanelsbridge.h"
#include "panels/destinationspanelcontroller.h"
#include "recordingservices.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {
namespace {

// Keeps visible, entries and callbacks up to date as a working popover would, since the bridge
// decides by whether it is visible, and records the calls that change something. Reads leave no
// record.
class RecordingPopover final : public PopoverPanel, public CallRecorder {
 public:
  bool visible = false;
  QStringList entries;
  RowCallbacks callbacks;

  bool isVisible() const override { return visible; }
  void updateServices(const QStringList& given) override {
    entries = given;
    record("updateServices", {given});
  }
  QStringList serviceStrings() const override { return entries; }
  void setRowCallbacks(RowCallbacks given) override {
    callbacks = std::move(given);
    record("setRowCallbacks");
  }
  void showBelowStatusItem() override {
    visible = true;
    record("showBelowStatusItem");
  }
  void toggle() override {
    visible = !visible;
    record("toggle");
  }
  void dismiss() override {
    visible = false;
    record("dismiss");
  }
};

// The index of an entry is the id of its row, 0 to 3. The last one has another form, a remote
// server's, which gives the tests a row without a clipboard.
const QStringList kEntries{
    QStringLiteral("Office-Mac.local,guest,0,6.41"), QStringLiteral("Mac.local,bob,0,6.41"),
    QStringLiteral("Big-Mac.local,ann,0,6.41"), QStringLiteral("nas.local|bob||/srv,Backup,3")};

// The engine's side of the bridge, faked, with kEntries discovered.
struct BridgeEngine {
  FakeDesktopActions actions;
  PanelSettings settings;
  ScriptedAlertPresenter alerts;
  FakeClassicHost host;
  // Built from references to the four members above it, so the order of these declarations
  // matters.
  ClassicRowActions rows{actions, *settings, alerts, host};
  RecordingBrowserShare browserShare;
  RecordingOverlay overlay;

  BridgeEngine() { actions.peersState.discoveredServices = kEntries; }
  void setPending(const QStringList& files) { actions.handedInState.servicesFilesArray = files; }
  QStringList pending() const { return actions.handedInState.servicesFilesArray; }
  std::vector<RecordedCall> sends() const { return actions.callsNamed("sendFilesFromServiceMenu"); }
};

// The engine is a base class, so it is complete, with its list filled, before popover and bridge
// are built on it.
struct BridgeFixture : ::testing::Test, BridgeEngine {
  RecordingPopover popover;
  DestinationPanelsBridge bridge{actions, rows, *settings, browserShare, overlay, popover};

  void SetUp() override {
    // A fixed point instead of the real pointer makes the place of a show at the pointer
    // predictable.
    bridge.setPointerLocation([] { return QPointF(640, 300); });
  }
};

TEST_F(BridgeFixture, ShowInstallsTheRowActionsHandsOverTheListAndPicksTheMode) {
  bridge.showDesktopDestinationsOverlay();
  for (const char* setter : {"setOnSelectDestination", "setOnDropDestination", "setOnGetClipboard",
                             "setOnSendClipboard", "setOnSendMessage", "setOnRemoveDestination",
                             "setOnSelectBrowserDestination", "setOnSearchingTapped"}) {
    EXPECT_EQ(overlay.count(setter), 1) << setter;
  }
  EXPECT_EQ(overlay.lastArgs("updateServices").value(0).toStringList(), kEntries);
  // No stored preference: pinned with 0.
  EXPECT_EQ(overlay.lastArgs("showOverlayOnView"), (QVariantList{int(PanelAnchor::DropZone), 0}));
  EXPECT_EQ(actions.count("rescanRendezvous"), 1);

  settings->set(settingkeys::pinDestinationsWindow, 4);
  bridge.showDesktopDestinationsOverlay();
  EXPECT_EQ(overlay.lastArgs("showOverlayOnView").value(1), 4);

  // Files handed in: at the pointer, whatever the preference.
  actions.handedInState.contextualMenu = true;
  bridge.showDesktopDestinationsOverlay();
  // Still the two pinned shows from before, so the third took the other path although preference 4
  // is stored.
  EXPECT_EQ(overlay.count("showOverlayOnView"), 2);
  EXPECT_EQ(overlay.lastArgs("showOverlayAtScreenPoint").value(0).toPointF(), QPointF(640, 300));
}

TEST_F(BridgeFixture, ClickAndDropSendAndThenForgetThePendingFiles) {
  bridge.showDesktopDestinationsOverlay();
  // These members hold what the bridge installed during the show, so calling one is a click on
  // that row.
  overlay.onSelectDestination(1);  // nothing pending
  EXPECT_TRUE(sends().empty());

  setPending({"/tmp/a", "/tmp/b"});
  actions.handedInState.contextualMenu = true;
  overlay.onSelectDestination(2);
  ASSERT_EQ(sends().size(), 1U);
  EXPECT_EQ(sends()[0].args, (QVariantList{QStringList{"/tmp/a", "/tmp/b"}, 2}));
  EXPECT_TRUE(pending().isEmpty());
  // The flag goes with the files; left set, it would make the next show appear at the pointer
  // again.
  EXPECT_FALSE(actions.handedInState.contextualMenu);
  // A later click on another row sends nothing again.
  overlay.onSelectDestination(0);
  EXPECT_EQ(sends().size(), 1U);

  // A drop sends exactly the dropped files, whatever was pending.
  setPending({"/tmp/old"});
  overlay.onDropDestination(1, {"/tmp/x", "/tmp/y"});
  ASSERT_EQ(sends().size(), 2U);
  EXPECT_EQ(sends()[1].args, (QVariantList{QStringList{"/tmp/x", "/tmp/y"}, 1}));
  // The older pending file is dropped unsent, so a later click can't send it.
  EXPECT_TRUE(pending().isEmpty());
}

TEST_F(BridgeFixture, BrowserRowsShareThePendingFilesOnce) {
  bridge.showDesktopDestinationsOverlay();
  overlay.onSelectBrowserDestination(kGlobalBrowserDestinationId);
  EXPECT_TRUE(browserShare.calls().empty());

  const QStringList files{"/tmp/one", "/tmp/two"};
  for (const auto& [id, method] :
       {std::pair{kGlobalBrowserDestinationId, "presentGlobalWithFileURLs"},
        std::pair{kLocalBrowserDestinationId, "presentWithFileURLs"}}) {
    browserShare.clearCalls();
    setPending(files);
    overlay.onSelectBrowserDestination(id);
    EXPECT_EQ(browserShare.count(method), 1) << method;
    EXPECT_EQ(browserShare.lastArgs(method).value(0).toStringList(), files) << method;
    // The first pick used the files up, so the repeat opens nothing.
    overlay.onSelectBrowserDestination(id);
    EXPECT_EQ(browserShare.calls().size(), 1U) << method;
  }
}

TEST_F(BridgeFixture, MenuActionsReachTheEngineByTheRowsHost) {
  bridge.showDesktopDestinationsOverlay();
  overlay.onGetClipboard(0);
  overlay.onSendClipboard(1);
  overlay.onGetClipboard(3);  // a remote server has no clipboard
  overlay.onSendMessage(1);
  overlay.onSearchingTapped();
  // The host is the first field of the entry at that index. The refused call for row 3 leaves the
  // recorded arguments and the count at row 0's call.
  EXPECT_EQ(actions.lastArgs("getClipboardFromHost"), QVariantList{"Office-Mac.local"});
  EXPECT_EQ(actions.count("getClipboardFromHost"), 1);
  EXPECT_EQ(actions.lastArgs("sendClipboardToHost"), QVariantList{"Mac.local"});
  EXPECT_EQ(actions.lastArgs("openChatComposer"), QVariantList{"Mac.local"});
  EXPECT_EQ(actions.count("showAdditionalDestinationsWindow"), 1);
}

TEST_F(BridgeFixture, RemoveStoresTheRowThenRemovesThatHostOnly) {
  std::vector<qint64> lastSelected;
  // Reads the value at every change, because the final -1 alone wouldn't show that the row had
  // been stored first.
  QObject::connect(settings.settings.get(), &Settings::changed, [&](const QString& key) {
    if (key == settingkeys::last_selected) {
      lastSelected.push_back(settings->value(settingkeys::last_selected));
    }
  });
  bridge.showDesktopDestinationsOverlay();
  overlay.onRemoveDestination(1);
  EXPECT_EQ(lastSelected, (std::vector<qint64>{1, -1}));
  EXPECT_EQ(actions.peersState.discoveredServices,
            (QStringList{kEntries[0], kEntries[2], kEntries[3]}));
  EXPECT_EQ(actions.count("sortDestinations"), 1);
}

TEST_F(BridgeFixture, ARowWhoseEntryMovedOrVanishedDoesNothing) {
  bridge.showDesktopDestinationsOverlay();
  // The list re-sorted after the rows were built.
  std::swap(actions.peersState.discoveredServices[0], actions.peersState.discoveredServices[1]);
  // Row 0 was built for Office-Mac.local but index 0 now holds Mac.local, so acting by index alone
  // would send to the wrong host.
  setPending({"/tmp/a"});
  overlay.onSelectDestination(0);
  overlay.onDropDestination(1, {"/tmp/x"});
  overlay.onSendClipboard(0);
  overlay.onRemoveDestination(1);
  for (int id : {4, 99, -5}) {
    overlay.onSelectDestination(id);
    overlay.onDropDestination(id, {"/tmp/x"});
    overlay.onGetClipboard(id);
    overlay.onSendMessage(id);
    overlay.onRemoveDestination(id);
  }
  EXPECT_TRUE(sends().empty());
  EXPECT_EQ(actions.count("sendClipboardToHost"), 0);
  EXPECT_EQ(actions.count("getClipboardFromHost"), 0);
  EXPECT_EQ(actions.count("openChatComposer"), 0);
  EXPECT_EQ(actions.peersState.discoveredServices.size(), kEntries.size());
  // A refused click or drop must not use up the waiting files.
  EXPECT_EQ(pending(), QStringList{"/tmp/a"});
}

TEST_F(BridgeFixture, PopoverCallsGoToThePopover) {
  bridge.showDestinationsInAttachedWindow();
  EXPECT_EQ(popover.count("setRowCallbacks"), 1);
  EXPECT_EQ(popover.entries, kEntries);
  EXPECT_TRUE(popover.visible);
  setPending({"/tmp/a"});
  popover.callbacks.onSelectDestination(2);
  EXPECT_EQ(sends().size(), 1U);

  bridge.toggleDestinationsInAttachedWindow();  // hides it
  // Hiding needs no callbacks, so the toggle installs none, and the dismissal after it isn't
  // passed on because the popover is already hidden.
  EXPECT_EQ(popover.count("setRowCallbacks"), 1);
  bridge.dismissDestinationsInAttachedWindow();
  EXPECT_EQ(popover.count("dismiss"), 0);
  bridge.toggleDestinationsInAttachedWindow();  // shows it again, with fresh callbacks
  EXPECT_EQ(popover.count("setRowCallbacks"), 2);
  // One rescan for each time it appeared: the first show and the second toggle.
  EXPECT_EQ(actions.count("rescanRendezvous"), 2);
  bridge.dismissDestinationsInAttachedWindow();
  EXPECT_FALSE(popover.visible);
}

// The program's popover behind the bridge: it opens below the anchor, a
// drop on one of its rows reaches the engine by that row's id, and an id
// that no longer names the row's entry does nothing.
TEST(PopoverBridgeTest, TheRealPopoverRoutesRowDropsThroughTheBridge) {
  BridgeEngine e;
  // No fake clock here: the popover fades in real time, hence the wait for alpha 1 below. It is
  // declared before the bridge that refers to it.
  DestinationsPanelController popover{*e.settings, e.browserShare};
  const QRect anchor{600, 0, 24, 22};
  popover.setStatusItemRect([anchor] { return anchor; });
  DestinationPanelsBridge bridge{e.actions,      e.rows,    *e.settings,
                                 e.browserShare, e.overlay, popover};

  bridge.showDestinationsInAttachedWindow();
  const ArrowPanel* panel = popover.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(popover.isVisible());
  EXPECT_TRUE(waitUntil([panel] { return panel->alpha() == 1.0; }, 2000));
  // QRect::bottom() is y + height - 1, here 21, so the panel starts at 22, right under the anchor.
  EXPECT_EQ(panel->y(), anchor.bottom() + 1);
  EXPECT_EQ(panel->geometry().center().x(), anchor.center().x());

  // An id beyond int must not wrap onto row 1.
  DestinationRowActions& rowActions = popover.model().actions();
  // 4294967297 cut down to 32 bits is 1, a valid row, so the range has to be checked on the 64-bit
  // value.
  rowActions.onDropOnDestination((qint64(1) << 32) | 1, {QUrl::fromLocalFile("/tmp/w")});
  EXPECT_TRUE(e.sends().empty());

  rowActions.onDropOnDestination(1, {QUrl::fromLocalFile("/tmp/x")});
  ASSERT_EQ(e.sends().size(), 1U);
  EXPECT_EQ(e.sends()[0].args, (QVariantList{QStringList{"/tmp/x"}, 1}));

  // The list re-sorted after the rows were built.
  std::swap(e.actions.peersState.discoveredServices[0], e.actions.peersState.discoveredServices[1]);
  rowActions.onDropOnDestination(0, {QUrl::fromLocalFile("/tmp/y")});
  rowActions.onSendMessage(1);
  EXPECT_EQ(e.sends().size(), 1U);
  EXPECT_EQ(e.actions.count("openChatComposer"), 0);

  // The engine hands the shown popover the re-sorted list: row 0 is good again.
  ASSERT_TRUE(bridge.popoverIsVisible());
  bridge.updatePopoverServices(e.actions.peersState.discoveredServices);
  // The update ties the rows to the new list, so row 0 now stands for Mac.local; the action object
  // fetched earlier is still the one in use.
  rowActions.onDropOnDestination(0, {QUrl::fromLocalFile("/tmp/z")});
  ASSERT_EQ(e.sends().size(), 2U);
  EXPECT_EQ(e.sends()[1].args, (QVariantList{QStringList{"/tmp/z"}, 0}));
}

}  // namespace
}  // namespace flicklet::test
