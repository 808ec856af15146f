#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>

// Colours, fonts and drawn symbols of the share panel.
namespace flicklet::sharestyle {

inline QColor goldAccent() {
  return QColor::fromRgbF(0.784f, 0.631f, 0.227f);
}
inline QColor glassGoldTop() {
  return QColor::fromRgbF(0.93f, 0.81f, 0.40f);
}
inline QColor glassGoldBottom() {
  return QColor::fromRgbF(0.70f, 0.54f, 0.14f);
}

// The system font at a pixel size and weight.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(int pixelSize);

// A document outline ("doc") and the share symbol ("square.and.arrow.up"),
// drawn at `size` pixels (device pixel ratio taken into account).
QPixmap docSymbol(int size, const QColor& color, qreal dpr = 1.0);
QPixmap shareSymbol(int size, const QColor& color, qreal dpr = 1.0);
// The application's icon, or a drawn one when it has none.
QPixmap applicationIcon(int size, qreal dpr = 1.0);

}  // namespace flicklet::sharestyle
