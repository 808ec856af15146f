/*
 * Checks the list of destinations through what a user does with it: clicks, hovering, context
 * menus and file drops, besides row geometry and painted backgrounds. Entries go into a model,
 * which numbers the rows and holds the callbacks and the current drop target. The widget lays out
 * and paints these rows, finds the row under an event and calls the matching callback with the
 * row's id. Events are built by hand and sent directly to the widget, so no real pointer is
 * needed. The overlay and the popover panel differ in model, metrics and menu items.
 */
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "engine/messages/clipboardsyncmanager.h"
#include "fakeclock.h"
#include "panelfixture.h"
#include "panels/desktopdestinationsmodel.h"
#include "panels/destinationlistwidget.h"
#include "panels/destinationsmodel.h"
#include "platform/clipboard.h"

namespace flicklet::test {
namespace {

// These entries have the form that Destination::parseServiceString reads: host, user name, state
// and, for some, a version. State 1 is a busy peer, while 3 is used by the server and the cloud
// folder.
const QString kPeer = QStringLiteral("Mac.local,Anna,0,6.41");
const QString kBusyPeer = QStringLiteral("iMac.local,Bea,1,6.41");
const QString kRemote = QStringLiteral("nas|bob||/srv,Backup,3");
const QString kCloud = QStringLiteral("iCloud (iCloud).extension_placeholder,iCloud,3");
const QString kManual = QStringLiteral("10.0.1.5.extension_placeholder,Lab,0");
const QString kPlaceholder = QStringLiteral("no local destinations,no local destinations,0");

// One model and its list, in either panel's metrics, with every callback
// recorded.
struct ListFixture {
  // The order matters: the model is filled before the list is made, and the list is sized last,
  // because its height comes from sizeHint() and so from the number of rows.
  explicit ListFixture(bool overlay, const QStringList& entries, int width = 220) {
    if (overlay) {
      model = std::make_unique<DesktopDestinationsModel>(*settings);
    } else {
      model = std::make_unique<DestinationsModel>(*settings);
    }
    // Rows get their ids from 0 in the order of the entries, and either model adds the remote-link
    // row after them. One entry therefore gives two rows.
    model->updateDestinations(entries);
    DestinationRowActions& a = model->actions();
    // Each callback leaves a line of text in calls, so one comparison covers which callbacks ran,
    // with which id and in which order. The lambdas hold this, so the fixture has to stay where it
    // was built.
    a.onClickDestination = [this](qint64 id) { calls << QStringLiteral("click %1").arg(id); };
    a.onGetClipboard = [this](qint64 id) { calls << QStringLiteral("get %1").arg(id); };
    a.onSendClipboard = [this](qint64 id) { calls << QStringLiteral("send %1").arg(id); };
    a.onSendMessage = [this](qint64 id) { calls << QStringLiteral("message %1").arg(id); };
    a.onRemoveDestination = [this](qint64 id) { calls << QStringLiteral("remove %1").arg(id); };
    a.onSearchingTapped = [this] { calls << QStringLiteral("searching"); };
    a.onDropOnDestination = [this](qint64 id, const QList<QUrl>& urls) {
      // The record holds just the number of files; their paths are checked through the
      // filesDropped signal.
      calls << QStringLiteral("drop %1 %2").arg(id).arg(urls.size());
    };
    list = std::make_unique<DestinationListWidget>(
        *model, overlay ? DestinationListMetrics::overlay() : DestinationListMetrics::popover(),
        nullptr, nullptr, &sync);
    list->resize(width, list->sizeHint().height());
  }

  QPoint rowCentre(qsizetype index) const { return list->rowRect(index).center(); }
  // Press and release go to the same point. No button is held any more at the release, hence
  // Qt::NoButton, although the left one caused the event. sendEvent() delivers at once, so the
  // callback has run when this returns.
  void click(const QPoint& at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, list->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, list->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list.get(), &release);
  }
  QStringList menuTexts(qsizetype index) {
    const std::unique_ptr<QMenu> menu = list->contextMenuFor(model->destinations().at(index));
    if (!menu) {
      return {QStringLiteral("<none>")};
    }
    QStringList texts;
    for (const QAction* action : menu->actions()) {
      texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
  }
  // Items are found by their exact text, so a reworded item ends in the failure below. The
  // function returns void because ASSERT_TRUE and FAIL need that.
  void chooseInMenu(qsizetype index, const char* text) {
    const std::unique_ptr<QMenu> menu = list->contextMenuFor(model->destinations().at(index));
    ASSERT_TRUE(menu);
    for (QAction* action : menu->actions()) {
      if (action->text() == QLatin1String(text)) {
        action->trigger();
        // Leaving at once keeps the loop from going on through the menu after its action has run.
        return;
      }
    }
    FAIL() << "no item " << text;
  }

  // The order of these members counts. sync is built from the clipboard, settings and clock above
  // it, and destruction runs backwards, so the list goes before the model it refers to.
  PanelSettings settings;
  Clipboard clipboard;
  FakeClock clock;
  ClipboardSyncManager sync{clipboard, *settings, clock};
  std::unique_ptr<DestinationListModel> model;
  std::unique_ptr<DestinationListWidget> list;
  QStringList calls;
};

TEST(DestinationListWidgetTest, RowsSitAtTheMetricsOfEachPanel) {
  ListFixture overlay(true, {kPeer, kBusyPeer});  // + the remote-link row
  // With side margins of 4, a width of 220 leaves 212. The first row starts at 3, and each next
  // one 28 + 1 pixels lower, at 32 and 61.
  EXPECT_EQ(overlay.list->rowRect(0), QRect(4, 3, 212, 28));
  EXPECT_EQ(overlay.list->rowRect(1), QRect(4, 32, 212, 28));
  EXPECT_EQ(overlay.list->rowRect(2), QRect(4, 61, 212, 28));
  // An index past the end or below zero gives an empty rectangle, so asking for a row that is gone
  // does no harm.
  EXPECT_TRUE(overlay.list->rowRect(3).isEmpty());
  EXPECT_TRUE(overlay.list->rowRect(-1).isEmpty());
  // Three rows of 28, two gaps of 1 and margins of 3 above and below make 92.
  EXPECT_EQ(overlay.list->sizeHint().height(), 3 * 28 + 2 + 6);
  // The 1-pixel gap between rows and the margins belong to no row.
  EXPECT_FALSE(overlay.list->rowAt(QPoint(100, 31)).has_value());
  EXPECT_FALSE(overlay.list->rowAt(QPoint(2, 10)).has_value());
  // Row 0 covers y = 3 to 30, so 31 is the gap and 32 the first line of row 1.
  EXPECT_EQ(overlay.list->rowAt(QPoint(100, 32))->id, 1);

  ListFixture popover(false, {kPeer}, 260);
  // The popover has side margins of 5 and rows of 36: 260 - 10 = 250 wide, with the second row at
  // 3 + 36 + 1 = 40.
  EXPECT_EQ(popover.list->rowRect(0), QRect(5, 3, 250, 36));
  EXPECT_EQ(popover.list->rowRect(1), QRect(5, 40, 250, 36));
}

// The items are listed as menuTexts() writes them, with "-" for a separator, so the grouping is
// compared along with the texts.
struct MenuCase {
  bool overlay;
  QString entry;
  QStringList items;
};

// Clipboard sync is offered for peers in the overlay, busy or idle, and for no row of the popover.
// The cloud folder keeps the clipboard and message items, while servers and the placeholder can
// just be removed.
TEST(DestinationListWidgetTest, ContextMenuPerRowKind) {
  const QStringList peerOverlay = {QStringLiteral("Get Clipboard From Destination"),
                                   QStringLiteral("Send Clipboard To Destination"),
                                   QStringLiteral("Send Message To Destination"),
                                   QStringLiteral("-"),
                                   QStringLiteral("Sync Clipboard With This Device"),
                                   QStringLiteral("-"),
                                   QStringLiteral("Remove Destination")};
  const QStringList peerPopover = {QStringLiteral("Get Clipboard From Destination"),
                                   QStringLiteral("Send Clipboard To Destination"),
                                   QStringLiteral("Send Message To Destination"),
                                   QStringLiteral("-"), QStringLiteral("Remove Destination")};
  const QStringList removeOnly = {QStringLiteral("Remove Destination")};
  const MenuCase cases[] = {
      {true, kPeer, peerOverlay},
      {true, kBusyPeer, peerOverlay},
      {true, kManual, peerOverlay},
      // The cloud folder and remote servers are no machines to push a clipboard to.
      {true, kCloud, peerPopover},
      {true, kRemote, removeOnly},
      {true, kPlaceholder, removeOnly},
      {false, kPeer, peerPopover},
      {false, kCloud, peerPopover},
      {false, kRemote, removeOnly},
      {false, kPlaceholder, removeOnly},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.overlay ? "overlay " : "popover ") << c.entry.toStdString());
    // The entry under test becomes row 0, which puts the remote link at row 1 in either panel.
    ListFixture f(c.overlay, {c.entry});
    EXPECT_EQ(f.menuTexts(0), c.items);
    // The remote-link row has no menu.
    EXPECT_EQ(f.menuTexts(1), QStringList{QStringLiteral("<none>")});
  }
}

TEST(DestinationListWidgetTest, MenuItemsReportTheRowId) {
  // The placeholder goes first so that the peer has id 1; with the peer at 0, an id that was never
  // filled in could look right.
  ListFixture f(true, {kPlaceholder, kPeer});
  f.chooseInMenu(1, "Get Clipboard From Destination");
  f.chooseInMenu(1, "Send Clipboard To Destination");
  f.chooseInMenu(1, "Send Message To Destination");
  f.chooseInMenu(0, "Remove Destination");
  EXPECT_EQ(f.calls, (QStringList{QStringLiteral("get 1"), QStringLiteral("send 1"),
                                  QStringLiteral("message 1"), QStringLiteral("remove 0")}));
  // Unset callbacks make the items do nothing.
  f.model->actions() = DestinationRowActions{};
  f.chooseInMenu(1, "Send Message To Destination");
  // The count is still 4, so the list uses the callbacks the model has now. A copy taken when the
  // list was built would have recorded a fifth call.
  EXPECT_EQ(f.calls.size(), 4);
}

TEST(DestinationListWidgetTest, SyncToggleWritesTheHostAndShowsItsState) {
  ListFixture f(true, {kPeer});
  auto syncItem = [&f] {
    // A new menu is built for each look, so the check mark comes from the current setting and not
    // from the item that was just triggered.
    const std::unique_ptr<QMenu> menu = f.list->contextMenuFor(f.model->destinations().at(0));
    for (const QAction* action : menu->actions()) {
      if (action->text() == QLatin1String("Sync Clipboard With This Device")) {
        return action->isChecked();
      }
    }
    // FAIL would return without a value, which a lambda returning bool does not allow, so the
    // failure is added and false is returned.
    ADD_FAILURE() << "no sync item";
    return false;
  };
  EXPECT_FALSE(syncItem());
  f.chooseInMenu(0, "Sync Clipboard With This Device");
  // The host is stored and not the id, which follows the entry's place in the list and can belong
  // to another machine after an update.
  EXPECT_EQ(f.settings->stringArrayForKey(QStringLiteral("clipboardSyncHosts")),
            QStringList{QStringLiteral("Mac.local")});
  EXPECT_TRUE(syncItem());
  f.chooseInMenu(0, "Sync Clipboard With This Device");
  // Choosing the item again takes the host out instead of adding it a second time.
  EXPECT_TRUE(f.settings->stringArrayForKey(QStringLiteral("clipboardSyncHosts")).isEmpty());
  EXPECT_FALSE(syncItem());
}

TEST(DestinationListWidgetTest, ClicksPerRowKind) {
  ListFixture overlay(true, {});  // the placeholder and the remote link
  overlay.click(overlay.rowCentre(0));
  overlay.click(overlay.rowCentre(1));
  overlay.click(QPoint(100, 31));  // between rows
  // Three clicks leave two records, as the one in the gap hits no row. The overlay's placeholder
  // has a callback of its own without an id, and -424243 is the id of the global browser row.
  EXPECT_EQ(overlay.calls,
            (QStringList{QStringLiteral("searching"), QStringLiteral("click -424243")}));

  // The popover's placeholder is a row like any other.
  ListFixture popover(false, {kPlaceholder, kPeer});
  popover.click(popover.rowCentre(0));
  popover.click(popover.rowCentre(1));
  EXPECT_EQ(popover.calls, (QStringList{QStringLiteral("click 0"), QStringLiteral("click 1")}));
}

TEST(DestinationListWidgetTest, HoverFollowsThePointerAndLeavingClearsIt) {
  ListFixture f(true, {kPeer, kBusyPeer});
  // No button is held, which makes this a plain hover move. Sent by hand, it arrives whether or
  // not the widget is shown.
  auto move = [&f](const QPoint& at) {
    QMouseEvent event(QEvent::MouseMove, at, f.list->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(f.list.get(), &event);
  };
  move(f.rowCentre(1));
  EXPECT_EQ(f.list->hoveredId(), 1);
  move(f.rowCentre(0));
  EXPECT_EQ(f.list->hoveredId(), 0);
  // No move event comes from outside the widget, so without handling Leave the last row would stay
  // marked.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(f.list.get(), &leave);
  EXPECT_FALSE(f.list->hoveredId().has_value());
}

// Prepares a drag with two local files that exist and a web address. The files are real so that a
// test can see whether a drop leaves them in place.
class DropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"a.txt", "b.txt"}) {
      QFile file(dir.filePath(QLatin1String(name)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      paths << file.fileName();
    }
    // The web address stands between the files, so a filter that stopped at the first foreign URL
    // would lose b.txt.
    mime.setUrls({QUrl::fromLocalFile(paths.at(0)), QUrl(QStringLiteral("https://example.test/c")),
                  QUrl::fromLocalFile(paths.at(1))});
  }
  // Offered as copy or move, as a file manager does on Shift.
  template <typename Event>
  bool send(ListFixture& f, QEvent::Type type, const QPoint& at, const QMimeData* data) {
    // QDropEvent and QDragMoveEvent take the same arguments, with the type last, so one template
    // serves both. QDragEnterEvent takes no type, which is why the tests build it themselves.
    Event event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::ShiftModifier, type);
    // Move is preselected, so the widget has to change it to copy itself. If it accepted a move,
    // the program the drag came from could delete the originals.
    event.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(f.list.get(), &event);
    // The action has a meaning for an accepted event only, so a refused one is not checked for it.
    if (event.isAccepted()) {
      EXPECT_EQ(event.dropAction(), Qt::CopyAction);
    }
    return event.isAccepted();
  }

  QTemporaryDir dir;
  QStringList paths;
  QMimeData mime;
};

TEST_F(DropTest, DropOnARowReportsItsLocalFilesAsACopy) {
  ListFixture f(true, {kPeer, kBusyPeer});
  QStringList signalled;
  qint64 signalledId = 0;
  // The list is also the context object, so the connection ends with it and the lambda cannot run
  // later on variables that are gone.
  QObject::connect(f.list.get(), &DestinationListWidget::filesDropped, f.list.get(),
                   [&](qint64 id, const QStringList& dropped) {
                     signalledId = id;
                     signalled = dropped;
                   });
  QDragEnterEvent enter(f.rowCentre(0), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(f.list.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(send<QDragMoveEvent>(f, QEvent::DragMove, f.rowCentre(1), &mime));
  // The move over row 1 stores its id in the model, which marks the row for painting; the drop has
  // to clear it again.
  EXPECT_EQ(f.model->dropTargetId(), 1);
  EXPECT_TRUE(send<QDropEvent>(f, QEvent::Drop, f.rowCentre(1), &mime));
  // Row id 1 and two files: the mime data holds three URLs, and the web address is left out.
  EXPECT_EQ(f.calls, QStringList{QStringLiteral("drop 1 2")});
  EXPECT_EQ(signalledId, 1);
  EXPECT_EQ(signalled, paths);
  EXPECT_FALSE(f.model->dropTargetId().has_value());
  for (const QString& path : paths) {
    EXPECT_TRUE(QFile::exists(path));
  }
}

TEST_F(DropTest, DragsWithoutFilesOrOffTheRowsAreRefused) {
  ListFixture f(true, {kPeer});
  QMimeData text;
  text.setText(QStringLiteral("hello"));
  QDragEnterEvent enter(f.rowCentre(0), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f.list.get(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  // The drop is sent although the enter was refused, which shows that the drop handler checks the
  // data for itself.
  EXPECT_FALSE(send<QDropEvent>(f, QEvent::Drop, f.rowCentre(0), &text));

  // A new drag, with files.
  QDragEnterEvent files(f.rowCentre(0), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f.list.get(), &files);
  EXPECT_TRUE(files.isAccepted());
  EXPECT_TRUE(send<QDragMoveEvent>(f, QEvent::DragMove, f.rowCentre(0), &mime));
  EXPECT_EQ(f.model->dropTargetId(), 0);
  // The point (1, 1) lies in the margins, left of x = 4 and above y = 3. The move is refused and
  // the target cleared, but the drag goes on and may come back to a row.
  EXPECT_FALSE(send<QDragMoveEvent>(f, QEvent::DragMove, QPoint(1, 1), &mime));
  EXPECT_FALSE(f.model->dropTargetId().has_value());
  EXPECT_FALSE(send<QDropEvent>(f, QEvent::Drop, QPoint(1, 1), &mime));
  // This sets a target again, so that the leave event below has something to clear.
  send<QDragMoveEvent>(f, QEvent::DragMove, f.rowCentre(0), &mime);
  QDragLeaveEvent leave;
  QApplication::sendEvent(f.list.get(), &leave);
  EXPECT_FALSE(f.model->dropTargetId().has_value());
  EXPECT_TRUE(f.calls.isEmpty());
}

// The row background: clear, the hover tint of the appearance, the accent
// of a drop target; probed in the row's top margin, where nothing else draws.
TEST(DestinationListWidgetTest, PaintsHoverAndDropTargetBackgrounds) {
  ListFixture f(true, {kPeer, kBusyPeer});
  auto probe = [&f](qsizetype row) {
    QImage image(f.list->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Without the window background, the alpha at the probed point is that of the row's own tint,
    // and 0 where a row has none.
    f.list->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect r = f.list->rowRect(row);
    return image.pixelColor(r.center().x(), r.top() + 1);
  };
  EXPECT_EQ(probe(0).alpha(), 0);
  f.list->setDark(true);
  QMouseEvent move(QEvent::MouseMove, f.rowCentre(0), f.list->mapToGlobal(f.rowCentre(0)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(f.list.get(), &move);
  const QColor hoverDark = probe(0);
  // 0.12 * 255 = 30.6, which rounds to 31; in the light appearance 0.08 * 255 = 20.4 gives 20.
  EXPECT_NEAR(hoverDark.alpha(), 31, 1);  // white at 0.12
  EXPECT_EQ(hoverDark.red(), 255);
  // No new move event is sent, so the hovered row has to survive the change of appearance and take
  // its new tint.
  f.list->setDark(false);
  const QColor hoverLight = probe(0);
  EXPECT_NEAR(hoverLight.alpha(), 20, 1);  // black at 0.08
  EXPECT_EQ(hoverLight.red(), 0);

  // The target is set on the model without a drag, which shows that the list paints from the
  // model's state.
  f.model->setDropTargetId(1);
  const QColor accent = f.list->palette().color(QPalette::Highlight);
  const QColor target = probe(1);
  EXPECT_NEAR(target.alpha(), 51, 1);  // accent at 0.2
  // At alpha 51 a premultiplied image keeps a channel in steps of 255 / 51 = 5, so the colour read
  // back can be off by up to 3. White and black above come back exactly.
  EXPECT_NEAR(target.red(), accent.red(), 3);
  EXPECT_NEAR(target.blue(), accent.blue(), 3);
  EXPECT_EQ(probe(0).alpha(), hoverLight.alpha());  // the hover stays on its own row
}

}  // namespace
}  // namespace flicklet::test
