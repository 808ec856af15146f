/*
 * Checks the overlay panel's sizes and positions as plain arithmetic, then its view's painting,
 * theme and hosted content, and last the panel window itself. The geometry works in bottom-left
 * coordinates while the expected positions are mostly given in Qt's top-left ones, so those cases
 * convert in and out with one fixed screen height. The view and window tests use real widgets and
 * run the event loop where a result may arrive late, such as a deletion or a followed move.
 */
#include <QImage>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include "eventloop.h"
#include "panels/overlaypanel.h"
#include "panels/overlaypanelgeometry.h"
#include "platform/widgets/appearance.h"
#include "platform/widgets/screencoordinates.h"

namespace flicklet::test {
namespace {

constexpr double kScreenHeight = 900;
// A 1440 × 900 screen with a 25-pixel panel along its top edge.
const QRectF kVisibleFrame = ScreenCoordinates::fromQt(QRectF(0, 25, 1440, 875), kScreenHeight);

TEST(OverlayPanelGeometryTest, SizeFollowsTheRowCount) {
  // Up to one row the panel is 180 × 34. From two rows on it is 220 wide and gains 28 in height
  // per row: five rows give 34 + 4 × 28 = 146.
  const std::pair<qsizetype, QSizeF> cases[] = {
      {0, {180, 34}}, {1, {180, 34}}, {2, {220, 62}}, {3, {220, 90}}, {5, {220, 146}}};
  for (const auto& [rows, size] : cases) {
    EXPECT_EQ(OverlayPanelGeometry::sizeForRows(rows), size) << rows;
  }
  // Growing keeps the top and left edges.
  const QRectF grown =
      OverlayPanelGeometry::resizedKeepingTop(QRectF(50, 500, 180, 34), QSizeF(220, 90));
  EXPECT_EQ(grown, QRectF(50, 444, 220, 90));
}

TEST(OverlayPanelGeometryTest, PinnedBesideTheDropZoneByPreference) {
  // The drop zone at (1000, 300), 200 × 100 in Qt's coordinates.
  const QRectF zone = ScreenCoordinates::fromQt(QRectF(1000, 300, 200, 100), kScreenHeight);
  const QSizeF size(220, 62);
  // 0 to 2 lie right of the zone at 1000 + 200 - 12 = 1188, 3 to 5 left of it at 1000 - 220 + 12 =
  // 792, in each group with bottom edges, middles or top edges aligned. Values out of range still
  // give a place: -1 that of 1, 6 that of 3 and 7 that of 4.
  const std::pair<qint64, QPointF> cases[] = {
      {0, {1188, 338}}, {1, {1188, 319}},  {2, {1188, 300}}, {3, {792, 338}}, {4, {792, 319}},
      {5, {792, 300}},  {-1, {1188, 319}}, {6, {792, 338}},  {7, {792, 319}},
  };
  for (const auto& [pref, topLeft] : cases) {
    const QPointF origin = OverlayPanelGeometry::pinnedOrigin(zone, pref, size);
    EXPECT_EQ(ScreenCoordinates::toQt(QRectF(origin, size), kScreenHeight).topLeft(), topLeft)
        << "preference " << pref;
  }
}

TEST(OverlayPanelGeometryTest, AtPointHangsBelowRightAndStaysOnTheVisibleFrame) {
  struct Case {
    QPointF cursor;  // Qt coordinates
    QSizeF size;
    QPointF topLeft;
  };
  // The second case would reach 1580 and 914, so it is pushed back to 1440 - 180 = 1260 and 900 -
  // 34 = 866.
  const Case cases[] = {
      {{100, 800}, {180, 34}, {100, 800}},
      {{1400, 880}, {180, 34}, {1260, 866}},
      {{1430, 10}, {220, 62}, {1220, 25}},  // under the top panel
      {{-50, 400}, {180, 34}, {0, 400}},
  };
  for (const Case& c : cases) {
    const QPointF p = ScreenCoordinates::pointFromQt(c.cursor, kScreenHeight);
    const QPointF origin = OverlayPanelGeometry::originAtPoint(p, c.size, kVisibleFrame);
    EXPECT_EQ(ScreenCoordinates::toQt(QRectF(origin, c.size), kScreenHeight).topLeft(), c.topLeft)
        << c.cursor.x() << "," << c.cursor.y();
  }
  // Larger than the frame: the left and top edges stay in view.
  const QSizeF huge(2000, 1000);
  const QPointF origin =
      OverlayPanelGeometry::originAtPoint(QPointF(700, 400), huge, kVisibleFrame);
  EXPECT_EQ(ScreenCoordinates::toQt(QRectF(origin, huge), kScreenHeight).topLeft(), QPointF(0, 25));
}

QImage rendered(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Leaving out DrawWindowBackground keeps the widget's default background from filling the image,
  // so corners the view doesn't paint stay transparent.
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

void expectPixel(const QImage& image, int x, int y, int grey, int alpha) {
  const QColor c = image.pixelColor(x, y);
  // A premultiplied image stores colours scaled by alpha, and reading them back can be off by one
  // through rounding.
  EXPECT_NEAR(c.red(), grey, 1) << x << "," << y;
  EXPECT_NEAR(c.green(), grey, 1);
  EXPECT_NEAR(c.blue(), grey, 1);
  EXPECT_NEAR(c.alpha(), alpha, 1);
}

TEST(OverlayPanelViewTest, BackgroundInDarkAndLightWithClearCorners) {
  OverlayPanelView view;
  view.resize(180, 34);
  view.setDark(true);
  QImage dark = rendered(view);
  expectPixel(dark, 90, 17, 31, 240);
  EXPECT_EQ(dark.pixelColor(0, 0).alpha(), 0);
  view.setDark(false);
  QImage light = rendered(view);
  expectPixel(light, 90, 17, 250, 245);
  EXPECT_EQ(light.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(light.pixelColor(179, 33).alpha(), 0);
}

TEST(OverlayPanelViewTest, FollowsTheDesktopsDarkOrLightChoice) {
  Appearance appearance;
  OverlayPanelView view(nullptr, &appearance);
  EXPECT_EQ(view.isDark(), appearance.isDark());
  for (bool dark : {true, false}) {
    // Emits the signal by name without touching the desktop's setting. The appearance object's own
    // state stays as it was, so for one of the two values the view can only be right by using the
    // signal's argument.
    QMetaObject::invokeMethod(&appearance, "darkChanged", Qt::DirectConnection, Q_ARG(bool, dark));
    EXPECT_EQ(view.isDark(), dark);
  }
}

TEST(OverlayPanelViewTest, HostedViewFillsItAndIsReplaced) {
  OverlayPanelView view;
  // Qt puts off the resize events of a hidden widget until it is shown, so the content would not
  // follow yet.
  view.show();
  auto* first = new QLabel(QStringLiteral("first"));
  view.setContentView(first);
  view.resize(220, 90);
  EXPECT_EQ(first->geometry(), QRect(0, 0, 220, 90));
  view.resize(180, 34);
  EXPECT_EQ(first->geometry(), QRect(0, 0, 180, 34));

  QPointer<QWidget> old = first;
  auto* second = new QLabel(QStringLiteral("second"));
  view.setContentView(second);
  EXPECT_EQ(view.contentView(), second);
  EXPECT_EQ(second->geometry(), QRect(0, 0, 180, 34));
  // The view owns its content and leaves the old one to be deleted through the event loop, so the
  // pointer may stay valid for a moment.
  EXPECT_TRUE(waitUntil([&old] { return old.isNull(); }, 2000));
  QPointer<QWidget> secondGuard = second;
  view.setContentView(nullptr);
  EXPECT_EQ(view.contentView(), nullptr);
  EXPECT_TRUE(waitUntil([&secondGuard] { return secondGuard.isNull(); }, 2000));
}

TEST(OverlayPanelTest, RolesForPinnedAndAtPoint) {
  OverlayPanel pinned(OverlayPanel::Placement::Pinned);
  // A pinned panel must not take the focus, while one at a point may have it. Both bypass the
  // window manager, which could otherwise move them from the computed place.
  EXPECT_TRUE(pinned.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(pinned.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
  EXPECT_TRUE(pinned.testAttribute(Qt::WA_ShowWithoutActivating));
  OverlayPanel atPoint(OverlayPanel::Placement::AtPoint);
  EXPECT_FALSE(atPoint.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(atPoint.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
  EXPECT_FALSE(atPoint.testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST(OverlayPanelTest, PinnedPanelFollowsTheDropZoneMoves) {
  PanelWindow zone(PanelRole::DropZone);
  zone.setGeometry(1000, 300, 200, 100);
  zone.show();
  OverlayPanel pinned(OverlayPanel::Placement::Pinned);
  pinned.setGeometry(1188, 338, 220, 62);
  pinned.show();
  zone.addChildWindow(&pinned);
  zone.move(900, 250);
  EXPECT_TRUE(waitUntil([&pinned] { return pinned.pos() == QPoint(1088, 288); }, 2000))
      << pinned.pos().x() << "," << pinned.pos().y();
  zone.removeChildWindow(&pinned);
  zone.move(950, 250);
  spinFor(50);
  EXPECT_EQ(pinned.pos(), QPoint(1088, 288));
}

TEST(OverlayPanelTest, MaskedToTheRoundedShapeOnlyWithoutACompositor) {
  PanelWindow::setCompositorRunningForTesting(false);
  {
    OverlayPanel panel(OverlayPanel::Placement::Pinned);
    panel.resize(180, 34);
    panel.show();
    const QRegion mask = panel.mask();
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(179, 33)));
    EXPECT_TRUE(mask.contains(QPoint(90, 17)));
    EXPECT_TRUE(mask.contains(QPoint(90, 0)));
    panel.resize(220, 62);
    // x = 200 lies outside the first mask, which was 180 wide, so it is inside only if the resize
    // made a new one.
    EXPECT_TRUE(panel.mask().contains(QPoint(200, 31)));
    EXPECT_FALSE(panel.mask().contains(QPoint(219, 61)));
  }
  PanelWindow::setCompositorRunningForTesting(true);
  {
    OverlayPanel panel(OverlayPanel::Placement::Pinned);
    panel.resize(180, 34);
    panel.show();
    EXPECT_TRUE(panel.mask().isEmpty());
  }
  // Drops the override again, or later tests in this process would go by a forced answer instead
  // of the real desktop.
  PanelWindow::setCompositorRunningForTesting(std::nullopt);
}

}  // namespace
}  // namespace flicklet::test
