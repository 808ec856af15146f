/*
 * Paints the whole button by hand, back to front: shadow rims, the gradient face, symbol and
 * title, the rim and, with focus, a dotted outline. The size hints reserve room around the face
 * and paintEvent takes the same margin off again, so both rely on the same constants. The pressed
 * state is read from QPushButton at each paint, so nothing needs resetting on release.
 */
#include "browsershare/ui/glassgoldbutton.h"

#include <QPainter>
#include <QPainterPath>

#include "browsershare/ui/sharestyle.h"

namespace flicklet {
namespace {

constexpr qreal kCornerRadius = 11.0;
constexpr int kVerticalPadding = 11;
constexpr int kShadowMargin = 5;  // room around the face for the shadow
constexpr int kSymbolGap = 6;

}  // namespace

GlassGoldButton::GlassGoldButton(const QString& text, const QPixmap& symbol, QWidget* parent)
    : QPushButton(text, parent), m_symbol(symbol) {
  setFont(sharestyle::systemFont(15, QFont::DemiBold));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TranslucentBackground);
}

GlassGoldButton::~GlassGoldButton() = default;

// A font 18 pixels high gives 18 + 22 + 10 = 50. The symbol is not measured here: it and its gap
// have to fit in the 80 spare pixels of width.
QSize GlassGoldButton::sizeHint() const {
  const QFontMetrics fm(font());
  const int height = fm.height() + 2 * kVerticalPadding + 2 * kShadowMargin;
  return {fm.horizontalAdvance(text()) + 80, height};
}

QSize GlassGoldButton::minimumSizeHint() const {
  return sizeHint();
}

void GlassGoldButton::paintEvent(QPaintEvent*) {
  const bool pressed = isDown();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);

  // The face sits 2 pixels above the middle, leaving 3 pixels over it and 7 under it, because the
  // shadow falls downwards.
  const QRectF face =
      QRectF(rect()).adjusted(kShadowMargin, kShadowMargin - 2, -kShadowMargin, -kShadowMargin - 2);
  const QPointF centre = face.center();
  // Moving the origin to the centre and back makes the face shrink towards its middle rather than
  // its top left corner. The transform holds for all later drawing, so shadow, label and rim
  // shrink together.
  if (pressed) {
    p.translate(centre);
    p.scale(0.985, 0.985);
    p.translate(-centre);
  }

  // The gold shadow: a few widening rims stand in for the blur.
  const qreal shadowOpacity = pressed ? 0.2 : 0.4;
  const qreal radius = pressed ? 2.0 : 7.0;
  const qreal offset = pressed ? 1.0 : 3.0;
  QColor shadow = sharestyle::goldAccent();
  const int steps = 5;
  // Unpressed, the rims grow by 7, 5.6, 4.2, 2.8 and 1.4 pixels, each at opacity 0.08. They
  // overlap, so the colour builds up towards the face.
  for (int i = steps; i >= 1; --i) {
    const qreal grow = radius * i / steps;
    shadow.setAlphaF(static_cast<float>(shadowOpacity / steps));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawRoundedRect(face.translated(0, offset).adjusted(-grow, -grow, grow, grow),
                      kCornerRadius + grow, kCornerRadius + grow);
  }

  QPainterPath shape;
  shape.addRoundedRect(face, kCornerRadius, kCornerRadius);
  p.save();
  p.setClipPath(shape);
  QLinearGradient base(face.topLeft(), face.bottomLeft());
  base.setColorAt(0, sharestyle::glassGoldTop());
  base.setColorAt(1, sharestyle::glassGoldBottom());
  p.fillRect(face, base);
  QLinearGradient gloss(face.topLeft(), QPointF(face.left(), face.center().y()));
  gloss.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.5f));
  gloss.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.1f));
  gloss.setColorAt(1.0, QColor::fromRgbF(1, 1, 1, 0.0f));
  p.fillRect(face, gloss);
  QLinearGradient glow(QPointF(face.left(), face.center().y()), face.bottomLeft());
  glow.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.0f));
  glow.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0.18f));
  p.fillRect(face, glow);
  if (pressed) {
    p.fillRect(face, QColor::fromRgbF(0, 0, 0, 0.07f));
  }

  // Symbol and title, white with a hard dark shadow one pixel down.
  const QFontMetrics fm(font());
  // Layout is in logical pixels: a symbol 32 pixels wide with a device pixel ratio of 2 counts as
  // 16.
  const QSize symbolSize = m_symbol.isNull() ? QSize() : m_symbol.deviceIndependentSize().toSize();
  const int contentWidth =
      fm.horizontalAdvance(text()) + (symbolSize.isEmpty() ? 0 : symbolSize.width() + kSymbolGap);
  qreal x = face.center().x() - contentWidth / 2.0;
  // Centres the glyph box, not the baseline: ascent 14 and descent 4 put the baseline 5 pixels
  // below the centre.
  const qreal baseline = face.center().y() + (fm.ascent() - fm.descent()) / 2.0;
  if (!symbolSize.isEmpty()) {
    const QPointF at(x, face.center().y() - symbolSize.height() / 2.0 - 1);
    p.drawPixmap(at, m_symbol);
    x += symbolSize.width() + kSymbolGap;
  }
  p.setFont(font());
  p.setPen(QColor::fromRgbF(0, 0, 0, 0.28f));
  p.drawText(QPointF(x, baseline + 1), text());
  p.setPen(Qt::white);
  p.drawText(QPointF(x, baseline), text());
  p.restore();

  // The rim: white at the top fading to dark at the bottom.
  QLinearGradient rim(face.topLeft(), face.bottomLeft());
  rim.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.65f));
  rim.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.22f));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QBrush(rim), 1.0));
  // The half-pixel inset keeps the one-pixel stroke inside the face instead of straddling its
  // edge.
  p.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);

  if (hasFocus()) {
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.6f), 1.0, Qt::DotLine));
    p.drawRoundedRect(face.adjusted(3, 3, -3, -3), kCornerRadius - 3, kCornerRadius - 3);
  }
}

}  // namespace flicklet
