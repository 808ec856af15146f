#include "desktop/datawindow.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace flicklet {
namespace {

QLabel* textLabel(QWidget* parent, const QRect& geometry, int pixels, bool bold) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(geometry);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: rgba(30, 30, 30, 230); background: transparent;"));
  return label;
}

QPixmap cancelImage() {
  QPixmap pixmap(16, 16);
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

}  // namespace

DataWindow::DataWindow(QWidget* parent) : PanelWindow(PanelRole::DataWindow, parent) {
  resize(kSize);
  // Laid out in the window's top-left coordinates; the strip hangs in its
  // upper part, right of the drop zone's ring.
  m_messageBox = textLabel(this, QRect(70, 30, 300, 14), 11, true);
  m_myFilesField = textLabel(this, QRect(70, 46, 400, 14), 10, false);
  m_myFilesField->setTextInteractionFlags(Qt::NoTextInteraction);
  m_percentDone = textLabel(this, QRect(70, 62, 120, 14), 10, false);
  m_cancelButtonImage = new QLabel(this);
  m_cancelButtonImage->setPixmap(cancelImage());
  m_cancelButtonImage->setGeometry(50, 31, 16, 16);
  m_cancelButtonImage->setCursor(Qt::PointingHandCursor);
  m_cancelButtonImage->setToolTip(QStringLiteral("Cancel Current Transfer"));
  m_cancelButtonImage->installEventFilter(this);
  setAlpha(0.0);
}

DataWindow::~DataWindow() = default;

bool DataWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_cancelButtonImage && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    emit cancelClicked();
    return true;
  }
  return PanelWindow::eventFilter(watched, event);
}

void DataWindow::setMessage(const QString& text) {
  m_messageBox->setText(text);
}

void DataWindow::setFiles(const QString& text) {
  m_myFilesField->setText(
      m_myFilesField->fontMetrics().elidedText(text, Qt::ElideMiddle, m_myFilesField->width()));
  m_myFilesField->setToolTip(QString());
}

void DataWindow::setPercentDone(const QString& text) {
  m_percentDone->setText(text);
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

void DataWindow::setTextsHidden(bool hidden) {
  m_messageBox->setHidden(hidden);
  m_myFilesField->setHidden(hidden);
  m_percentDone->setHidden(hidden);
}

bool DataWindow::textsHidden() const {
  return m_messageBox->isHidden();
}

void DataWindow::setPercentDoneHidden(bool hidden) {
  m_percentDone->setHidden(hidden);
}

void DataWindow::setCancelImageVisible(bool visible) {
  m_cancelButtonImage->setVisible(visible);
  m_cancelButtonImage->update();
}

bool DataWindow::cancelImageVisible() const {
  return !m_cancelButtonImage->isHidden();
}

}  // namespace flicklet
