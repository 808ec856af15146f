/*
 * Builds two small fixed-text panels from plain labels placed by hand: a notice that no local
 * destination exists, and a drag hint that paints its own rounded background. Neither uses a
 * layout, so a change to a text, a font size or a window size means working out the label
 * rectangles again.
 */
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
  // The format is set before the text, so that the text is never taken for markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  return label;
}

}  // namespace

NoticeWindow::NoticeWindow(QWidget* parent) : PanelWindow(PanelRole::Notice, parent) {
  setWindowTitle(QStringLiteral("Flicklet"));
  setFixedSize(kSize);
  // The two lines, at (20, 54, 380, 20) and (20, 14, 380, 34) from the
  // bottom left of the 420 x 96 content.
  QLabel* title =
      plainLabel(this, QStringLiteral("No local destinations are available."), dejaVu(13, true));
  // Qt counts y from the top, so the bottom-left origin is flipped: 96 - 54 - 20 gives 22.
  title->setGeometry(20, kSize.height() - 54 - 20, 380, 20);
  QLabel* text = plainLabel(
      this,
      QStringLiteral(
          "Launch Flicklet on at least one other machine to transfer files between them."),
      dejaVu(11));
  text->setWordWrap(true);
  // Here y is 96 - 14 - 34 = 48, six pixels below the title's end at 42.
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
  // At 300 x 80 the filled shape is 290 x 70, which leaves room at the edges for the outline
  // stroke.
  p.fillPath(path, QColor(250, 250, 250, 240));
  p.strokePath(path, QPen(QColor(0, 0, 0, 50), 1.0));
}

}  // namespace flicklet
