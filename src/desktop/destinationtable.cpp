/*
 * Draws the destination entries as fixed-height rows and turns mouse, key and drag input into row
 * actions or signals. setEntries() fills two parallel lists, the raw entries handed to the row
 * actions and the display rows that are painted, then measures the labels so that all pills share
 * one width. Input goes through rowAtPoint(), which maps a y position to a row index or -1, and
 * the handlers that act on a row skip -1. The selection lives in the row actions object; the table
 * itself remembers just the rows under a drag, the pointer and the last right click.
 */
#include "desktop/destinationtable.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "desktop/classicrowactions.h"
#include "desktop/dragview.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/widgets/bundleimages.h"

namespace flicklet {
namespace {

constexpr double kIconGap = 3.0;
constexpr double kTextInset = 8.0;
// Superscript level 1 lifts the text by this many points.
constexpr double kSuperscriptRise = 2.0;

QPainterPath roundedPill(const QRectF& pill) {
  const double r = DestinationTable::pillRadius(pill);
  QPainterPath path;
  path.addRoundedRect(pill, r, r);
  return path;
}

}  // namespace

const QString DestinationTable::kContextMenuName = QStringLiteral("destinationContextMenu");

DestinationTable::DestinationTable(ClassicRowActions& rowActions, Settings& settings,
                                   QWidget* parent)
    : QWidget(parent), m_rowActions(rowActions), m_settings(settings) {
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  setAcceptDrops(true);
  setFocusPolicy(Qt::StrongFocus);
  // Puts the placeholder row in at once, so the table has at least one row from the start.
  setEntries({});
}

DestinationTable::~DestinationTable() = default;

QFont DestinationTable::labelFont(bool italic) {
  // "Verdana" is not on Linux; DejaVu Sans in pixels.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(int(kLabelFontPixels));
  font.setItalic(italic);
  return font;
}

void DestinationTable::setEntries(const QStringList& entries) {
  // m_entries and m_rows must keep the same length and order: painting reads m_rows.at(i) for each
  // i below rowCount(), which counts m_entries.
  m_entries = entries.isEmpty() ? QStringList{ClassicRows::kPlaceholderEntry} : entries;
  // The setting is read here and not while painting, so a change to it shows after the next
  // setEntries().
  const bool machineNames = m_settings.value(settingkeys::useMachineNameNotUserName);
  m_rows.clear();
  for (const QString& entry : std::as_const(m_entries)) {
    m_rows.append(ClassicRows::rowForEntry(entry, machineNames));
  }
  // A shorter list may arrive during a drag; a highlight index past its end is dropped.
  if (m_dropRow >= rowCount()) {
    m_dropRow = -1;
  }
  measure();
  // Three rows of 17 give 3 * 17 + 3 = 54.
  setMinimumHeight(ClassicRows::kRowHeight * rowCount() + 3);
  update();
}

void DestinationTable::measure() {
  // The floor for short labels: one 40 wide leaves 45 x 10, one 60 wide gives 65 and the font's
  // height.
  QSizeF longest(45.0, 10.0);
  for (const ClassicRow& row : std::as_const(m_rows)) {
    const std::optional<ClassicRowStyle> style = ClassicRows::styleForTag(row.tag);
    // Italic text has other widths, so each label is measured in the font it is painted with.
    const QFontMetricsF metrics(labelFont(style && style->italic));
    const double width = metrics.horizontalAdvance(row.label);
    if (width > longest.width()) {
      longest = QSizeF(width + 5.0, metrics.height());
    }
  }
  // Emitting on a real change alone spares the listeners a resize each time the same entries are
  // set again.
  if (longest != m_sizeOfLongestUsername) {
    m_sizeOfLongestUsername = longest;
    emit longestUsernameChanged(longest);
  }
}

ClassicRow DestinationTable::rowAt(int row) const {
  // An index outside the list, -1 included, gives a default row instead of failing.
  return row >= 0 && row < m_rows.size() ? m_rows.at(row) : ClassicRow{};
}

QString DestinationTable::entryForRow(int row) const {
  return row >= 0 && row < m_entries.size() ? m_entries.at(row) : QString();
}

int DestinationTable::rowAtPoint(const QPoint& point) const {
  // Integer division rounds towards zero, so without this check y = -5 would give -5 / 17 = 0 and
  // hit the first row.
  if (point.y() < 0) {
    return -1;
  }
  // With 17-point rows y = 40 gives row 2. The x position plays no part, so the area beside a pill
  // belongs to its row too.
  const int row = point.y() / ClassicRows::kRowHeight;
  return row < rowCount() ? row : -1;
}

QRectF DestinationTable::rowRect(int row) const {
  return {0.0, double(row * ClassicRows::kRowHeight), double(width()),
          double(ClassicRows::kRowHeight)};
}

QRectF DestinationTable::pillRect(int row) const {
  const QRectF r = rowRect(row);
  // With the smallest label width of 45, row 1 (y = 17) gets a pill at (2.5, 19.5), 65 wide and 14
  // high.
  return {r.x() + 2.5, r.y() + 2.5, double(float(m_sizeOfLongestUsername.width())) + 20.0,
          r.height() - 3.0};
}

double DestinationTable::pillRadius(const QRectF& pill) {
  // A pill of 65 x 14 gives min(65, 14) / 2 = 7, which makes its ends full half circles.
  return double(float(std::min(std::min(pill.width(), pill.height()) / 2.0, 50.0)));
}

void DestinationTable::deselectAllRows() {
  m_rowActions.clearSelection();
}

void DestinationTable::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Source mode overwrites the old pixels with transparency; blending a transparent colour over
  // them would leave them as they were. The normal mode must be back before the pills are drawn.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const QColor pillColour = QColor::fromRgbF(0.9F, 0.9F, 0.9F, 1.0F);
  for (int i = 0; i < rowCount(); ++i) {
    const QRectF pill = pillRect(i);
    const QPainterPath path = roundedPill(pill);
    p.fillPath(path, pillColour);
    // Painted over the grey pill and before the icon and label, so the highlight does not tint the
    // text.
    if (i == m_dropRow) {
      p.fillPath(path, QColor::fromRgbF(1.0F, 0.71F, 0.2F, 0.25F));
      p.strokePath(path, QPen(QColor::fromRgbF(0.1F, 0.1F, 0.1F, 0.4F), 1.0));
    }
    // Every row is styled; an untagged row shows nothing.
    const ClassicRow& row = m_rows.at(i);
    const std::optional<ClassicRowStyle> style = ClassicRows::styleForTag(row.tag);
    if (!style) {
      continue;
    }
    double x = pill.x() + kTextInset;
    const QImage icon = BundleImages::image(style->imageName, devicePixelRatioF());
    const QFont font = labelFont(style->italic);
    const QFontMetricsF metrics(font);
    // Centres the text on the pill, then lifts it by the superscript rise less one. With ascent 9
    // and descent 2 the baseline lies 3.5 - 2 + 1 = 2.5 below the centre, as y grows downwards
    // here.
    const double baseline =
        pill.center().y() + (metrics.ascent() - metrics.descent()) / 2.0 - kSuperscriptRise + 1.0;
    if (!icon.isNull()) {
      // Pixels to logical size: an image 32 pixels wide at ratio 2 takes 16 points of the row.
      const QSizeF size = QSizeF(icon.size()) / icon.devicePixelRatio();
      p.drawImage(QRectF(QPointF(x, pill.center().y() - size.height() / 2.0), size), icon);
      x += size.width() + kIconGap;
    }
    p.setFont(font);
    p.setPen(style->colour);
    p.drawText(QPointF(x, baseline), row.label);
  }
}

void DestinationTable::mousePressEvent(QMouseEvent* event) {
  // Sent for every button and also for a press below the last row, hence ahead of both checks.
  emit mousePressed();
  if (event->button() != Qt::LeftButton) {
    return;
  }
  const int row = rowAtPoint(event->position().toPoint());
  if (row < 0) {
    return;
  }
  // The row is selected before doClick() runs, so the click's action finds the selection already
  // on this row.
  m_rowActions.selectRow(row, entryForRow(row));
  m_rowActions.doClick(row, entryForRow(row));
}

// Qt delivers the first press of a double click to mousePressEvent(), so doClick() has already run
// for it. The second press arrives here instead, without a mousePressed signal.
void DestinationTable::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    return;
  }
  const int row = rowAtPoint(event->position().toPoint());
  if (row >= 0) {
    m_rowActions.doDoubleClick(row, entryForRow(row));
  }
}

void DestinationTable::mouseMoveEvent(QMouseEvent* event) {
  const int row = rowAtPoint(event->position().toPoint());
  // Mouse tracking delivers moves with no button held; repainting waits until the row changes.
  if (row != m_mouseOverRow) {
    m_mouseOverRow = row;
    update();
  }
}

void DestinationTable::leaveEvent(QEvent* event) {
  m_mouseOverRow = -1;
  QWidget::leaveEvent(event);
}

QMenu* DestinationTable::contextMenuForRow(int row) {
  m_lastRightClickedRow = row;
  if (row < 0 || row >= rowCount()) {
    return nullptr;
  }
  const QString entry = entryForRow(row);
  // The menu is a child of the table and deletes itself on close, so a pointer to it must not be
  // kept past that.
  auto* menu = new QMenu(QStringLiteral("Contextual Menu"), this);
  menu->setObjectName(kContextMenuName);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  ClassicRowActions& actions = m_rowActions;
  // The clipboard and message items need a host to reach; an entry without one offers removal
  // alone.
  if (ClassicRows::hostForEntry(entry)) {
    // Row and entry are captured by value: the list may change while the menu is open, and the
    // action still gets the entry that was clicked.
    menu->addAction(QStringLiteral("Get Clipboard From Destination"), this,
                    [&actions, row, entry] { actions.getClipboardFromDestination(row, entry); });
    menu->addAction(QStringLiteral("Send Clipboard To Destination"), this,
                    [&actions, row, entry] { actions.sendClipboardToDestination(row, entry); });
    menu->addAction(QStringLiteral("Send Message To Destination"), this,
                    [&actions, row, entry] { actions.chatWithDestination(row, entry); });
  }
  menu->addAction(QStringLiteral("Remove Destination"), this,
                  [&actions, row, entry] { actions.removeDestination(row, entry); });
  return menu;
}

void DestinationTable::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = contextMenuForRow(rowAtPoint(event->pos()));
  if (menu != nullptr) {
    // popup() returns at once, and the menu frees itself when it closes.
    menu->popup(event->globalPos());
  }
}

void DestinationTable::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      emit escapePressed();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit returnPressed();
      return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      emit deletePressed();
      return;
    default:
      // Other keys go to the base class, which leaves them unaccepted so that the parent can
      // handle them.
      QWidget::keyPressEvent(event);
  }
}

void DestinationTable::dragEnterEvent(QDragEnterEvent* event) {
  event->setDropAction(Qt::CopyAction);
  // Any drag is let in, whatever it carries, since Qt sends no move or drop events after a refused
  // enter. The decision falls in dropEvent().
  event->accept();
}

void DestinationTable::dragMoveEvent(QDragMoveEvent* event) {
  const int row = rowAtPoint(event->position().toPoint());
  if (row != m_dropRow) {
    m_dropRow = row;
    // Entering a row clears the selection, so the drop highlight is the one row mark in play.
    // Moving off the rows (-1) leaves the selection alone.
    if (row >= 0) {
      qCDebug(lcDesktop, "highlight");
      m_rowActions.clearSelection();
      qCDebug(lcDesktop, "highlight %f", m_sizeOfLongestUsername.width() + 20.0);
    }
    update();
  }
  // Always a copy, so the source never deletes the user's original.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DestinationTable::dragLeaveEvent(QDragLeaveEvent* event) {
  m_dropRow = -1;
  update();
  event->accept();
}

void DestinationTable::dropEvent(QDropEvent* event) {
  const int row = rowAtPoint(event->position().toPoint());
  m_dropRow = -1;
  update();
  // A drop below the last row is refused without calling the row actions.
  const bool taken = row >= 0 && m_rowActions.acceptDropOnRow(
                                     row, entryForRow(row), DragView::filePaths(event->mimeData()));
  event->setDropAction(Qt::CopyAction);
  if (taken) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace flicklet
