/*
 * Finds or paints the interface's small images by name. image() reduces the name to its base,
 * looks in the cache, then tries the resources, and otherwise has sizeFor pick the canvas and
 * drawNamed the picture; a name without a size then gives a null image. Those two functions go by
 * the same names and prefixes, so a new drawn picture needs an entry in both. symbol() works apart
 * from this: it isn't cached, and it recolours a theme icon or a drawn shape.
 */
#include "platform/widgets/bundleimages.h"

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace flicklet {
namespace {

// In points. The drawing functions use fixed coordinates within these sizes, so a changed size
// alone crops the picture or leaves space around it instead of scaling it.
constexpr QSize kMenuIconSize(20, 19);
constexpr QSize kRingSize(100, 100);
constexpr QSize kRowIconSize(12, 12);

QColor grey(double white, double alpha = 1.0) {
  return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

QColor rgb(double r, double g, double b, double a = 1.0) {
  return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// The status icon, 20 x 19 points: a ring open at the upper right where an
// arrow flicks out of it. Its inside stays empty for the count, the dots and
// the flashes drawn over it.
void drawMenuIcon(QPainter& p, const QColor& ring, const QColor& arrow) {
  p.setRenderHint(QPainter::Antialiasing);
  // Centre (9.5, 9.5) and radius 8.6. The arc starts at 75 degrees and sweeps 330 to end at 45,
  // which leaves a 30-degree gap for the arrow.
  const QRectF circle(9.5 - 8.6, 9.5 - 8.6, 17.2, 17.2);
  p.setPen(QPen(ring, 1.5, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Qt angles in 1/16 degree, counter-clockwise from 3 o'clock.
  p.drawArc(circle, 75 * 16, 330 * 16);
  p.setPen(QPen(arrow, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(14.2, 4.8), QPointF(18.6, 0.9));
  QPainterPath head;
  head.moveTo(15.4, 0.9);
  head.lineTo(18.6, 0.9);
  head.lineTo(18.6, 4.1);
  p.drawPath(head);
}

void drawAlertBadge(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(rgb(0.95, 0.2, 0.15));
  p.drawEllipse(QPointF(16.0, 4.0), 3.5, 3.5);
  p.setPen(QPen(Qt::white, 1.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(16.0, 2.2), QPointF(16.0, 4.4));
  p.drawPoint(QPointF(16.0, 5.9));
}

// The drop zone's ring: a soft halo around a ring, brighter with glow.
void drawRing(QPainter& p, double glow, const QColor& tint) {
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(50, 50);
  QRadialGradient halo(c, 48);
  QColor inner = tint;
  // Alpha runs from 0.10 at glow 0 to 0.45 at glow 1.
  inner.setAlphaF(float(0.10 + 0.35 * glow));
  QColor outer = tint;
  outer.setAlphaF(0.0F);
  // Stops are fractions of the radius 48: the halo starts at about 21.6, peaks near 29.8, right
  // under the ring of radius 30, and fades out at 48.
  halo.setColorAt(0.45, outer);
  halo.setColorAt(0.62, inner);
  halo.setColorAt(1.0, outer);
  p.setPen(Qt::NoPen);
  p.setBrush(halo);
  p.drawEllipse(c, 48, 48);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(grey(1.0, 0.55 + 0.45 * glow), 3.0));
  p.drawEllipse(c, 30, 30);
  p.setPen(QPen(grey(0.15, 0.6), 1.0));
  p.drawEllipse(c, 32, 32);
  p.drawEllipse(c, 28, 28);
}

// A close (flash) frame: the ring with a widening white burst.
void drawClose(QPainter& p, int step) {
  drawRing(p, 1.0, rgb(0.4, 0.85, 0.5));
  p.setPen(Qt::NoPen);
  // Step 2, for instance, gives alpha 0.30 and radius 16.
  p.setBrush(grey(1.0, 0.15 * step));
  p.drawEllipse(QPointF(50, 50), 6.0 + 5.0 * step, 6.0 + 5.0 * step);
}

// Row images of the destination list, 12 x 12 points.
void drawRowIcon(QPainter& p, const QString& name) {
  p.setRenderHint(QPainter::Antialiasing);
  if (name == QLatin1String("flicklet_onstate") || name == QLatin1String("flicklet_offstate")) {
    const QColor dot =
        name == QLatin1String("flicklet_onstate") ? rgb(0.2, 0.75, 0.3) : rgb(1.0, 0.1, 0.1);
    p.setPen(QPen(grey(0.1, 0.5), 0.8));
    p.setBrush(dot);
    p.drawEllipse(QPointF(6, 6), 4.0, 4.0);
  } else if (name == QLatin1String("iphone_onstate")) {
    p.setPen(QPen(rgb(0.6, 0.3, 0.6), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3.5, 1.0, 5.0, 10.0), 1.2, 1.2);
    p.drawPoint(QPointF(6.0, 9.5));
  } else if (name == QLatin1String("iCloud")) {
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0.1, 0.3, 0.6, 0.85));
    p.drawEllipse(QPointF(4.5, 7.0), 2.8, 2.8);
    p.drawEllipse(QPointF(7.0, 5.5), 3.5, 3.5);
    // The bar ends at 7.0 + 2.8 = 9.8, level with the bottom of the small circle, which gives the
    // cloud a flat base.
    p.drawRect(QRectF(2.0, 7.0, 8.5, 2.8));
  } else if (name == QLatin1String("flicklet_remotedestination")) {
    p.setPen(QPen(rgb(0.1, 0.3, 0.6), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(2.0, 2.0, 8.0, 3.0));
    p.drawRect(QRectF(2.0, 7.0, 8.0, 3.0));
  } else if (name == QLatin1String("flicklet_localdestination")) {
    p.setPen(QPen(grey(0.1), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(2.0, 2.5, 8.0, 5.5));
    p.drawLine(QPointF(4.0, 10.0), QPointF(8.0, 10.0));
  } else if (name == QLatin1String("document")) {
    p.setPen(QPen(grey(0.3), 1.0));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 1.5, 7.0, 9.0));
  }
}

// Symbols drawn here when the icon theme has none, 16 x 16 units.
void drawSymbol(QPainter& p, const QString& name) {
  p.setRenderHint(QPainter::Antialiasing);
  // The black doesn't show in the end: symbol() keeps only the alpha of these strokes.
  p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (name == QLatin1String("rectangle.compress.vertical")) {
    p.drawLine(QPointF(2, 8), QPointF(14, 8));
    p.drawLine(QPointF(8, 1), QPointF(8, 5.5));
    p.drawLine(QPointF(5.5, 3.5), QPointF(8, 5.8));
    p.drawLine(QPointF(10.5, 3.5), QPointF(8, 5.8));
    p.drawLine(QPointF(8, 15), QPointF(8, 10.5));
    p.drawLine(QPointF(5.5, 12.5), QPointF(8, 10.2));
    p.drawLine(QPointF(10.5, 12.5), QPointF(8, 10.2));
  }
}

bool isMenuIcon(const QString& base) {
  return base.startsWith(QLatin1String("flicklet_tiny_menuitem_dark"));
}

QSize sizeFor(const QString& base) {
  if (isMenuIcon(base)) {
    return kMenuIconSize;
  }
  if (base.startsWith(QLatin1String("defaultring_halo")) ||
      base.startsWith(QLatin1String("fl_glow")) || base.startsWith(QLatin1String("close"))) {
    return kRingSize;
  }
  static const QStringList rowIcons{QStringLiteral("flicklet_onstate"),
                                    QStringLiteral("flicklet_offstate"),
                                    QStringLiteral("iphone_onstate"),
                                    QStringLiteral("iCloud"),
                                    QStringLiteral("flicklet_remotedestination"),
                                    QStringLiteral("flicklet_localdestination"),
                                    QStringLiteral("document")};
  if (rowIcons.contains(base)) {
    return kRowIconSize;
  }
  return {};
}

void drawNamed(QPainter& p, const QString& base) {
  const QColor dark = grey(0.2);
  if (isMenuIcon(base)) {
    // What follows the prefix picks the colours; an empty or unlisted suffix gets the plain dark
    // icon.
    const QString variant = base.mid(int(qstrlen("flicklet_tiny_menuitem_dark")));
    if (variant == QLatin1String("_alt")) {
      drawMenuIcon(p, Qt::white, Qt::white);
    } else if (variant == QLatin1String("_orange")) {
      drawMenuIcon(p, rgb(1.0, 0.55, 0.1), dark);
    } else if (variant == QLatin1String("_incoming")) {
      drawMenuIcon(p, rgb(0.9, 0.25, 0.2), dark);
    } else if (variant == QLatin1String("_incoming_fade1")) {
      drawMenuIcon(p, rgb(0.9, 0.25, 0.2, 0.7), grey(0.2, 0.8));
    } else if (variant == QLatin1String("_incoming_fade2")) {
      drawMenuIcon(p, rgb(0.9, 0.25, 0.2, 0.4), grey(0.2, 0.6));
    } else if (variant == QLatin1String("_alert")) {
      // Only the badge, with no ring: the rest of the image stays transparent.
      drawAlertBadge(p);
    } else {
      drawMenuIcon(p, dark, dark);
    }
    return;
  }
  if (base == QLatin1String("defaultring_halo")) {
    drawRing(p, 0.0, rgb(0.3, 0.55, 1.0));
  } else if (base == QLatin1String("defaultring_halo_glowing")) {
    drawRing(p, 1.0, rgb(0.3, 0.55, 1.0));
  } else if (base.startsWith(QLatin1String("fl_glow"))) {
    // fl_glow1 .. fl_glow7, with fl_glow4.5 between 4 and 5.
    const double level = base.mid(7).toDouble();
    // fl_glow4.5 gives 4.5 / 7, about 0.64, and so a halo alpha of about 0.325.
    drawRing(p, level / 7.0, rgb(0.3, 0.55, 1.0));
  } else if (base.startsWith(QLatin1String("close"))) {
    // A name without a number after "close" gives step 0, whose burst has no alpha, so just the
    // ring shows.
    drawClose(p, base.mid(5).toInt());
  } else {
    drawRowIcon(p, base);
  }
}

struct Cache {
  QMutex mutex;
  QHash<QString, QImage> images;
};

// The local static is built once, on first use, even when several threads arrive together.
Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

QString BundleImages::baseName(const QString& name) {
  QString base = QFileInfo(name).fileName();
  // Only these endings are cut, not whatever follows the last dot: "fl_glow4.5" has to keep its
  // ".5".
  for (const QLatin1String ext : {QLatin1String(".png"), QLatin1String(".pdf"),
                                  QLatin1String(".tiff"), QLatin1String(".svg")}) {
    if (base.endsWith(ext)) {
      base.chop(ext.size());
      break;
    }
  }
  base.remove(QStringLiteral("_hires"));
  return base;
}

QSize BundleImages::pointSize(const QString& name) {
  return sizeFor(baseName(name));
}

QImage BundleImages::image(const QString& name, qreal devicePixelRatio) {
  const QString base = baseName(name);
  // Tests name, since base has already lost "_hires". A ratio of 1 becomes 2, while 3 stays 3.
  if (name.contains(QLatin1String("_hires")) && devicePixelRatio < 2.0) {
    devicePixelRatio = 2.0;
  }
  // "close1_hires" at ratio 1 and "close1" at ratio 2 both give "close1@2" and share one entry.
  const QString key = base + QLatin1Char('@') + QString::number(devicePixelRatio);
  Cache& c = cache();
  // Held through the loading and drawing too, so two threads asking for the same new image don't
  // both make it.
  QMutexLocker lock(&c.mutex);
  const auto found = c.images.constFind(key);
  if (found != c.images.constEnd()) {
    return *found;
  }
  QImage result;
  const QString resource = QStringLiteral(":/images/%1.png").arg(base);
  if (QFile::exists(resource)) {
    result.load(resource);
  } else {
    const QSize points = sizeFor(base);
    if (!points.isEmpty()) {
      result = QImage(points * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
      // Set before the painter starts, so that it works in points: the 20 x 19 menu icon at ratio
      // 2 is 40 x 38 pixels but keeps its coordinates.
      result.setDevicePixelRatio(devicePixelRatio);
      result.fill(Qt::transparent);
      QPainter p(&result);
      drawNamed(p, base);
    }
  }
  // Null results are stored as well, so an unknown name is looked up in the resources once per
  // ratio.
  c.images.insert(key, result);
  return result;
}

QImage BundleImages::symbol(const QString& name, const QColor& colour, int pixels) {
  QImage result(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter p(&result);
  const QIcon themed = QIcon::fromTheme(name);
  if (!themed.isNull()) {
    themed.paint(&p, QRect(0, 0, pixels, pixels));
  } else if (name == QLatin1String("rectangle.compress.vertical")) {
    p.scale(pixels / 16.0, pixels / 16.0);
    drawSymbol(p, name);
  } else {
    return {};
  }
  // Tint: keep the shape's coverage, take the colour.
  p.resetTransform();
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // result.rect() is in pixels, hence the reset: at 12 pixels the scale of 0.75 would fill just 9
  // of them each way and leave the rest untinted.
  p.fillRect(result.rect(), colour);
  return result;
}

}  // namespace flicklet
