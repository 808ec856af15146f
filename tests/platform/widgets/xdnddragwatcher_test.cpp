/*
 * Checks XdndDragWatcher on a private X server, where the fixture's second X client takes the drag
 * selection while xdotool holds a pointer button. The watcher's signals are appended to events in
 * the order they come, and the tests wait on the length of that list while the event loop turns.
 * The button goes down before the selection is taken, and letting it go ends the drag. The last
 * test covers a watcher with no X display.
 */
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "../privatexserver.h"
#include "eventloop.h"
#include "platform/widgets/xdnddragwatcher.h"

namespace flicklet::test {
namespace {

// A drag source as far as the watcher can tell: another X client that takes
// the XdndSelection, with a pointer button held through xdotool (XTEST).
class XdndDragWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
      GTEST_SKIP() << "xdotool is not installed";
    }
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    source = xcb_connect(server.display().constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(source), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(source)).data;
    window = xcb_generate_id(source);
    // A selection is owned by a window, so the client needs one; it is never mapped.
    xcb_create_window(source, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char name[] = "XdndSelection";
    // The 0 asks the server to create the atom if it does not exist yet. Atom numbers belong to
    // one server, so the name is looked up on each run. The reply is the caller's to free.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        source, xcb_intern_atom(source, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    ASSERT_NE(atom, nullptr);
    selection = atom->atom;
    std::free(atom);
    QObject::connect(&watcher, &XdndDragWatcher::dragStarted, &watcher,
                     [this] { events << QStringLiteral("started"); });
    QObject::connect(&watcher, &XdndDragWatcher::dragEnded, &watcher,
                     [this] { events << QStringLiteral("ended"); });
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when source is still null.
    if (source != nullptr) {
      xcb_disconnect(source);
    }
  }

  void takeSelection() {
    xcb_set_selection_owner(source, window, selection, XCB_CURRENT_TIME);
    // xcb queues requests; without the flush the server might not see the new owner while the test
    // waits.
    xcb_flush(source);
  }
  void xdotool(const QStringList& args) { ASSERT_EQ(server.xdotool(args), QString()); }

  PrivateXServer server;
  // Must stay below server: its initializer reads the display, and reverse destruction ends the
  // watcher before the server.
  XdndDragWatcher watcher{nullptr, server.display()};
  xcb_connection_t* source = nullptr;
  xcb_window_t window = 0;
  xcb_atom_t selection = 0;
  QStringList events;
};

TEST_F(XdndDragWatcherTest, ADragLastsFromTheSelectionTakeWhileAButtonIsDown) {
  ASSERT_TRUE(watcher.start());
  EXPECT_FALSE(watcher.dragInProgress());
  xdotool({QStringLiteral("mousemove"), QStringLiteral("50"), QStringLiteral("50"),
           QStringLiteral("mousedown"), QStringLiteral("1")});
  takeSelection();
  ASSERT_TRUE(waitUntil([this] { return !events.isEmpty(); }, 5000));
  // Gives a repeated "started" or an early "ended" time to show up while the button is still down.
  spinFor(300);
  EXPECT_EQ(events, QStringList{QStringLiteral("started")});
  EXPECT_TRUE(watcher.dragInProgress());
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  ASSERT_TRUE(waitUntil([this] { return events.size() == 2; }, 5000));
  EXPECT_FALSE(watcher.dragInProgress());

  // The same program starting its next drag takes the selection again.
  xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
  // The owner is the same window as before, so the watcher has to react to the taking itself, not
  // to a change of owner.
  takeSelection();
  ASSERT_TRUE(waitUntil([this] { return events.size() == 3; }, 5000));
  EXPECT_EQ(events.last(), QLatin1String("started"));
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  EXPECT_TRUE(waitUntil([this] { return events.size() == 4; }, 5000));
}

TEST(XdndDragWatcherNoDisplayTest, SeesNoDragWithoutAnXServer) {
  XdndDragWatcher watcher;  // offscreen: no X display of the application's
  EXPECT_FALSE(watcher.start());
  EXPECT_FALSE(watcher.isRunning());
}

}  // namespace
}  // namespace flicklet::test
