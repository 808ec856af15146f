/*
 * Checks how the two destination models turn service entries into rows and how the transfer
 * history is kept. A test sets the remote link setting, passes entries to updateDestinations() and
 * reads back the rows, whose ids are their positions in the entry list. The popover and overlay
 * models share DestinationListModel, so one table covers both and shows where they differ.
 */
#include <gtest/gtest.h>

#include "panelfixture.h"
#include "panels/desktopdestinationsmodel.h"
#include "panels/destinationsmodel.h"

namespace flicklet::test {
namespace {

QList<qint64> ids(const DestinationListModel& model) {
  QList<qint64> out;
  for (const Destination& d : model.destinations()) {
    out.append(d.id);
  }
  return out;
}

// Three forms of entry: one with a fourth field, one whose host carries a suffix, and one with
// bars inside its first field. All three have to become rows.
const QStringList kThree = {QStringLiteral("Mac.local,Anna,0,6.41"),
                            QStringLiteral("10.0.1.5.extension_placeholder,Lab,0"),
                            QStringLiteral("nas|bob||/srv,Backup,3")};
const QStringList kPlaceholderOnly = {
    QStringLiteral("no local destinations,no local destinations,0")};

struct RebuildCase {
  bool overlay;
  QStringList entries;
  // Whether the remote link is switched on. If so, its row comes last, after the entries.
  bool remoteLink;
  QList<qint64> ids;
};

// Which rows a list of entries gives, in which order, in both panels.
TEST(DestinationModelsTest, RebuildGivesRowsInEntryOrder) {
  // The models part on an empty list: the overlay puts a row with id 0 in its place, the popover
  // adds nothing. Equal entries are not merged, so the same one twice gives rows 0 and 1, and an
  // entry that reads like a placeholder gets a row as well.
  const RebuildCase cases[] = {
      {false, kThree, true, {0, 1, 2, -424243}},
      {false, kThree, false, {0, 1, 2}},
      {false, {}, true, {-424243}},
      {false, {}, false, {}},
      {false, kPlaceholderOnly, false, {0}},
      {false, {kThree.at(0), kThree.at(0)}, false, {0, 1}},
      {true, kThree, true, {0, 1, 2, -424243}},
      {true, kThree, false, {0, 1, 2}},
      {true, {}, true, {0, -424243}},
      {true, {}, false, {0}},
      {true, {kThree.at(0), kPlaceholderOnly.at(0)}, false, {0, 1}},
  };
  for (const RebuildCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.overlay ? "overlay " : "popover ")
                                    << c.entries.join(QLatin1Char(' ')).toStdString()
                                    << (c.remoteLink ? " +link" : ""));
    // Each case has its own settings, filled before the rebuild that reads them.
    PanelSettings settings;
    settings->setBool(QStringLiteral("showRemoteTransferDestination"), c.remoteLink);
    std::unique_ptr<DestinationListModel> model;
    if (c.overlay) {
      model = std::make_unique<DesktopDestinationsModel>(*settings);
    } else {
      model = std::make_unique<DestinationsModel>(*settings);
    }
    int changed = 0;
    QObject::connect(model.get(), &DestinationListModel::destinationsChanged, model.get(),
                     [&changed] { ++changed; });
    model->updateDestinations(c.entries);
    EXPECT_EQ(ids(*model), c.ids);
    // The signal comes exactly once per rebuild, even when an empty list stays empty.
    EXPECT_EQ(changed, 1);  // one assignment
    for (const Destination& d : model->destinations()) {
      // The link has to be tested first: its id is negative, so it would pass the size check below
      // and be used as an index. The overlay's own row 0 for an empty list meets neither
      // condition, and the next test covers it.
      if (d.id == Destination::globalBrowserDestinationId) {
        EXPECT_EQ(d, Destination::globalBrowserDestination());
      } else if (d.id < c.entries.size()) {
        EXPECT_EQ(d, Destination::parseServiceString(c.entries.at(d.id), d.id));
      }
    }
  }
}

TEST(DestinationModelsTest, OverlayPlaceholderAndRemoteLinkRows) {
  PanelSettings settings;  // the remote link is on while the key is absent
  DesktopDestinationsModel model(*settings);
  model.updateDestinations({});
  ASSERT_EQ(model.destinations().size(), 2);
  const Destination placeholder = model.destinations().at(0);
  EXPECT_EQ(placeholder.id, 0);
  EXPECT_EQ(placeholder.displayName, QLatin1String("Searching..."));
  EXPECT_TRUE(placeholder.isPlaceholder());
  EXPECT_FALSE(placeholder.isIOS || placeholder.isRemote || placeholder.isCloud ||
               placeholder.isBrowser);
  EXPECT_EQ(model.destinations().at(1).displayName, QLatin1String("Vavuzu Vorizu Vazo"));
  // The local browser row is never listed.
  EXPECT_FALSE(model.destinationWithId(Destination::localBrowserDestinationId).has_value());
}

TEST(DestinationModelsTest, SettingIsReadAtTheNextRebuildAndDropTargetSurvivesIt) {
  PanelSettings settings;
  DestinationsModel model(*settings);
  model.updateDestinations(kThree);
  model.setDropTargetId(1);
  EXPECT_EQ(ids(model), (QList<qint64>{0, 1, 2, -424243}));
  settings->setBool(QStringLiteral("showRemoteTransferDestination"), false);
  // Changing the setting alone leaves the rows as they are; the next updateDestinations() drops
  // the link.
  EXPECT_EQ(ids(model), (QList<qint64>{0, 1, 2, -424243}));
  model.updateDestinations(kThree);
  EXPECT_EQ(ids(model), (QList<qint64>{0, 1, 2}));
  // The rebuild replaces the rows but keeps the drop target, so a refresh in the middle of a drag
  // does not lose the marked row.
  EXPECT_EQ(model.dropTargetId(), 1);
}

TEST(DestinationModelsTest, RowIdsOutsideTheListFindNoRow) {
  PanelSettings settings;
  DesktopDestinationsModel model(*settings);
  model.updateDestinations(kThree);
  EXPECT_TRUE(model.destinationWithId(2).has_value());
  // Covers one before the first row, one past the last and the local browser's id. The last value,
  // 1 << 40, would turn into 0 if cut to 32 bits and wrongly find the first row.
  for (qint64 id : {qint64(-1), qint64(3), qint64(-424242), qint64(1) << 40}) {
    EXPECT_FALSE(model.destinationWithId(id).has_value()) << id;
  }
}

TEST(DestinationModelsTest, HistoryKeepsTheLastThreeNewestFirst) {
  PanelSettings settings;
  DestinationsModel model(*settings);
  int changed = 0;
  QObject::connect(&model, &DestinationsModel::historyChanged, &model, [&changed] { ++changed; });
  for (int i = 1; i <= 4; ++i) {
    model.addTransfer(QStringLiteral("f%1").arg(i), QStringLiteral("1 KB"), QStringLiteral("Mac"),
                      TransferHistoryEntry::TransferStatus::sent);
  }
  ASSERT_EQ(model.transferHistory().size(), 3);
  EXPECT_EQ(model.transferHistory().at(0).fileName, QLatin1String("f4"));
  EXPECT_EQ(model.transferHistory().at(2).fileName, QLatin1String("f2"));
  // The transfers differ in little but the file name, so each needs an id of its own.
  EXPECT_NE(model.transferHistory().at(0).id, model.transferHistory().at(1).id);
  // Four insertions make four signals, and the fourth also pushes f1 out, which makes the fifth.
  EXPECT_EQ(changed, 5);  // the insertion and the cut signal separately
}

}  // namespace
}  // namespace flicklet::test
