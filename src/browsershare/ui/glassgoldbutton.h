#pragma once

#include <QPushButton>

namespace flicklet {

// The share panel's primary button in the glass-gold style: a gold gradient
// with a gloss and a bottom glow, a light-to-dark rim, a gold shadow, and a
// pressed look that shrinks to 98.5 %, darkens slightly and tightens the glow.
class GlassGoldButton final : public QPushButton {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(GlassGoldButton)

 public:
  explicit GlassGoldButton(const QString& text, const QPixmap& symbol, QWidget* parent = nullptr);
  ~GlassGoldButton() override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap m_symbol;
};

}  // namespace flicklet
