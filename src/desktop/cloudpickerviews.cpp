/*
 * Paints the cloud picker's table, header, backdrop and drop well by hand instead of leaving them
 * to the style. The layers depend on each other: HighlightView fills the panel with a linen
 * texture, the table and header keep transparent backgrounds so it shows through, MyTableView
 * paints the selection band first, and ImageTextCell then puts icon and text on top. Key presses,
 * menu choices and drops leave as signals, and nothing here removes or copies a file.
 */
#include "desktop/cloudpickerviews.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QUrl>

#include <cmath>

#include "platform/logging.h"

namespace flicklet {
namespace {

QColor white(qreal level, qreal alpha) {
  return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

QColor rgb255(int r, int g, int b, qreal alpha) {
  QColor colour(r, g, b);
  colour.setAlphaF(float(alpha));
  return colour;
}

// The cell's normal text colour and the platform's selected-text colour.
const QColor kDefaultTextColor = white(0.9, 1.0);
const QColor kSelectedTextColor = Qt::white;

// A caret pointing up or down, drawn in a 12 x 16 box.
void drawCaret(QPainter& painter, const QRectF& box, bool up) {
  const qreal cx = box.center().x();
  const qreal cy = box.center().y();
  QPainterPath path;
  if (up) {
    path.moveTo(cx - 4, cy + 2);
    path.lineTo(cx + 4, cy + 2);
    path.lineTo(cx, cy - 3);
  } else {
    path.moveTo(cx - 4, cy - 2);
    path.lineTo(cx + 4, cy - 2);
    path.lineTo(cx, cy + 3);
  }
  path.closeSubpath();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(path.translated(0, 0.5), white(1.0, 0.8));
  painter.fillPath(path, Qt::black);
  painter.restore();
}

}  // namespace

// --- iTableColumnHeaderCell ---

iTableColumnHeaderCell::iTableColumnHeaderCell(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setHighlightSections(true);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(10);
  setFont(font);
  // The sections are translucent over the panel's background.
  setStyleSheet(QStringLiteral("QHeaderView { background: transparent; }"));
  viewport()->setAutoFillBackground(false);
}

QSize iTableColumnHeaderCell::sizeHint() const {
  QSize size = QHeaderView::sizeHint();
  size.setHeight(size.height() + 5);
  return size;
}

void iTableColumnHeaderCell::paintSection(QPainter* painter, const QRect& rect,
                                          int logicalIndex) const {
  // Only the sort column counts as highlighted, and only while the sort indicator is shown.
  const bool highlighted = isSortIndicatorShown() && sortIndicatorSection() == logicalIndex;
  painter->save();
  // The gradient starts at the bottom edge, so stop 0 colours the bottom and stop 1 the top.
  QLinearGradient gradient(rect.bottomLeft(), rect.topLeft());
  gradient.setColorAt(0, highlighted ? white(0.6, 0.4) : white(0.2, 0.4));
  gradient.setColorAt(1, highlighted ? white(0.4, 0.4) : white(0.1, 0.4));
  painter->fillRect(rect, gradient);

  const QString title =
      model() != nullptr ? model()->headerData(logicalIndex, orientation()).toString() : QString();
  painter->setFont(font());
  const QFontMetricsF metrics(font());
  const QRectF titleRect(rect.x() + 5, rect.y() + (rect.height() - metrics.height()) / 2 + 0.5,
                         metrics.horizontalAdvance(title) + 1, metrics.height());
  // Black, then white a half point lower and to the right: engraved.
  painter->setPen(Qt::black);
  painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
  painter->setPen(white(1.0, 0.8));
  painter->drawText(titleRect.translated(0.5, 0.5), Qt::AlignLeft | Qt::AlignVCenter, title);
  if (highlighted) {
    drawCaret(*painter, QRectF(rect.right() - 26, rect.y() + (rect.height() - 16) / 2.0, 12, 16),
              sortIndicatorOrder() == Qt::AscendingOrder);
  }
  painter->restore();
}

// --- ImageTextCell ---

ImageTextCell::ImageTextCell(QObject* parent) : QStyledItemDelegate(parent) {}

// paint measures and draws with this one font; measuring with another would make the cuts in
// truncatedText miss the real width.
QFont ImageTextCell::textFont(bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(kTableTextSize);
  font.setItalic(true);
  font.setBold(bold);
  return font;
}

// Five tests run from the longest cut to the shortest. With 7 pixels a character, width 200,
// regular weight and a 40 character name: 280 + 33 + 5 is too wide, so 38 characters plus dots
// (287); 287 + 35 is too wide, so 30 (231); 231 + 35 is too wide, so 20 (161); 161 + 35 = 196
// fits, as does 161 + 30, and 20 characters plus dots are shown.
QString ImageTextCell::truncatedText(const QString& text, qreal width, bool hasImage, bool bold,
                                     const std::function<qreal(const QString&)>& measure) {
  if (!hasImage) {
    return text;
  }
  const qreal m = bold ? 30 : 5;
  auto cut = [&text](int n) { return QStringLiteral("%1...").arg(text.left(n)); };
  // Each test measures what is shown so far but cuts from the whole text,
  // so a later step replaces an earlier one.
  QString shown = text;
  // Each length limit is one above its cut, so a cut drops at least one character. A name of five
  // characters or fewer is never cut.
  if (width < std::floor(measure(shown) + 33) + m && text.size() >= 39) {
    shown = cut(38);
  }
  if (width < measure(shown) + 30 + m && text.size() >= 31) {
    shown = cut(30);
  }
  if (width < measure(shown) + 30 + m && text.size() >= 21) {
    shown = cut(20);
  }
  if (width < measure(shown) + 30 + m && text.size() >= 11) {
    shown = cut(10);
  }
  if (width < measure(shown) + 25 + m && text.size() >= 6) {
    shown = cut(5);
  }
  return shown;
}

// The base class's paint is not called, so the style draws no selection or focus frame of its own;
// the band under the selected row comes from MyTableView::paintEvent.
void ImageTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
  const QRect frame = option.rect;
  const bool highlighted = (option.state & QStyle::State_Selected) != 0;
  const QImage image = qvariant_cast<QImage>(index.data(Qt::DecorationRole));
  const bool hasImage = !image.isNull();
  // No text is drawn as nothing.
  const QString text = index.data(Qt::DisplayRole).toString();
  const QFont font = textFont(m_useBOLD);
  const QFontMetricsF metrics(font);
  const QString shown =
      truncatedText(text, frame.width(), hasImage, m_useBOLD,
                    [&metrics](const QString& s) { return metrics.horizontalAdvance(s); });

  painter->save();
  painter->setRenderHint(QPainter::TextAntialiasing);
  painter->setFont(font);
  // In a 24 pixel row at x 0 the icon is 20 wide, from 5 to 25, and the text starts at 34. Without
  // an icon the text starts at the cell's left edge.
  const int textX = hasImage ? frame.x() + frame.height() + 10 : frame.x();
  const QRect textRect(textX, frame.y(), frame.right() - textX, frame.height());
  painter->setPen(white(0.0, 0.8));
  painter->drawText(textRect.translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter, shown);
  painter->setPen(highlighted ? kSelectedTextColor : kDefaultTextColor);
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
  if (hasImage) {
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const int side = frame.height() - 4;
    painter->drawImage(QRect(frame.x() + 5, frame.y() + 2, side, side), image);
  }
  // The grid: solid horizontal lines only.
  painter->setPen(white(1.0, 0.1));
  // Drawn per cell, since MyTableView switches the built-in grid off; neighbouring cells join up
  // into one line across the row.
  painter->drawLine(frame.bottomLeft(), frame.bottomRight());
  painter->restore();
}

QSize ImageTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Matches CloudPicker::kRowHeight, the height the table's rows are given.
  size.setHeight(24);
  return size;
}

// --- MyTableView ---

MyTableView::MyTableView(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setShowGrid(false);
  setAlternatingRowColors(false);
  setFrameShape(QFrame::NoFrame);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  // An opaque viewport would hide the linen of the HighlightView behind the table.
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
}

int MyTableView::selectedRow() const {
  // A table has no selection model until it gets a model, and painting can ask before that.
  if (selectionModel() == nullptr) {
    return -1;
  }
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// The row is not used: the action only emits a signal, and its receiver has to go by the
// selection, which contextMenuEvent sets before it calls this. The menu deletes itself when it
// closes, so callers must not keep or delete it.
QMenu* MyTableView::buildContextualMenuForRow(int /*row*/) {
  auto* menu = new QMenu(QStringLiteral("Contextual Menu"), this);
  menu->setObjectName(QStringLiteral("iCloudContextMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(QStringLiteral("Remove From iCloud"), this, [this] { emit removeFromiCloud(); });
  return menu;
}

void MyTableView::mousePressEvent(QMouseEvent* event) {
  // Cleared before the base class handles the press, so a press below the last row leaves nothing
  // selected while one on a row selects that row.
  clearSelection();
  QTableView::mousePressEvent(event);
}

void MyTableView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
    // Both keys are swallowed even with nothing selected; the signal goes out only when there is a
    // row to act on.
    if (selectedRow() >= 0) {
      emit deleteKeyPressed();
    }
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void MyTableView::contextMenuEvent(QContextMenuEvent* event) {
  const int row = rowAt(event->pos().y());
  if (row < 0) {
    clearSelection();
    return;
  }
  selectRow(row);
  buildContextualMenuForRow(row)->popup(event->globalPos());
}

void MyTableView::paintEvent(QPaintEvent* event) {
  {
    // This painter must end before the base class opens its own on the same viewport, hence the
    // inner block. The band goes first so that the cells are drawn over it.
    QPainter painter(viewport());
    highlightSelectionInClipRect(painter, event->rect());
  }
  QTableView::paintEvent(event);
}

void MyTableView::highlightSelectionInClipRect(QPainter& painter, const QRect& clip) const {
  const int row = selectedRow();
  if (row < 0 || model() == nullptr) {
    return;
  }
  // The row's position is in viewport coordinates and moves with scrolling, so a row scrolled out
  // of view misses the clip and is skipped.
  const QRect rowRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
  if (!rowRect.intersects(clip)) {
    return;
  }
  const bool active = hasFocus() && window()->isActiveWindow();
  const QRectF inset = QRectF(rowRect).adjusted(0, 1, 0, -1);
  QLinearGradient gradient(inset.bottomLeft(), inset.topLeft());
  gradient.setColorAt(0, active ? rgb255(62, 133, 197, 0.7) : rgb255(190, 190, 190, 0.6));
  gradient.setColorAt(1, active ? rgb255(48, 95, 152, 0.7) : rgb255(150, 150, 150, 0.6));
  painter.save();
  painter.setPen(QPen(active ? rgb255(48, 95, 152, 0.4) : rgb255(150, 150, 150, 0.4), 2));
  painter.drawRect(inset);
  painter.fillRect(inset, gradient);
  painter.restore();
}

// --- HighlightView ---

HighlightView::HighlightView(QWidget* parent) : QWidget(parent) {}

QImage HighlightView::darkLinen() {
  // Built on the first call and shared by later ones; QImage copies share their pixels until one
  // is changed.
  static const QImage linen = [] {
    constexpr int kSide = 64;
    QImage image(kSide, kSide, QImage::Format_RGB32);
    QRandomGenerator random(0x1e4e4);  // the same weave every run
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        // Dark threads across and along, with a little noise.
        const int thread = ((x % 4 == 0) ? 6 : 0) + ((y % 3 == 0) ? 4 : 0);
        // Levels run from 34 to 34 + 6 + 4 + 8 = 52, as bounded(9) gives 0 to 8; blue is 2 higher,
        // at most 54.
        const int level = 34 + thread + int(random.bounded(9));
        image.setPixel(x, y, qRgb(level, level, level + 2));
      }
    }
    return image;
  }();
  return linen;
}

void HighlightView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  QBrush pattern(darkLinen());
  // Anchors the tiles to the bottom-left corner, so the texture keeps its place against the bottom
  // edge when the height changes.
  pattern.setTransform(QTransform::fromTranslate(0, height()));
  painter.fillRect(event->rect(), pattern);
  if (m_usesGradient) {
    painter.fillRect(event->rect(), pattern);
  }
  painter.setCompositionMode(QPainter::CompositionMode_Darken);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::white);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
}

// --- DragAndDropView ---

DragAndDropView::DragAndDropView(QWidget* parent) : QWidget(parent) {
  setAcceptDrops(true);
  setMinimumSize(96, 72);
  setToolTip(QStringLiteral("Drop a file here to add it to the cloud folder"));
}

QImage DragAndDropView::wellImage(bool active, const QSize& size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = active ? rgb255(110, 175, 235, 1.0) : white(0.75, 0.8);
  const QRectF box = QRectF(image.rect()).adjusted(4, 4, -4, -4);
  painter.setBrush(active ? rgb255(62, 133, 197, 0.25) : white(0.0, 0.25));
  painter.setPen(QPen(ink, 2, Qt::DashLine));
  painter.drawRoundedRect(box, 10, 10);
  // An arrow down into a tray.
  const qreal cx = box.center().x();
  // Heights are shares of the box: at 96 x 72 the box is 88 x 64 from (4, 4), so the shaft runs
  // from 16.8 to 43.7 and the tray lies at 53.9.
  const qreal top = box.top() + box.height() * 0.2;
  const qreal tip = box.top() + box.height() * 0.62;
  painter.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawLine(QPointF(cx, top), QPointF(cx, tip));
  painter.drawLine(QPointF(cx - 8, tip - 8), QPointF(cx, tip));
  painter.drawLine(QPointF(cx + 8, tip - 8), QPointF(cx, tip));
  const qreal trayY = box.top() + box.height() * 0.78;
  painter.drawLine(QPointF(cx - 16, trayY - 6), QPointF(cx - 16, trayY));
  painter.drawLine(QPointF(cx - 16, trayY), QPointF(cx + 16, trayY));
  painter.drawLine(QPointF(cx + 16, trayY), QPointF(cx + 16, trayY - 6));
  return image;
}

void DragAndDropView::dragEnterEvent(QDragEnterEvent* event) {
  qCDebug(lcDesktop, "mouse enter");
  // The list is tested for entries before constFirst, which must not be called on an empty one.
  // Only the first URL decides.
  const bool files = event->mimeData()->hasUrls() && !event->mimeData()->urls().isEmpty() &&
                     event->mimeData()->urls().constFirst().isLocalFile();
  if (files && (event->possibleActions() & Qt::CopyAction) != 0) {
    m_active = true;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    update();
    return;
  }
  qCDebug(lcDesktop, "none");
  event->ignore();
}

void DragAndDropView::dragLeaveEvent(QDragLeaveEvent* /*event*/) {
  qCDebug(lcDesktop, "mouse exit");
  m_active = false;
  update();
}

void DragAndDropView::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the highlight is cleared here, before either way out.
  m_active = false;
  update();
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.constFirst().isLocalFile()) {
    event->ignore();
    return;
  }
  // Always a copy: the file manager keeps the user's original.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  const QString path = urls.constFirst().toLocalFile();
  qCInfo(lcDesktop).noquote() << QStringLiteral("dragged file is: %1").arg(path);
  emit fileDropped(path);
}

void DragAndDropView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.drawImage(0, 0, wellImage(m_active, size()));
}

}  // namespace flicklet
