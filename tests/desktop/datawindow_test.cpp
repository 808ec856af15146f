#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>

#include "desktop/datawindow.h"

// The data window rendered offscreen in each state, dark and light, with and
// without a compositor: every text line it shows must read on what a user
// sees behind it (WCAG contrast of at least 4.5, measured from pixels).
namespace flicklet::test {
namespace {

double luminance(QRgb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a user sees: with a compositor the window over the desktop behind it;
// without one the X server ignores alpha, so translucent pixels show the
// premultiplied colour (black where nothing is painted), inside the window's
// shape only.
QImage seen(const QImage& window, QColor desktop, bool composited) {
  QImage out(window.size(), QImage::Format_RGB32);
  out.fill(composited ? desktop : QColor(Qt::black));
  QPainter p(&out);
  if (composited) {
    p.drawImage(0, 0, window);
  } else {
    // Premultiplied colour shown as it is.
    const QImage pre = window.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pre.height(); ++y) {
      for (int x = 0; x < pre.width(); ++x) {
        const QRgb c = pre.pixel(x, y);
        out.setPixel(x, y, qRgb(qRed(c), qGreen(c), qBlue(c)));
      }
    }
  }
  return out;
}

// The background is the most frequent colour in the line's box; the text its
// pixel of highest contrast to it.
double lineContrast(const QImage& image, const QRect& box, int* inkPixels) {
  std::map<QRgb, int> counts;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      ++counts[image.pixel(x, y)];
    }
  }
  const QRgb background = std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                            return a.second < b.second;
                          })->first;
  double best = 1.0;
  *inkPixels = 0;
  for (const auto& [colour, count] : counts) {
    const double c = contrast(colour, background);
    best = std::max(best, c);
    if (c >= 3.0) {
      *inkPixels += count;
    }
  }
  return best;
}

struct State {
  const char* name;
  QString message;
  QString files;
  QString percent;
};

TEST(DataWindowContrastTest, EveryLineReadsInEveryStateAndAppearance) {
  const State states[] = {
      {"preparing", QStringLiteral("preparing..."), QString(), QString()},
      {"archiving", QStringLiteral("archiving.."), QStringLiteral("photos"), QString()},
      {"receiving", QStringLiteral("receiving:"), QStringLiteral("holiday-video.mkv"),
       QStringLiteral("12%")},
      {"sending", QStringLiteral("sending file:"), QStringLiteral("report.pdf"),
       QStringLiteral("37%")},
      {"done", QString(), QString(), QStringLiteral("  done!")},
      {"cancelled", QStringLiteral("cancelled"), QString(), QString()},
  };
  for (const bool composited : {true, false}) {
    PanelWindow::setCompositorRunningForTesting(composited);
    for (const bool dark : {false, true}) {
      DataWindow window;
      window.setDark(dark);
      window.setAlpha(1.0);
      window.setCancelImageVisible(true);
      for (const State& state : states) {
        SCOPED_TRACE(testing::Message() << state.name << (dark ? " dark" : " light")
                                        << (composited ? " composited" : " no compositor"));
        window.setMessage(state.message);
        window.setFiles(state.files);
        window.setPercentDone(state.percent);
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QRegion shape = composited ? QRegion(window.rect()) : window.mask();
        if (qEnvironmentVariableIsSet("FLICKLET_ARTIFACTS")) {
          seen(image, QColor(90, 110, 140), composited)
              .save(QStringLiteral("%1/datawindow_%2_%3_%4.png")
                        .arg(qEnvironmentVariable("FLICKLET_ARTIFACTS"), state.name,
                             dark ? "dark" : "light", composited ? "composited" : "plain"));
        }
        ASSERT_FALSE(shape.isEmpty());
        for (const QColor desktop : {QColor(Qt::black), QColor(Qt::white), QColor(90, 110, 140)}) {
          const QImage view = seen(image, desktop, composited);
          for (QLabel* label : window.findChildren<QLabel*>()) {
            if (label->text().isEmpty() || label->isHidden()) {
              continue;
            }
            const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
            const QRect box =
                QRect(label->pos(), QSize(std::min(textWidth, label->width()), label->height()));
            EXPECT_TRUE(shape.contains(box)) << label->text().toStdString() << " is cut off";
            int ink = 0;
            const double ratio = lineContrast(view, box, &ink);
            EXPECT_GE(ratio, 4.5) << label->text().toStdString() << " over "
                                  << desktop.name().toStdString();
            EXPECT_GT(ink, 8) << label->text().toStdString() << " shows no text";
          }
        }
      }
    }
  }
  PanelWindow::setCompositorRunningForTesting(std::nullopt);
}

// Without a compositor the window is shaped to its plate, and a window faded
// to 0 is masked away.
TEST(DataWindowContrastTest, WithoutACompositorTheWindowIsItsPlate) {
  PanelWindow::setCompositorRunningForTesting(false);
  DataWindow window;
  window.setAlpha(1.0);
  window.setMessage(QStringLiteral("receiving:"));
  EXPECT_EQ(window.mask().boundingRect(), window.plateRect());
  EXPECT_FALSE(window.mask().contains(QPoint(2, 2)));
  window.setAlpha(0.0);
  EXPECT_EQ(window.mask().boundingRect(), QRect(0, 0, 1, 1));
  // Emptied after a transfer, it shows no empty plate.
  window.setAlpha(1.0);
  window.setMessage(QString());
  window.setCancelImageVisible(false);
  EXPECT_EQ(window.mask().boundingRect(), QRect(0, 0, 1, 1));
  const QImage empty = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(empty.pixel(window.plateRect().center())), 0);
  EXPECT_EQ(qAlpha(empty.pixel(60, 70)), 0);
  PanelWindow::setCompositorRunningForTesting(true);
  window.setAlpha(1.0);
  EXPECT_TRUE(window.mask().isEmpty());
  PanelWindow::setCompositorRunningForTesting(std::nullopt);
}

}  // namespace
}  // namespace flicklet::test
