#include "desktop/popupwindows.h"

#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace flicklet {
namespace {

QFont dejaVu(int pixels, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QLabel* plainLabel(QWidget* parent, const QString& text, const QFont& font) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  return label;
}

constexpr int kTooltipPadding = 8;
constexpr int kTooltipMaxWidth = 360;

}  // namespace

TooltipBubble::TooltipBubble(const QString& text, int fontPixels, QWidget* parent)
    : PanelWindow(PanelRole::PinnedOverlay, parent),
      m_label(plainLabel(this, text, dejaVu(fontPixels))) {
  m_label->setWordWrap(true);
  m_label->setStyleSheet(QStringLiteral("color: rgb(20, 20, 20); background: transparent;"));
  m_label->setMaximumWidth(kTooltipMaxWidth);
  const QSize size = suggestedSize();
  m_label->setGeometry(kTooltipPadding, kTooltipPadding, size.width() - 2 * kTooltipPadding,
                       size.height() - 2 * kTooltipPadding);
  resize(size);
}

TooltipBubble::~TooltipBubble() {
  // Going away is also being hidden for whoever waits for that.
  if (m_onHidden) {
    const std::function<void()> done = std::move(m_onHidden);
    m_onHidden = nullptr;
    done();
  }
}

QString TooltipBubble::text() const {
  return m_label->text();
}

QSize TooltipBubble::suggestedSize() const {
  const QRect bounds = m_label->fontMetrics().boundingRect(QRect(0, 0, kTooltipMaxWidth, 10'000),
                                                           Qt::TextWordWrap, m_label->text());
  return bounds.size() + QSize(2 * kTooltipPadding, 2 * kTooltipPadding);
}

void TooltipBubble::showFor(Clock& clock, std::chrono::milliseconds duration,
                            std::function<void()> onHidden) {
  m_onHidden = std::move(onHidden);
  show();
  m_timer = clock.startTimer(duration, false, [this] { close(); });
}

void TooltipBubble::hideEvent(QHideEvent* event) {
  PanelWindow::hideEvent(event);
  if (m_onHidden) {
    const std::function<void()> done = std::move(m_onHidden);
    m_onHidden = nullptr;
    done();
  }
}

void TooltipBubble::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.fillPath(path, QColor(255, 255, 225, 245));
  p.strokePath(path, QPen(QColor(0, 0, 0, 60), 1.0));
}

NoticeWindow::NoticeWindow(QWidget* parent) : PanelWindow(PanelRole::Notice, parent) {
  setWindowTitle(QStringLiteral("Flicklet"));
  setFixedSize(kSize);
  // The two lines, at (20, 54, 380, 20) and (20, 14, 380, 34) from the
  // bottom left of the 420 x 96 content.
  QLabel* title =
      plainLabel(this, QStringLiteral("No local destinations are available."), dejaVu(13, true));
  title->setGeometry(20, kSize.height() - 54 - 20, 380, 20);
  QLabel* text = plainLabel(
      this,
      QStringLiteral(
          "Launch Flicklet on at least one other machine to transfer files between them."),
      dejaVu(11));
  text->setWordWrap(true);
  text->setGeometry(20, kSize.height() - 14 - 34, 380, 34);
}

NoticeWindow::~NoticeWindow() = default;

DragHintWindow::DragHintWindow(QWidget* parent) : PanelWindow(PanelRole::PinnedOverlay, parent) {
  QLabel* text = plainLabel(
      this, QStringLiteral("Several destinations are available.\nDrop the files on one of them."),
      dejaVu(12));
  text->setStyleSheet(QStringLiteral("color: rgb(30, 30, 30); background: transparent;"));
  text->setGeometry(20, 20, 260, 40);
  resize(300, 80);
}

DragHintWindow::~DragHintWindow() = default;

void DragHintWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // Border width 10, corner radius 15.
  path.addRoundedRect(QRectF(rect()).adjusted(5, 5, -5, -5), 15, 15);
  p.fillPath(path, QColor(250, 250, 250, 240));
  p.strokePath(path, QPen(QColor(0, 0, 0, 50), 1.0));
}

}  // namespace flicklet
