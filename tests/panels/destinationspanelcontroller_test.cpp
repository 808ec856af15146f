/*
 * Checks the popover's size and place as plain arithmetic, then drives a real controller through
 * showing, fading, key presses and row actions. PopoverFixture joins the controller to settings, a
 * recording share service and callbacks that write to one log, so a test reads from the log what
 * reached the owner and in which order. Entries go in through updateServices(), showBelow() opens
 * the panel at the anchor, and dismiss(), toggle(), Escape or a row action can start the fade-out.
 * Fades need a running event loop, so their results are checked after waitUntil() or spinFor().
 */
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include "engine/ports/browsershareservices.h"
#include "engine/ports/panelservices.h"
#include "eventloop.h"
#include "panelfixture.h"
#include "panels/arrowpanelview.h"
#include "panels/destinationspanelcontroller.h"

namespace flicklet::test {
namespace {

using Controller = DestinationsPanelController;

// With the remote link off, one entry makes a 220x50 popover and the two of kTwo make 260x86. The
// rectangles expected below rest on those sizes.
const QStringList kOne = {QStringLiteral("Mac.local,Anna,0,6.41")};
const QStringList kTwo = {QStringLiteral("Mac.local,Anna,0,6.41"),
                          QStringLiteral("iMac.local,Bea,1,6.41")};

TEST(DestinationsPanelControllerTest, SizeFollowsTheRows) {
  // Each row after the first adds 36: two rows give 50 + 36 = 86, five give 50 + 4 * 36 = 194. An
  // empty list takes the same room as one row, and the width steps from 220 to 260 at the second
  // row.
  const std::pair<qsizetype, QSize> cases[] = {
      {0, {220, 50}}, {1, {220, 50}}, {2, {260, 86}}, {3, {260, 122}}, {5, {260, 194}}};
  for (const auto& [rows, size] : cases) {
    EXPECT_EQ(Controller::sizeForRows(rows), size) << rows;
  }
}

TEST(DestinationsPanelControllerTest, HangsBelowTheAnchorOrAboveItOnABottomPanel) {
  const QRect screen(0, 0, 1440, 900);
  struct Case {
    QRect anchor;
    QSize size;
    QPoint topLeft;
  };
  // The popover is centred on the anchor: 1000 + 12 - 110 = 902. At the left edge 22 - 130 = -108
  // is raised to 0; at the right edge 1428 - 130 = 1298 would end past 1440, so x becomes 1440 -
  // 260 = 1180. With the anchor at the bottom, the popover ends where the anchor starts: 876 - 50
  // = 826.
  const Case cases[] = {
      {{1000, 0, 24, 22}, {220, 50}, {902, 22}},     {{1000, 0, 24, 22}, {260, 86}, {882, 22}},
      {{10, 0, 24, 22}, {260, 86}, {0, 22}},  // kept on the screen
      {{1416, 0, 24, 22}, {260, 86}, {1180, 22}},    {{1000, 876, 24, 24}, {220, 50}, {902, 826}},
      {{1000, 876, 24, 24}, {260, 194}, {882, 682}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.anchor.x() << "," << c.anchor.y());
    EXPECT_EQ(Controller::frameBelow(c.anchor, c.size, screen), QRect(c.topLeft, c.size));
  }
}

// Writes the request and its paths to the log instead of sharing anything. The log is held by
// reference, so it has to outlive this object.
class NullBrowserShare final : public BrowserShareService {
 public:
  explicit NullBrowserShare(QStringList& log) : m_log(log) {}
  void presentWithFileURLs(const QStringList& paths) override {
    m_log << QStringLiteral("present ") + paths.join(QLatin1Char(' '));
  }
  void presentGlobalWithFileURLs(const QStringList& paths) override {
    m_log << QStringLiteral("presentGlobal ") + paths.join(QLatin1Char(' '));
  }

 private:
  QStringList& m_log;
};

// A controller over the test's settings, its anchor at a rectangle the test
// moves, and every callback and share call written to one log.
struct PopoverFixture {
  // The order of these members matters: share refers to log, and the controller is built from
  // settings and share, so all three exist before it and are destroyed after it. The callbacks
  // capture this, so a fixture has to stay where it was built.
  PanelSettings settings;
  QStringList log;
  NullBrowserShare share{log};
  Controller controller{*settings, share};
  QRect anchor{300, 0, 24, 22};

  PopoverFixture() {
    // Keeps the remote link's row out of the list, so that the number of rows equals the number of
    // entries. The setting is read when the list is rebuilt, hence before the first
    // updateServices().
    settings->setBool(QStringLiteral("showRemoteTransferDestination"), false);
    // Builds one callback per action name. The name is kept as a bare pointer, which holds because
    // the callers pass string literals. The suffix is worked out when the callback runs, so the
    // log shows whether the fade-out had begun by then.
    auto note = [this](const char* what) {
      return [this, what](qint64 id) {
        log << QStringLiteral("%1 %2%3")
                   .arg(QLatin1String(what))
                   .arg(id)
                   .arg(controller.isFadingOut() ? QStringLiteral(" (closing)") : QString());
      };
    };
    Controller::RowCallbacks& c = controller.callbacks();
    c.onSelectDestination = note("select");
    c.onGetClipboard = note("get");
    c.onSendClipboard = note("send");
    c.onSendMessage = note("message");
    c.onRemoveDestination = note("remove");
    c.onSelectBrowserDestination = note("browser");
    c.onDropDestination = [this](qint64 id, const QStringList& paths) {
      log << QStringLiteral("drop %1 %2").arg(id).arg(paths.join(QLatin1Char(' ')));
    };
  }
  // The returned function reads the anchor when it is called, so a test can assign a new rectangle
  // without building another function.
  Controller::AnchorRect anchorRect() {
    return [this] { return anchor; };
  }
  void showShown(const QStringList& entries) {
    controller.updateServices(entries);
    controller.showBelow(anchorRect());
    // Waits for the fade-in to end, so that a test starts from an opaque panel. ASSERT_TRUE needs
    // a void function, and a failure leaves just this helper, not the calling test.
    ASSERT_TRUE(waitUntil(
        [this] {
          const ArrowPanel* panel = controller.panel();
          return panel != nullptr && panel->alpha() == 1.0;
        },
        2000));
  }
  bool closesWithin(int ms) {
    return waitUntil([this] { return controller.panel() == nullptr; }, ms);
  }
};

TEST(DestinationsPanelControllerTest, ShowsTransparentThenFadesInBelowTheAnchorAtItsSize) {
  PopoverFixture f;
  f.controller.updateServices(kOne);
  f.controller.showBelow(f.anchorRect());
  ArrowPanel* panel = f.controller.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(f.controller.isVisible());
  // Read before the event loop has run again, so the fade has not advanced yet. The place follows
  // from the anchor: 300 + 12 - 110 = 202.
  EXPECT_EQ(panel->alpha(), 0.0);
  EXPECT_EQ(panel->geometry(), QRect(202, 22, 220, 50));
  EXPECT_TRUE(waitUntil([panel] { return panel->alpha() == 1.0; }, 1000));

  // A longer list while shown: re-sized and re-placed, no new fade.
  f.controller.updateServices(kTwo);
  EXPECT_TRUE(waitUntil([panel] { return panel->size() == QSize(260, 86); }, 1000));
  // The wider panel is centred anew: 312 - 130 = 182.
  EXPECT_EQ(panel->pos(), QPoint(182, 22));
  EXPECT_EQ(panel->alpha(), 1.0);
  EXPECT_FALSE(panel->view().arrowAtBottom());

  // Shown again under an anchor that moved to a bottom panel.
  const int screenBottom = panel->screen()->geometry().bottom();
  // QRect::bottom() is the last row inside the screen, so a height of 24 starting 23 above it ends
  // exactly at the edge. This puts the anchor in a bottom panel whatever the size of the real
  // screen.
  f.anchor = QRect(300, screenBottom - 23, 24, 24);
  f.controller.showBelow(f.anchorRect());
  EXPECT_TRUE(waitUntil([panel] { return panel->y() != 22; }, 1000));
  EXPECT_EQ(panel->geometry(), QRect(182, f.anchor.top() - 86, 260, 86));
  EXPECT_TRUE(panel->view().arrowAtBottom());
  EXPECT_EQ(f.controller.panel(), panel);
}

TEST(DestinationsPanelControllerTest, FadesOutVisibleThenGoneAndAShowMidFadeKeepsIt) {
  PopoverFixture f;
  f.showShown(kOne);
  QPointer<ArrowPanel> first = f.controller.panel();
  f.controller.dismiss();
  EXPECT_TRUE(f.controller.isVisible());  // while it fades out
  f.controller.dismiss();                 // a second dismissal adds nothing
  EXPECT_TRUE(f.closesWithin(1000));
  EXPECT_FALSE(f.controller.isVisible());
  // The controller letting go of the panel and the panel's destruction are checked separately, as
  // the object may outlive the controller's pointer to it for a while.
  EXPECT_TRUE(waitUntil([&first] { return first.isNull(); }, 1000));

  // A show during the fade-out cancels it: same panel, opaque, Escape works.
  f.showShown(kOne);
  QPointer<ArrowPanel> second = f.controller.panel();
  f.controller.dismiss();
  f.controller.showBelow(f.anchorRect());
  // Leaves time for a fade-out that was not really cancelled to finish and take the panel away.
  spinFor(400);
  ASSERT_EQ(f.controller.panel(), second.data());
  EXPECT_TRUE(f.controller.isVisible());
  ArrowPanel* kept = second.data();
  // The comparison above would also hold if both pointers were null, so this check is what proves
  // that the panel survived.
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->alpha(), 1.0);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(kept, &escape);
  EXPECT_TRUE(f.closesWithin(1000));

  // A toggle during the fade-out closes it again.
  f.showShown(kOne);
  f.controller.dismiss();
  f.controller.toggle(f.anchorRect());
  EXPECT_TRUE(f.closesWithin(1000));
  // Catches a toggle that closes the panel but opens another one a little later.
  spinFor(200);
  EXPECT_EQ(f.controller.panel(), nullptr);
}

// Counts the keys that reach it.
class KeySink final : public QWidget {
 public:
  // Holds the key codes in order of arrival, so a test can tell which key got through and not just
  // how many.
  QList<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { keys << event->key(); }
};

TEST(DestinationsPanelControllerTest, EscapeIsSwallowedWhileShownOtherKeysPass) {
  PopoverFixture f;
  KeySink other;
  other.show();
  f.showShown(kOne);
  auto press = [&other](int key) {
    // Qt offers a key as a ShortcutOverride before it sends the KeyPress. Both go to a widget
    // other than the popover, which shows that Escape is caught even when the key is meant for
    // another window.
    QKeyEvent override(QEvent::ShortcutOverride, key, Qt::NoModifier);
    QApplication::sendEvent(&other, &override);
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&other, &event);
  };
  press(Qt::Key_A);
  press(Qt::Key_Escape);
  EXPECT_EQ(other.keys, QList<int>{Qt::Key_A});
  EXPECT_TRUE(f.controller.isFadingOut());
  EXPECT_TRUE(f.closesWithin(1000));
  // With the panel gone the same key has to reach its widget again; a leftover filter would still
  // swallow it.
  press(Qt::Key_Escape);
  EXPECT_EQ(other.keys, (QList<int>{Qt::Key_A, Qt::Key_Escape}));
}

// Each row action: what reaches the owner (and whether the popover was
// already closing then), and whether the popover closes.
TEST(DestinationsPanelControllerTest, RoutesRowActions) {
  const QList<QUrl> files = {QUrl::fromLocalFile(QStringLiteral("/tmp/f1")),
                             QUrl::fromLocalFile(QStringLiteral("/tmp/f2"))};
  enum class Action { Drop, Click, Get, Send, Message, Remove };
  struct Case {
    const char* name;
    Action action;
    qint64 id;
    bool onlySelect;  // the owner set no drop callback
    // The whole log expected at the end of the case, in order. For a plain row the callback runs
    // before the fade-out starts; for a click on a link the "(closing)" suffix shows that the
    // fade-out comes first.
    QStringList logged;
    bool closes;
  };
  const Case cases[] = {
      {"drop on a row", Action::Drop, 1, false, {"drop 1 /tmp/f1 /tmp/f2"}, true},
      {"drop, select only", Action::Drop, 1, true, {"select 1"}, true},
      {"drop on the remote link",
       Action::Drop,
       kGlobalBrowserDestinationId,
       false,
       {"presentGlobal /tmp/f1 /tmp/f2"},
       true},
      {"drop on the local link",
       Action::Drop,
       kLocalBrowserDestinationId,
       false,
       {"present /tmp/f1 /tmp/f2"},
       true},
      {"click", Action::Click, 0, false, {"select 0"}, true},
      {"click on a link",
       Action::Click,
       kLocalBrowserDestinationId,
       false,
       {"browser -424242 (closing)"},
       true},
      {"get", Action::Get, 1, false, {"get 1"}, false},
      {"send", Action::Send, 1, false, {"send 1"}, false},
      {"message", Action::Message, 0, false, {"message 0"}, false},
      {"remove", Action::Remove, 1, false, {"remove 1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, since most actions close the popover and the log has to start
    // empty.
    PopoverFixture f;
    if (c.onlySelect) {
      f.controller.callbacks().onDropDestination = nullptr;
    }
    f.showShown(kTwo);
    // The row actions are called directly, without mouse events, so the cases cover the routing
    // and not the hit testing. Two entries make the ids 0 and 1 real rows.
    DestinationRowActions& a = f.controller.model().actions();
    switch (c.action) {
      case Action::Drop:
        a.onDropOnDestination(c.id, files);
        break;
      case Action::Click:
        a.onClickDestination(c.id);
        break;
      case Action::Get:
        a.onGetClipboard(c.id);
        break;
      case Action::Send:
        a.onSendClipboard(c.id);
        break;
      case Action::Message:
        a.onSendMessage(c.id);
        break;
      case Action::Remove:
        a.onRemoveDestination(c.id);
        break;
    }
    // The link rows have negative ids, while listed entries count up from 0, so the sign tells a
    // drop for the share service from one for the owner.
    const bool browserDrop = c.action == Action::Drop && c.id < 0;
    // The share starts only after the drop handling has returned.
    EXPECT_EQ(f.log, browserDrop ? QStringList() : c.logged);
    EXPECT_EQ(f.controller.isFadingOut(), c.closes);
    // Long enough for the delayed share call to arrive and for the fade-out to end; isVisible()
    // stays true until then.
    spinFor(200);
    EXPECT_EQ(f.log, c.logged);
    EXPECT_EQ(f.controller.isVisible(), !c.closes);
  }
}

TEST(DestinationsPanelControllerTest, LogsTransfersByStatusText) {
  PopoverFixture f;
  f.controller.logTransfer(QStringLiteral("a.txt"), QStringLiteral("1 KB"), QStringLiteral("Anna"),
                           QStringLiteral("received"));
  f.controller.logTransfer(QStringLiteral("b.txt"), QStringLiteral("2 KB"), QStringLiteral("Bea"),
                           QStringLiteral("timeout"));
  const QList<TransferHistoryEntry>& history = f.controller.model().transferHistory();
  ASSERT_EQ(history.size(), 2);
  // The newest transfer comes first, so the second call is at index 0. Its text "timeout" is
  // stored as failed.
  EXPECT_EQ(history.at(0).fileName, QLatin1String("b.txt"));
  EXPECT_EQ(history.at(0).status, TransferHistoryEntry::TransferStatus::failed);
  EXPECT_EQ(history.at(1).status, TransferHistoryEntry::TransferStatus::received);
}

}  // namespace
}  // namespace flicklet::test
