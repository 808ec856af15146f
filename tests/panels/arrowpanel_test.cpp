/*
 * Checks a callout panel, a rounded body with an arrow on its top or bottom edge. ArrowPanelView
 * paints the shape and fits a hosted widget into the body, and ArrowPanel is the window that cuts
 * itself to the same outline when no compositor runs. Painting is checked by rendering into an
 * image and probing single pixels, layout and mask by their coordinates. The probes depend on the
 * exact sizes set in each test, with 10 pixels of the height given to the arrow.
 */
#include <QImage>
#include <QLabel>
#include <QPointer>

#include <span>

#include <gtest/gtest.h>

#include "eventloop.h"
#include "panels/arrowpanelview.h"

namespace flicklet::test {
namespace {

// DrawWindowBackground is left out of the flags and the image starts transparent, so alpha 0 means
// that the view itself painted nothing there.
QImage rendered(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Probes in Qt coordinates: inside the arrow, beside it above the body, in
// the body's rounded corner, in the body, with the arrow on either edge.
TEST(ArrowPanelViewTest, CalloutPixelsInDarkAndLight) {
  struct Probe {
    QPoint at;
    bool filled;
  };
  const Probe top[] = {{{110, 3}, true},  {{60, 3}, false}, {{1, 11}, false}, {{218, 48}, false},
                       {{110, 30}, true}, {{105, 8}, true}, {{99, 1}, false}, {{217, 30}, true}};
  // The shape is mirrored within the 50 rows: y = 3 in the arrow becomes 49 - 3 = 46, and y = 11
  // in the corner becomes 38.
  const Probe bottom[] = {
      {{110, 46}, true}, {{60, 46}, false}, {{1, 38}, false}, {{110, 1}, true}, {{1, 1}, false}};
  ArrowPanelView view;
  view.resize(220, 50);
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    view.setDark(dark);
    const int grey = dark ? 31 : 250;
    const int alpha = dark ? 235 : 242;
    for (bool arrowAtBottom : {false, true}) {
      view.setArrowAtBottom(arrowAtBottom);
      const QImage image = rendered(view);
      // Both branches of the conditional need one type, and arrays of 8 and 5 probes differ, so
      // each is wrapped in a span.
      for (const Probe& p : arrowAtBottom ? std::span<const Probe>(bottom) : std::span(top)) {
        SCOPED_TRACE(testing::Message()
                     << (arrowAtBottom ? "bottom " : "top ") << p.at.x() << "," << p.at.y());
        const QColor c = image.pixelColor(p.at);
        if (p.filled) {
          EXPECT_NEAR(c.red(), grey, 1);
          EXPECT_NEAR(c.blue(), grey, 1);
          EXPECT_NEAR(c.alpha(), alpha, 1);
        } else {
          EXPECT_EQ(c.alpha(), 0);
        }
      }
    }
  }
}

// A panel pulled in at the screen's edge points off its centre, never
// into a corner.
TEST(ArrowPanelViewTest, ArrowMovesOffTheCentreUpToTheCorners) {
  ArrowPanelView view;
  view.resize(260, 86);
  struct Case {
    int offset;
    int tipX;
  };
  // The tip is at 260 / 2 + offset as long as the arrow stays clear of the corners. 100 gives 230,
  // but 500 is held at 242, which is 18 pixels from the right edge.
  for (const Case& c : {Case{0, 130}, Case{100, 230}, Case{-100, 30}, Case{500, 242}}) {
    SCOPED_TRACE(c.offset);
    view.setArrowOffset(c.offset);
    const QImage image = rendered(view);
    EXPECT_GT(image.pixelColor(c.tipX, 2).alpha(), 200);
    // Near its tip the arrow reaches less than 9 pixels to either side, so clear pixels on both
    // sides pin down where it points.
    EXPECT_EQ(image.pixelColor(c.tipX + 9, 2).alpha(), 0);
    EXPECT_EQ(image.pixelColor(c.tipX - 9, 2).alpha(), 0);
    EXPECT_EQ(image.pixelColor(1, 11).alpha(), 0);
    EXPECT_EQ(image.pixelColor(258, 11).alpha(), 0);
  }
}

TEST(ArrowPanelViewTest, HostedViewFillsTheBodyBelowTheArrow) {
  ArrowPanelView view;
  view.resize(220, 50);
  view.show();
  auto* list = new QLabel(QStringLiteral("rows"));
  view.setContentView(list);
  // Of the 50 rows the arrow takes 10, which leaves 40 for the label, starting at y = 10. With the
  // arrow at the bottom the body starts at y = 0.
  EXPECT_EQ(list->geometry(), QRect(0, 10, 220, 40));
  view.resize(260, 86);
  EXPECT_EQ(list->geometry(), QRect(0, 10, 260, 76));
  view.setArrowAtBottom(true);
  EXPECT_EQ(list->geometry(), QRect(0, 0, 260, 76));
  view.setArrowAtBottom(false);
  // The same view again stays, fitted anew.
  list->setGeometry(0, 0, 5, 5);
  view.setContentView(list);
  EXPECT_EQ(list->geometry(), QRect(0, 10, 260, 76));
  // The view owns the label and destroys it when the content is taken away. That need not happen
  // within the call, so the test waits for the guard to turn null.
  QPointer<QWidget> guard = list;
  view.setContentView(nullptr);
  EXPECT_EQ(view.contentView(), nullptr);
  EXPECT_TRUE(waitUntil([&guard] { return guard.isNull(); }, 2000));
  // Only the callout is left.
  EXPECT_NEAR(rendered(view).pixelColor(130, 40).alpha(), 242, 1);
}

// Without a compositor a window cannot be see-through, so the mask has to cut off the corners and
// the space beside the arrow. With one, transparent pixels do this and the mask stays empty.
TEST(ArrowPanelTest, MaskedToTheCalloutOnlyWithoutACompositor) {
  PanelWindow::setCompositorRunningForTesting(false);
  {
    ArrowPanel panel;
    panel.resize(220, 50);
    panel.show();
    const QRegion mask = panel.mask();
    EXPECT_TRUE(mask.contains(QPoint(110, 3)));
    EXPECT_FALSE(mask.contains(QPoint(60, 3)));
    EXPECT_FALSE(mask.contains(QPoint(1, 11)));
    EXPECT_TRUE(mask.contains(QPoint(110, 30)));
    // The mask has to follow a panel that is already shown: y = 3 beside the old arrow is now
    // body.
    panel.setArrow(true, 0);
    EXPECT_TRUE(panel.mask().contains(QPoint(110, 46)));
    EXPECT_FALSE(panel.mask().contains(QPoint(60, 46)));
    EXPECT_TRUE(panel.mask().contains(QPoint(60, 3)));
  }
  PanelWindow::setCompositorRunningForTesting(true);
  {
    ArrowPanel panel;
    panel.resize(220, 50);
    panel.show();
    EXPECT_TRUE(panel.mask().isEmpty());
  }
  // The override is shared by all panels in the process, so it is cleared for the tests that
  // follow.
  PanelWindow::setCompositorRunningForTesting(std::nullopt);
}

}  // namespace
}  // namespace flicklet::test
