/*
 * Supplies fonts and symbols drawn in code, so the panel needs no image files for them. The symbol
 * functions start from a transparent canvas and draw in logical pixels with proportions of the
 * requested size, which keeps the shapes alike at any size. The fallback application icon reuses
 * the share symbol on a gold tile.
 */
#include "browsershare/ui/sharestyle.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace flicklet::sharestyle {
namespace {

// A size of 16 at ratio 2 allocates 32 by 32 pixels but is still painted in coordinates 0 to 16.
// The fill is needed because a new pixmap's contents are undefined.
QPixmap canvas(int size, qreal dpr) {
  QPixmap pixmap(QSize(size, size) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

}  // namespace

QFont systemFont(int pixelSize, QFont::Weight weight) {
  QFont font = QGuiApplication::font();
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

QFont monospacedFont(int pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(pixelSize);
  return font;
}

QPixmap docSymbol(int size, const QColor& color, qreal dpr) {
  QPixmap pixmap = canvas(size, dpr);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = size * 0.72;
  const qreal h = size * 0.92;
  const qreal x = (size - w) / 2;
  const qreal y = (size - h) / 2;
  // At size 100 the page is 72 by 92, starting at (14, 4), and the folded corner takes 25.2 off
  // its top and right edges.
  const qreal fold = w * 0.35;
  QPainterPath page;
  page.moveTo(x, y);
  page.lineTo(x + w - fold, y);
  page.lineTo(x + w, y + fold);
  page.lineTo(x + w, y + h);
  page.lineTo(x, y + h);
  page.closeSubpath();
  // The stroke grows with the symbol, 2 pixels at size 22, but stays at 1 for size 11 and below so
  // that it doesn't fade away.
  p.setPen(QPen(color, std::max(1.0, size / 11.0)));
  p.drawPath(page);
  p.drawLine(QPointF(x + w - fold, y), QPointF(x + w - fold, y + fold));
  p.drawLine(QPointF(x + w - fold, y + fold), QPointF(x + w, y + fold));
  return pixmap;
}

QPixmap shareSymbol(int size, const QColor& color, qreal dpr) {
  QPixmap pixmap = canvas(size, dpr);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(1.2, size / 9.0);
  p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const qreal cx = size / 2.0;
  // The box, open at the top.
  QPainterPath box;
  // The path starts and ends beside the middle and is left unclosed. At size 100 the gap runs from
  // 34 to 66, and the arrow's shaft passes through it at 50.
  box.moveTo(cx - size * 0.16, size * 0.40);
  box.lineTo(size * 0.18, size * 0.40);
  box.lineTo(size * 0.18, size * 0.92);
  box.lineTo(size * 0.82, size * 0.92);
  box.lineTo(size * 0.82, size * 0.40);
  box.lineTo(cx + size * 0.16, size * 0.40);
  p.drawPath(box);
  // The arrow.
  p.drawLine(QPointF(cx, size * 0.08), QPointF(cx, size * 0.64));
  p.drawLine(QPointF(cx, size * 0.08), QPointF(cx - size * 0.17, size * 0.25));
  p.drawLine(QPointF(cx, size * 0.08), QPointF(cx + size * 0.17, size * 0.25));
  return pixmap;
}

QPixmap applicationIcon(int size, qreal dpr) {
  const QIcon icon = QGuiApplication::windowIcon();
  // QIcon may return a pixmap smaller than asked when it has no larger one, so callers can't count
  // on the exact size.
  if (!icon.isNull()) {
    return icon.pixmap(QSize(size, size), dpr);
  }
  QPixmap pixmap = canvas(size, dpr);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, 0, size);
  fill.setColorAt(0, glassGoldTop());
  fill.setColorAt(1, glassGoldBottom());
  p.setBrush(fill);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
  // Whole-pixel arithmetic: a size of 48 gives a symbol of 28 with a margin of 10 on each side.
  // Passing the same ratio on keeps it sharp on dense screens.
  const int inner = size * 6 / 10;
  p.drawPixmap((size - inner) / 2, (size - inner) / 2, shareSymbol(inner, Qt::white, dpr));
  return pixmap;
}

}  // namespace flicklet::sharestyle
