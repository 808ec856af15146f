/*
 * Checks where the drop catchers are placed, when they are shown and what they do with a drag. The
 * first test runs DropShelf::layout() on made-up screens; the others use ShelfFixture, whose shelf
 * makes real catcher windows. There install() comes first, place() hands over the anchor, and
 * after the screen list changes screensChanged() makes the shelf read it again. Rectangles are
 * written in Qt's coordinates and converted on the way in, and drag events sent to a catcher end
 * up as calls in RecordingDropTarget.
 */
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <gtest/gtest.h>

#include "eventloop.h"
#include "fakeclock.h"
#include "panelfixture.h"
#include "panels/dropshelf.h"
#include "platform/widgets/screencoordinates.h"

namespace flicklet::test {
namespace {

using Screen = DropShelf::Screen;

// The conversion needs the primary screen's height. The layout test uses this one value in both
// directions, so its results do not depend on the real screen.
constexpr double kPrimaryHeight = 900;

// A screen given in Qt's coordinates (a top panel of that height).
Screen screen(const char* name, const QRect& qt, int topPanel) {
  // The first rectangle is the whole screen, the second what the top panel leaves free. With a
  // panel of 22 on a 900 high screen the second starts at 22 and is 878 high; with 0 both are
  // equal, which marks a screen without a top panel.
  return {QString::fromLatin1(name), ScreenCoordinates::fromQt(QRectF(qt), kPrimaryHeight),
          ScreenCoordinates::fromQt(QRectF(qt.adjusted(0, topPanel, 0, 0)), kPrimaryHeight)};
}

QRectF cocoa(const QRect& qt) {
  return ScreenCoordinates::fromQt(QRectF(qt), kPrimaryHeight);
}

TEST(DropShelfTest, CatcherFramesPerScreen) {
  const Screen main = screen("main", {0, 0, 1440, 900}, 22);
  const Screen right = screen("right", {1440, 0, 1920, 1080}, 24);
  const Screen bare = screen("bare", {0, 900, 1440, 900}, 0);
  struct Case {
    const char* name;
    QRect anchor;  // Qt coordinates
    QList<Screen> screens;
    // One entry per screen, in the order of the screens. An entry of std::nullopt means that the
    // screen gets no catcher frame.
    QList<std::optional<QRect>> frames;  // Qt coordinates, per screen
  };
  // A catcher reaches 8 past the anchor on both sides and is twice its height: 1000 - 8 = 992, 24
  // + 16 = 40, 2 * 22 = 44. At the right edge 1422 + 40 would pass 1440, so x becomes 1400. In the
  // second-screen sum 12 is half the anchor's width and 20 half the catcher's, which keeps the
  // same distance from the right edge on both screens. On a bottom panel it ends at the anchor's
  // top: 876 - 48 = 828.
  const Case cases[] = {
      {"below the status item", {1000, 0, 24, 22}, {main}, {QRect(992, 22, 40, 44)}},
      // G = 1440 - 1024 = 416: 3360 - 416 - 12 - 20 = 2912, below that top panel.
      {"a second screen with a top panel",
       {1000, 0, 24, 22},
       {main, right, bare},
       {QRect(992, 22, 40, 44), QRect(2912, 24, 40, 44), std::nullopt}},
      {"pulled in at the right edge", {1430, 0, 24, 22}, {main}, {QRect(1400, 22, 40, 44)}},
      {"pulled in at the left edge", {0, 0, 10, 22}, {main}, {QRect(0, 22, 26, 44)}},
      {"above it on a bottom panel", {1000, 876, 24, 24}, {main}, {QRect(992, 828, 40, 48)}},
      // The main screen counts as the status item's, and both are pulled in.
      {"anchor off every screen",
       {5000, 0, 24, 22},
       {main, right},
       {QRect(1400, 22, 40, 44), QRect(3320, 24, 40, 44)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<DropShelf::Placement> placements = DropShelf::layout(cocoa(c.anchor), c.screens);
    // Stops here on a wrong count, because the loop uses the same index for placements, screens
    // and frames.
    ASSERT_EQ(placements.size(), c.frames.size());
    for (qsizetype i = 0; i < placements.size(); ++i) {
      EXPECT_EQ(placements.at(i).screen, c.screens.at(i).name);
      std::optional<QRect> qt;
      if (placements.at(i).frame) {
        qt = ScreenCoordinates::toQt(*placements.at(i).frame, kPrimaryHeight).toRect();
      }
      // Compares the optionals themselves, so a frame where none is expected fails just like a
      // wrong rectangle.
      EXPECT_EQ(qt, c.frames.at(i)) << i;
    }
  }
}

class RecordingDropTarget final : public StatusDropTarget {
 public:
  QStringList calls;
  // What performDragOperation() returns. It starts as false, so a drop counts as declined unless a
  // test changes it.
  bool answer = false;
  void draggingEntered(Qt::DropActions /*actions*/) override { calls << QStringLiteral("entered"); }
  void draggingExited() override { calls << QStringLiteral("exited"); }
  bool performDragOperation(const QStringList& paths) override {
    calls << QStringLiteral("perform ") + paths.join(QLatin1Char(' '));
    return answer;
  }
};

// A shelf over screens the test sets, in the real primary screen's
// coordinates (the catchers are real windows).
struct ShelfFixture {
  // The shelf is built from target and settings, so both are declared before it and destroyed
  // after it.
  PanelSettings settings;
  RecordingDropTarget target;
  DropShelf shelf{target, *settings};
  QList<Screen> screens;
  // Set before the constructor's body runs, where screenAt() already needs it.
  const double height = ScreenCoordinates::primaryScreenHeight();

  ShelfFixture() {
    screens = {screenAt("main", {0, 0, 1440, 900}, 22),
               screenAt("right", {1440, 0, 1920, 1080}, 24)};
    // The source returns the fixture's list as it is at the time of the call. A test therefore
    // edits screens and then calls screensChanged().
    shelf.setScreenSource([this] { return screens; });
  }
  Screen screenAt(const char* name, const QRect& qt, int topPanel) const {
    return {QString::fromLatin1(name), ScreenCoordinates::fromQt(QRectF(qt), height),
            ScreenCoordinates::fromQt(QRectF(qt.adjusted(0, topPanel, 0, 0)), height)};
  }
  void place(const QRect& qtAnchor) {
    shelf.positionBelowStatusItemRect(ScreenCoordinates::fromQt(QRectF(qtAnchor), height));
  }
  DropCatcher* catcher(const char* name) const {
    // QMap::value() gives a null pointer for a name that is not in the map, so a missing catcher
    // can be compared with nullptr.
    return shelf.catchers().value(QString::fromLatin1(name));
  }
};

TEST(DropShelfTest, ShownOnlyOncePlacedAndAnEmptyAnchorMovesNothing) {
  ShelfFixture f;
  f.shelf.install();
  ASSERT_NE(f.catcher("main"), nullptr);
  EXPECT_FALSE(f.catcher("main")->isVisible());  // not at a corner before the first layout
  // An anchor of width 0 must not count as the first placement: no rectangle is remembered and the
  // catchers stay hidden.
  f.place({1000, 0, 0, 22});
  EXPECT_FALSE(f.shelf.lastAnchorRect().has_value());
  EXPECT_FALSE(f.catcher("main")->isVisible());

  f.place({1000, 0, 24, 22});
  EXPECT_TRUE(f.catcher("main")->isVisible());
  EXPECT_EQ(f.catcher("main")->geometry(), QRect(992, 22, 40, 44));
  EXPECT_EQ(f.catcher("right")->geometry(), QRect(2912, 24, 40, 44));
  const std::optional<QRectF> placed = f.shelf.lastAnchorRect();
  const int changes = f.shelf.geometryChanges();
  // Zero width, zero height and a negative width are all refused. Their x of 700 differs from the
  // placed 1000, so accepting one of them would show in the remembered anchor and the frame.
  for (const QRect& empty : {QRect(700, 0, 0, 22), QRect(700, 0, 24, 0), QRect(700, 0, -3, 22)}) {
    f.place(empty);
  }
  EXPECT_EQ(f.shelf.lastAnchorRect(), placed);
  EXPECT_EQ(f.shelf.geometryChanges(), changes);
  EXPECT_EQ(f.catcher("main")->geometry(), QRect(992, 22, 40, 44));
}

// The status item's place is handed in every 2 s for the life of the
// program: with nothing changed that touches no window.
TEST(DropShelfTest, AMinuteOfTicksWithNothingChangedSetsNoFrame) {
  ShelfFixture f;
  FakeClock clock;
  f.shelf.install();
  const QRect anchor(1000, 0, 24, 22);
  // The timer's callback refers to f, and as the last of the three it is destroyed first. The fake
  // clock moves when advance() is called, so the minute passes without waiting.
  std::unique_ptr<ClockTimer> timer =
      clock.startTimer(std::chrono::seconds(2), true, [&f, anchor] { f.place(anchor); });
  f.place(anchor);
  const int changes = f.shelf.geometryChanges();
  // The first placement sets one frame on each of the two screens.
  EXPECT_EQ(changes, 2);
  const QMap<QString, DropCatcher*> before = f.shelf.catchers();
  const WId mainWindow = f.catcher("main")->winId();
  // A minute at one call every 2 s makes 30 calls with the same anchor.
  clock.advance(std::chrono::minutes(1));
  EXPECT_EQ(f.shelf.geometryChanges(), changes);
  EXPECT_EQ(f.shelf.catchers(), before);
  // The same native window id shows that the window was kept, not destroyed and made again at the
  // same place.
  EXPECT_EQ(f.catcher("main")->winId(), mainWindow);

  // The status item moves: one frame per screen.
  f.place(QRect(900, 0, 24, 22));
  EXPECT_EQ(f.shelf.geometryChanges(), changes + 2);
}

TEST(DropShelfTest, ScreensComeAndGoWithTheirCatchers) {
  ShelfFixture f;
  f.shelf.install();
  f.place({1000, 0, 24, 22});
  // A QPointer turns null when the widget is destroyed. The map drops the catcher at once, but the
  // widget may go later, so its end is waited for.
  QPointer<DropCatcher> right = f.catcher("right");
  ASSERT_FALSE(right.isNull());
  const Screen second = f.screens.takeLast();
  f.shelf.screensChanged();
  EXPECT_EQ(f.catcher("right"), nullptr);
  EXPECT_TRUE(waitUntil([&right] { return right.isNull(); }, 2000));
  f.screens.append(second);
  f.shelf.screensChanged();
  ASSERT_NE(f.catcher("right"), nullptr);
  // No new anchor was handed in, so the shelf has placed the new catcher from the one it
  // remembered.
  EXPECT_EQ(f.catcher("right")->geometry(), QRect(2912, 24, 40, 44));
  EXPECT_TRUE(f.catcher("right")->isVisible());

  // The second screen loses its top panel: its catcher goes away, then back.
  f.screens.last() = f.screenAt("right", {1440, 0, 1920, 1080}, 0);
  f.shelf.screensChanged();
  // Losing the top panel hides the catcher but leaves it in the map, unlike losing the screen.
  EXPECT_FALSE(f.catcher("right")->isVisible());
  f.screens.last() = second;
  f.shelf.screensChanged();
  EXPECT_TRUE(f.catcher("right")->isVisible());
}

TEST(DropShelfTest, MappedOnlyWhileADragIsUnderWay) {
  ShelfFixture f;
  f.shelf.install();
  f.shelf.setDragInProgress(false);
  f.place({1000, 0, 24, 22});
  spinFor(10);
  // The catchers may linger for a while after a drag is reported as over, so this waits for them
  // to go instead of expecting it at once.
  EXPECT_TRUE(waitUntil([&f] { return !f.catcher("main")->isVisible(); }, 3000));
  f.shelf.setDragInProgress(true);
  EXPECT_TRUE(f.catcher("main")->isVisible());
  EXPECT_TRUE(f.catcher("right")->isVisible());
  // It lingers after the buttons come up, for the drop message to arrive.
  f.shelf.setDragInProgress(false);
  EXPECT_TRUE(f.catcher("main")->isVisible());
  EXPECT_TRUE(waitUntil([&f] { return !f.catcher("main")->isVisible(); }, 3000));
  f.shelf.setHidden(true);
  // Hidden outranks a drag. The drag stays noted, which is why clearing the flag below shows the
  // catcher again without another call.
  f.shelf.setDragInProgress(true);
  EXPECT_FALSE(f.catcher("main")->isVisible());
  f.shelf.setHidden(false);
  EXPECT_TRUE(f.catcher("main")->isVisible());
}

TEST(DropShelfTest, DragsAreForwardedAndEveryDropTakenAsACopy) {
  ShelfFixture f;
  f.settings->setBool(QStringLiteral("dropCatcherDebug"), true);
  f.shelf.install();
  f.place({1000, 0, 24, 22});
  DropCatcher* catcher = f.catcher("main");
  // The drag events keep a pointer to their mime data, so both objects have to live until the last
  // event is sent.
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a")),
                 QUrl::fromLocalFile(QStringLiteral("/tmp/b"))});
  QMimeData text;
  text.setText(QStringLiteral("hello"));
  const QPoint at(20, 20);
  const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;

  // Capturing starts after the setup, so that the text compared at the end comes from the drag
  // events alone.
  testing::internal::CaptureStdout();
  QDragEnterEvent refused(at, offered, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(catcher, &refused);
  // A drag without files is turned away before the status item hears of it, and it adds no line to
  // the debug output either.
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_TRUE(f.target.calls.isEmpty());

  QDragEnterEvent enter(at, offered, &files, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(catcher, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(catcher->isActive());
  QDragMoveEvent move(at, offered, &files, Qt::LeftButton, Qt::ShiftModifier);
  // Asks for a move on purpose. The catcher has to change it to a copy, since a source told that
  // its files were moved may delete them.
  move.setDropAction(Qt::MoveAction);
  QApplication::sendEvent(catcher, &move);
  EXPECT_EQ(move.dropAction(), Qt::CopyAction);
  QDragLeaveEvent leave;
  QApplication::sendEvent(catcher, &leave);
  EXPECT_FALSE(catcher->isActive());

  // The leave ended the first drag, so a drop needs a new enter before it.
  QDragEnterEvent again(at, offered, &files, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(catcher, &again);
  QDropEvent drop(at, offered, &files, Qt::LeftButton, Qt::ShiftModifier);
  drop.setDropAction(Qt::MoveAction);
  QApplication::sendEvent(catcher, &drop);
  // Declined by the status item (no destinations), taken as a copy all the same.
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  EXPECT_FALSE(catcher->isActive());
  // The drop ends the second drag with perform and no second exited. The drag move appears neither
  // here nor in the debug output.
  EXPECT_EQ(f.target.calls,
            (QStringList{QStringLiteral("entered"), QStringLiteral("exited"),
                         QStringLiteral("entered"), QStringLiteral("perform /tmp/a /tmp/b")}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[DropCatcher] draggingEntered\n[DropCatcher] draggingExited\n"
            "[DropCatcher] draggingEntered\n[DropCatcher] performDragOperation\n");
}

}  // namespace
}  // namespace flicklet::test
