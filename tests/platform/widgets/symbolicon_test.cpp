#include <QImage>

#include <gtest/gtest.h>

#include "platform/widgets/symbolicon.h"

namespace flicklet::test {
namespace {

const char* const kSymbols[] = {"globe",
                                "safari",
                                "icloud",
                                "ipad",
                                "iphone",
                                "laptopcomputer",
                                "desktopcomputer",
                                "arrow.up.circle.fill",
                                "arrow.down.circle.fill",
                                "xmark.circle.fill"};

// Every symbol a row or a history entry names is ours to draw when the
// desktop has no icon theme (Xvfb, offscreen), and comes out in the colour
// asked for, on a clear ground.
TEST(SymbolIconTest, BundledSymbolsDrawInTheGivenColour) {
  const QColor tint(10, 132, 255);
  for (const char* name : kSymbols) {
    SCOPED_TRACE(name);
    const QString symbol = QString::fromLatin1(name);
    ASSERT_TRUE(SymbolIcon::hasBundledSymbol(symbol));
    EXPECT_FALSE(SymbolIcon::themeNames(symbol).isEmpty());
    const QImage image = SymbolIcon::bundledPixmap(symbol, tint, 20, 2.0)
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(40, 40));
    int opaque = 0;
    int clear = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() == 255) {
          ++opaque;
          EXPECT_EQ(c.rgb(), tint.rgb()) << x << "," << y;
        } else if (c.alpha() == 0) {
          ++clear;
        }
      }
    }
    EXPECT_GT(opaque, 20);
    EXPECT_GT(clear, 200);
  }
}

TEST(SymbolIconTest, UnknownSymbolsAndEmptySizesGiveNothing) {
  EXPECT_FALSE(SymbolIcon::hasBundledSymbol(QStringLiteral("no.such.symbol")));
  EXPECT_TRUE(SymbolIcon::pixmap(QStringLiteral("no.such.symbol"), Qt::red, 16).isNull());
  EXPECT_TRUE(SymbolIcon::pixmap(QStringLiteral("globe"), Qt::red, 0).isNull());
  // Without a theme (as here) the lookup falls back to our own symbol.
  EXPECT_FALSE(SymbolIcon::pixmap(QStringLiteral("globe"), Qt::red, 16).isNull());
}

}  // namespace
}  // namespace flicklet::test
