/*
 * Stacks a spinner over a message and centres both between two equal stretches. The spinner's
 * timer advances a step counter and asks for a repaint, and painting derives each spoke's opacity
 * from that counter. Show and hide events start and stop the timer, so a hidden window causes no
 * wakeups.
 */
#include "browsershare/ui/progresscontent.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "browsershare/ui/sharestyle.h"

namespace flicklet {
namespace {

constexpr int kSpinnerSide = 21;  // 16 pt scaled by 1.3
constexpr int kSpokes = 12;
constexpr int kStepMs = 80;

// An indeterminate spinner: spokes that fade around the circle.
class Spinner final : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSpinnerSide, kSpinnerSide);
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
      m_step = (m_step + 1) % kSpokes;
      update();
    });
  }

 protected:
  void showEvent(QShowEvent*) override { m_timer.start(); }
  void hideEvent(QHideEvent*) override { m_timer.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal outer = width() / 2.0;
    for (int i = 0; i < kSpokes; ++i) {
      QColor c = palette().color(QPalette::WindowText);
      // Opacity climbs with the distance from m_step: at step 0, spoke 0 gets 0.15 and spoke 11
      // about 0.93. At step 1, spoke 0 becomes the strongest, so the bright end moves clockwise,
      // one turn in 12 × 80 = 960 ms. Adding kSpokes keeps the remainder from going negative.
      c.setAlphaF(static_cast<float>(0.15 + 0.85 * ((i + kSpokes - m_step) % kSpokes) / kSpokes));
      p.setPen(QPen(c, outer / 4.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer * 0.9));
      // Rotations add up, so the same upright line lands 30 degrees further on each pass.
      p.rotate(360.0 / kSpokes);
    }
  }

 private:
  QTimer m_timer;
  int m_step = 0;
};

}  // namespace

ProgressContent::ProgressContent(const QString& message, QWidget* parent)
    : QWidget(parent), m_message(message) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(14);
  layout->addStretch(1);
  layout->addWidget(new Spinner(this), 0, Qt::AlignHCenter);
  auto* label = new QLabel(message, this);
  label->setObjectName(QStringLiteral("progressMessage"));
  label->setTextFormat(Qt::PlainText);
  label->setFont(sharestyle::systemFont(13));
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  QPalette secondary = label->palette();
  QColor text = secondary.color(QPalette::WindowText);
  text.setAlphaF(0.55f);
  secondary.setColor(QPalette::WindowText, text);
  label->setPalette(secondary);
  layout->addWidget(label);
  layout->addStretch(1);
}

ProgressContent::~ProgressContent() = default;

}  // namespace flicklet
