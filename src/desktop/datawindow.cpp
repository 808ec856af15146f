/*
 * Builds a fixed-size panel window from three text labels and a cancel image, and paints a rounded
 * plate behind whichever of them are shown. Changes to a text, its font or its visibility end in
 * updatePlate(), which measures the labels again through plateRect(), reshapes the window and asks
 * for a repaint. paintEvent() measures with the same plateRect(), so the painted plate and the
 * window's shape agree. The colours depend on the dark flag and on the compositor state that
 * applyLook() last stored; showEvent() compares that state again at each showing.
 */
#include "desktop/datawindow.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>

namespace flicklet {
namespace {

// The parent owns the label, so nothing here deletes it. Sizes are in pixels, not points, because
// the rows have fixed pixel heights that must not depend on the screen's resolution setting.
QLabel* textLabel(QWidget* parent, const QRect& geometry, int pixels, bool bold) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(geometry);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  label->setFont(font);
  return label;
}

QPixmap cancelImage() {
  QPixmap pixmap(16, 16);
  // A new QPixmap holds undefined pixels, so it is cleared before the disc is drawn.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(120, 120, 120, 200));
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(5, 5), QPointF(11, 11));
  p.drawLine(QPointF(11, 5), QPointF(5, 11));
  return pixmap;
}

void setTextColour(QLabel* label, const QColor& colour) {
  label->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(colour.name(QColor::HexRgb)));
}

// The plate: from left of the cancel image to past the longest text.
constexpr int kPlateLeft = 42;
// The plate spans y 24 to 82, which encloses the three text rows from 30 to 76, or to 78 with the
// larger font.
constexpr int kPlateTop = 24;
constexpr int kPlateHeight = 58;
constexpr int kPlateMinWidth = 180;
constexpr int kPlatePadding = 14;
constexpr double kPlateRadius = 10.0;
constexpr int kMessagePixels = 11;
constexpr int kTextPixels = 10;

}  // namespace

// Only the plate takes the alpha, 232 of 255 being about 91 percent opaque; both text colours stay
// fully opaque.
DataWindow::Look DataWindow::lookFor(bool dark, bool composited) {
  // Over a compositor the plate lets a little of the desktop through; the
  // text stays above a 4.5 contrast over any desktop (black or white).
  const int alpha = composited ? 232 : 255;
  if (dark) {
    return {QColor(32, 33, 36, alpha), QColor(242, 242, 242), QColor(205, 208, 212)};
  }
  return {QColor(246, 246, 246, alpha), QColor(24, 24, 24), QColor(68, 68, 72)};
}

DataWindow::DataWindow(QWidget* parent) : PanelWindow(PanelRole::DataWindow, parent) {
  resize(kSize);
  // Laid out in the window's top-left coordinates; the strip hangs in its
  // upper part, right of the drop zone's ring.
  m_messageBox = textLabel(this, QRect(70, 30, 300, 14), kMessagePixels, true);
  m_myFilesField = textLabel(this, QRect(70, 46, 400, 14), kTextPixels, false);
  m_myFilesField->setTextInteractionFlags(Qt::NoTextInteraction);
  m_percentDone = textLabel(this, QRect(70, 62, 120, 14), kTextPixels, false);
  m_cancelButtonImage = new QLabel(this);
  m_cancelButtonImage->setPixmap(cancelImage());
  m_cancelButtonImage->setGeometry(50, 31, 16, 16);
  m_cancelButtonImage->setCursor(Qt::PointingHandCursor);
  m_cancelButtonImage->setToolTip(QStringLiteral("Cancel Current Transfer"));
  // A QLabel has no clicked signal, so the window watches the label's events itself.
  m_cancelButtonImage->installEventFilter(this);
  // This needs all four labels to exist, since it colours the texts and then measures everything
  // for the plate.
  applyLook();
  setAlpha(0.0);
}

DataWindow::~DataWindow() = default;

// Only a left-button release on the image is consumed; other events go on to the base class.
bool DataWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_cancelButtonImage && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    emit cancelClicked();
    return true;
  }
  return PanelWindow::eventFilter(watched, event);
}

// Larger text gets rows of 12 + 4 = 16 pixels. The rows start 16 apart (30, 46, 62), so they then
// touch but do not overlap. File names already shortened by setFiles() are not shortened anew for
// the new font.
void DataWindow::setLargerFont(bool larger) {
  for (QLabel* label : {m_messageBox, m_myFilesField, m_percentDone}) {
    const int standard = label == m_messageBox ? kMessagePixels : kTextPixels;
    const int pixels = larger ? kLargerTextPixels : standard;
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    label->resize(label->width(), larger ? pixels + 4 : 14);
  }
  updatePlate();
}

void DataWindow::setDark(bool dark) {
  m_dark = dark;
  applyLook();
}

// The compositor state is stored first because the colours here and the later painting both depend
// on it.
void DataWindow::applyLook() {
  m_composited = compositorRunning();
  const Look look = lookFor(m_dark, m_composited);
  setTextColour(m_messageBox, look.text);
  setTextColour(m_myFilesField, look.secondary);
  setTextColour(m_percentDone, look.secondary);
  updatePlate();
}

QRect DataWindow::plateRect() const {
  int right = 0;
  // isHidden() tells whether a label was hidden explicitly. isVisible() would also be false while
  // the window itself is not shown, and the plate would then be measured as empty before the first
  // showing.
  bool content = !m_cancelButtonImage->isHidden();
  for (const QLabel* label : {m_messageBox, m_myFilesField, m_percentDone}) {
    if (!label->isHidden() && !label->text().isEmpty()) {
      right = std::max(right, label->x() + label->fontMetrics().horizontalAdvance(label->text()));
      content = true;
    }
  }
  if (!content) {
    return {};  // nothing to show: no plate either
  }
  // A text ending at x = 300 gives 300 + 14 - 42 = 272. One ending at 200 gives 172 and is raised
  // to 180, as is a lone cancel image, where right is 0. The upper limit is 500 - 42 - 4 = 454,
  // which leaves 4 pixels free at the window's right edge.
  const int width = std::clamp(right + kPlatePadding - kPlateLeft, kPlateMinWidth,
                               kSize.width() - kPlateLeft - 4);
  return {kPlateLeft, kPlateTop, width, kPlateHeight};
}

void DataWindow::updatePlate() {
  const QRect plate = plateRect();
  QPainterPath path;
  path.addRoundedRect(QRectF(plate), kPlateRadius, kPlateRadius);
  // An empty shape would mean the whole window: a window without a plate
  // keeps one pixel, as a window faded out does.
  setShapeWithoutCompositor(plate.isEmpty() ? QRegion(0, 0, 1, 1)
                                            : QRegion(path.toFillPolygon().toPolygon()));
  update();
}

void DataWindow::showEvent(QShowEvent* event) {
  // A compositor may have come or gone since the last showing.
  if (m_composited != compositorRunning()) {
    applyLook();
  }
  PanelWindow::showEvent(event);
}

void DataWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  // Smoothed edges need partly transparent pixels, which only a compositor can blend, so without
  // one the edge stays hard.
  p.setRenderHint(QPainter::Antialiasing, m_composited);
  // Source mode replaces the old pixels with transparent ones; the default mode would blend
  // nothing over them and leave the former plate standing.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  const QRect plate = plateRect();
  if (plate.isEmpty()) {
    return;
  }
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setPen(Qt::NoPen);
  p.setBrush(lookFor(m_dark, m_composited).plate);
  p.drawRoundedRect(QRectF(plate), kPlateRadius, kPlateRadius);
}

void DataWindow::setMessage(const QString& text) {
  m_messageBox->setText(text);
  updatePlate();
}

// The text is cut in the middle to fit the label's 400 pixels, which keeps its beginning and end
// readable. Only the shortened form is stored, so files() returns that and not the full text.
void DataWindow::setFiles(const QString& text) {
  m_myFilesField->setText(
      m_myFilesField->fontMetrics().elidedText(text, Qt::ElideMiddle, m_myFilesField->width()));
  m_myFilesField->setToolTip(QString());
  updatePlate();
}

void DataWindow::setPercentDone(const QString& text) {
  m_percentDone->setText(text);
  updatePlate();
}

QString DataWindow::message() const {
  return m_messageBox->text();
}

QString DataWindow::files() const {
  return m_myFilesField->text();
}

QString DataWindow::percentDone() const {
  return m_percentDone->text();
}

// Showing the texts also shows the percentage, even if setPercentDoneHidden() had hidden it, so a
// caller that wants it hidden must say so afterwards.
void DataWindow::setTextsHidden(bool hidden) {
  m_messageBox->setHidden(hidden);
  m_myFilesField->setHidden(hidden);
  m_percentDone->setHidden(hidden);
  updatePlate();
}

// The message line can answer for all three, because it is hidden or shown only together with the
// others.
bool DataWindow::textsHidden() const {
  return m_messageBox->isHidden();
}

void DataWindow::setPercentDoneHidden(bool hidden) {
  m_percentDone->setHidden(hidden);
  updatePlate();
}

bool DataWindow::percentDoneHidden() const {
  return m_percentDone->isHidden();
}

void DataWindow::setCancelImageVisible(bool visible) {
  m_cancelButtonImage->setVisible(visible);
  m_cancelButtonImage->update();
  updatePlate();
}

bool DataWindow::cancelImageVisible() const {
  return !m_cancelButtonImage->isHidden();
}

}  // namespace flicklet
