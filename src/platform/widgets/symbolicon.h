#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace flicklet {

// A named symbol (for example "globe", "iphone", "laptopcomputer") drawn in
// one colour: the desktop's icon theme when it has a matching icon, else a
// symbol of our own from the resources. Either is tinted to the colour.
class SymbolIcon final {
 public:
  SymbolIcon() = delete;

  // px square, at the given device pixel ratio; a null pixmap for a name
  // neither the theme nor our resources know.
  static QPixmap pixmap(const QString& name, const QColor& colour, int px,
                        qreal devicePixelRatio = 1.0);
  // Our own symbol alone, without asking the theme (pure; for tests).
  static QPixmap bundledPixmap(const QString& name, const QColor& colour, int px,
                               qreal devicePixelRatio = 1.0);
  // The theme names tried for a symbol, in order.
  static QStringList themeNames(const QString& name);
  // Whether our resources hold a symbol of that name.
  static bool hasBundledSymbol(const QString& name);
};

}  // namespace flicklet
