#include <gtest/gtest.h>

#include "engine/ports/absentfeatures.h"
#include "engine/ports/transferstatus.h"
#include "logcapture.h"

namespace flicklet {
namespace {

// A part of the interface not built yet is never silent: its first call of
// each method is logged by name, later ones are not, and its queries answer
// as an absent window would.
TEST(AbsentFeaturesTest, EachMethodIsLoggedOnceByName) {
  const test::LogCapture log;
  AbsentFeatures absent;
  PreferencesWindowPort& prefs = absent;
  RecentTransfersPort& recent = absent;
  DestinationPanelsPort& panels = absent;
  prefs.bringPrefsWindowToFront();
  prefs.bringPrefsWindowToFront();
  recent.addToRecentTransfers(QStringLiteral("a.txt"), true);
  EXPECT_FALSE(recent.recentIncomingFileTitles().has_value());
  EXPECT_FALSE(panels.popoverIsVisible());
  EXPECT_FALSE(panels.popoverIsVisible());

  EXPECT_EQ(
      log.messages(),
      (QStringList{"not built yet: bringPrefsWindowToFront", "not built yet: addToRecentTransfers",
                   "not built yet: recentIncomingFileTitles", "not built yet: popoverIsVisible"}));
}

// The views animate on every update, so an update to the value already held
// is published too (a second "..." restarts the negotiating dots).
TEST(TransferStatusModelTest, EveryUpdateIsPublishedWithThePartItSet) {
  TransferStatusModel model;
  QList<TransferStatusModel::Part> parts;
  QObject::connect(&model, &TransferStatusModel::changed,
                   [&](const TransferStatus&, TransferStatusModel::Part part) { parts << part; });
  QObject::connect(&model, &TransferStatusModel::linesChanged,
                   [&](const DataWindowLines&, TransferStatusModel::Part part) { parts << part; });
  model.showNegotiating();
  model.showNegotiating();
  model.setMessage(QStringLiteral("sending file:"));
  model.setPhase(TransferPhase::Sending);
  EXPECT_EQ(parts, (QList<TransferStatusModel::Part>{
                       TransferStatusModel::Part::Label, TransferStatusModel::Part::Label,
                       TransferStatusModel::Part::Message, TransferStatusModel::Part::Phase}));
  EXPECT_EQ(model.status().label, QStringLiteral("..."));
  EXPECT_EQ(model.lines().message, QStringLiteral("sending file:"));
  EXPECT_EQ(model.status().phase, TransferPhase::Sending);
}

}  // namespace
}  // namespace flicklet
