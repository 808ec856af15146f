/*
 * Produces single-colour square pixmaps from the icon theme or from bundled SVG files. pixmap
 * walks the theme names for a symbol and falls back to bundledPixmap; both draw onto a transparent
 * canvas from blank and finish with tinted, so only the source's alpha shapes the result.
 */
#include "platform/widgets/symbolicon.h"

#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace flicklet {

namespace {

QString resourcePath(const QString& name) {
  return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// SourceIn keeps the alpha already in the pixmap and replaces its colour, so a many-coloured theme
// icon becomes a flat silhouette. The source is taken by value, so the caller's pixmap stays
// untouched.
QPixmap tinted(QPixmap source, const QColor& colour) {
  QPainter painter(&source);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(source.rect(), colour);
  painter.end();
  return source;
}

QPixmap blank(int px, qreal devicePixelRatio) {
  // Rounded up so that the canvas is not short of a pixel: 15 at a ratio of 1.5 is 22.5 and
  // becomes 23.
  const int side = static_cast<int>(std::ceil(px * devicePixelRatio));
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  // From here on painters on this pixmap work in logical units, which is why callers draw with px
  // and not with the scaled side.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

}  // namespace

QStringList SymbolIcon::themeNames(const QString& name) {
  static const QHash<QString, QStringList> kNames = {
      {QStringLiteral("globe"),
       {QStringLiteral("network-workgroup"), QStringLiteral("applications-internet")}},
      {QStringLiteral("safari"), {QStringLiteral("web-browser")}},
      {QStringLiteral("icloud"), {QStringLiteral("folder-cloud"), QStringLiteral("folder-remote")}},
      {QStringLiteral("ipad"), {QStringLiteral("tablet"), QStringLiteral("phone")}},
      {QStringLiteral("iphone"), {QStringLiteral("phone")}},
      {QStringLiteral("laptopcomputer"), {QStringLiteral("computer-laptop")}},
      {QStringLiteral("desktopcomputer"), {QStringLiteral("computer")}},
      {QStringLiteral("arrow.up.circle.fill"), {QStringLiteral("go-up")}},
      {QStringLiteral("arrow.down.circle.fill"), {QStringLiteral("go-down")}},
      {QStringLiteral("xmark.circle.fill"), {QStringLiteral("dialog-error")}},
  };
  // An unlisted name gives an empty list, and pixmap then goes straight to the bundled symbol.
  return kNames.value(name);
}

bool SymbolIcon::hasBundledSymbol(const QString& name) {
  return QFile::exists(resourcePath(name));
}

QPixmap SymbolIcon::bundledPixmap(const QString& name, const QColor& colour, int px,
                                  qreal devicePixelRatio) {
  if (px <= 0 || !hasBundledSymbol(name)) {
    return {};
  }
  QSvgRenderer renderer(resourcePath(name));
  if (!renderer.isValid()) {
    return {};
  }
  QPixmap pixmap = blank(px, devicePixelRatio);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The drawing is fitted to the full square, so one that is not square itself is stretched.
  renderer.render(&painter, QRectF(0, 0, px, px));
  painter.end();
  return tinted(pixmap, colour);
}

QPixmap SymbolIcon::pixmap(const QString& name, const QColor& colour, int px,
                           qreal devicePixelRatio) {
  if (px <= 0) {
    return {};
  }
  // The order of the list is the order of preference; a name the theme lacks, or for which it
  // yields no pixmap, passes to the next.
  for (const QString& themeName : themeNames(name)) {
    if (!QIcon::hasThemeIcon(themeName)) {
      continue;
    }
    const QPixmap themed = QIcon::fromTheme(themeName).pixmap(QSize(px, px), devicePixelRatio);
    if (themed.isNull()) {
      continue;
    }
    // Centred on a square canvas: a theme may hand back a smaller size.
    QPixmap canvas = blank(px, devicePixelRatio);
    QPainter painter(&canvas);
    const QSizeF size = themed.deviceIndependentSize();
    // The size is in logical units: a 16 wide icon on a 24 wide canvas starts at 4.
    painter.drawPixmap(QPointF((px - size.width()) / 2, (px - size.height()) / 2), themed);
    painter.end();
    return tinted(canvas, colour);
  }
  return bundledPixmap(name, colour, px, devicePixelRatio);
}

}  // namespace flicklet
