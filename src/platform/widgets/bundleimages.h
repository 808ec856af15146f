#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QString>

namespace flicklet {

// The program's own images by the names the interface uses ("close1",
// "flicklet_tiny_menuitem_dark.png", "flicklet_onstate", ...). A name is
// looked up without its extension, first as ":/images/<name>.png" in the
// resources, else drawn here; "_hires" variants are the same picture drawn
// at twice the pixels. Unknown names give a null image (which draws
// nothing). Images are drawn once per name and scale and cached.
class BundleImages final {
 public:
  BundleImages() = delete;

  // The image at the given device pixel ratio (its devicePixelRatio is set,
  // so its size in points is the same at every ratio).
  static QImage image(const QString& name, qreal devicePixelRatio = 1.0);
  // Name without directory, extension and "_hires".
  static QString baseName(const QString& name);
  // The size in points an image of that name has (empty when unknown).
  static QSize pointSize(const QString& name);

  // A symbol image by a freedesktop icon name, else drawn here, tinted in
  // one colour; null when neither knows the name.
  static QImage symbol(const QString& name, const QColor& colour, int pixels);
};

}  // namespace flicklet
