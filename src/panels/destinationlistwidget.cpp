/*
 * Paints the destination rows and turns mouse, menu and drag events into calls on the model's
 * callbacks. Layout is never stored: rowRect computes each row from the metrics and the current
 * list, and painting and hit testing both go through it, so what is drawn and what is hit agree.
 * Hover and press are remembered as row ids in the widget, while the drop target lives in the
 * model, whose change signals bring the repaint. A click needs a press and a release on the same
 * id, and a drop passes through enter and move before it is delivered.
 */
#include "panels/destinationlistwidget.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "engine/messages/clipboardsyncmanager.h"
#include "panels/destinationlistmodel.h"
#include "platform/widgets/appearance.h"
#include "platform/widgets/symbolicon.h"

namespace flicklet {

namespace {

// Share of the primary text colour's opacity used for placeholder and "Busy" text, so both follow
// the light or dark choice made for the title.
constexpr double kSecondaryAlpha = 0.55;

// Works on its own copy, so the palette colour passed in keeps its alpha. The given alpha replaces
// the old one and is not multiplied with it.
QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// Keeps the order of the drag and leaves out links that are not local files. A null mime object
// gives an empty list, so callers need only test for emptiness.
QList<QUrl> localFileUrls(const QMimeData* mime) {
  QList<QUrl> urls;
  if (mime == nullptr || !mime->hasUrls()) {
    return urls;
  }
  const QList<QUrl> all = mime->urls();
  for (const QUrl& url : all) {
    if (url.isLocalFile()) {
      urls.append(url);
    }
  }
  return urls;
}

// Starts from the application's default font and sets pixels rather than points, so text keeps its
// proportion to the pixel metrics of the row. Qt rejects sizes of zero or less, so px must be at
// least 1.
QFont pixelFont(int px, QFont::Weight weight) {
  QFont font;
  font.setPixelSize(px);
  font.setWeight(weight);
  return font;
}

}  // namespace

DestinationListWidget::DestinationListWidget(DestinationListModel& model,
                                             const DestinationListMetrics& metrics, QWidget* parent,
                                             Appearance* appearance,
                                             ClipboardSyncManager* syncManager)
    : QWidget(parent), m_model(model), m_metrics(metrics), m_syncManager(syncManager) {
  // Without tracking, Qt sends move events only while a button is held, and hovering would
  // highlight nothing.
  setMouseTracking(true);
  setAcceptDrops(true);
  setAttribute(Qt::WA_TranslucentBackground);
  // The returned value seeds m_dark; later changes arrive through the callback and repaint by way
  // of setDark.
  m_dark = Appearance::follow(appearance, this, [this](bool dark) { setDark(dark); });
  connect(&m_model, &DestinationListModel::destinationsChanged, this, [this] {
    // The row count decides sizeHint, so the layout has to ask again; update alone would repaint
    // at the old size.
    updateGeometry();
    update();
  });
  connect(&m_model, &DestinationListModel::dropTargetIdChanged, this,
          qOverload<>(&QWidget::update));
}

DestinationListWidget::~DestinationListWidget() = default;

void DestinationListWidget::setDark(bool dark) {
  if (dark != m_dark) {
    m_dark = dark;
    update();
  }
}

// The shared manager is looked up at each use and not stored, so m_syncManager stays null when
// none was passed in.
ClipboardSyncManager* DestinationListWidget::syncManager() const {
  return m_syncManager != nullptr ? m_syncManager : ClipboardSyncManager::shared();
}

// Rows stand at a fixed pitch of height plus spacing. With a margin of 6, rows of 40 and spacing
// of 4, row 2 starts at 6 + 2 * 44 = 94. The side inset is taken off twice, so a width of 220 with
// an inset of 10 leaves 200.
QRect DestinationListWidget::rowRect(qsizetype index) const {
  if (index < 0 || index >= m_model.destinations().size()) {
    return {};
  }
  const int inset = m_metrics.listMarginH + m_metrics.rowOutside;
  const int y = m_metrics.listMarginV +
                static_cast<int>(index) * (m_metrics.rowHeight() + m_metrics.rowSpacing);
  return QRect(inset, y, width() - 2 * inset, m_metrics.rowHeight());
}

// Margins and the spacing between rows belong to no row and give nullopt. The result is a copy, so
// it stays valid if a callback changes the list.
std::optional<Destination> DestinationListWidget::rowAt(const QPoint& position) const {
  const QList<Destination>& rows = m_model.destinations();
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rowRect(i).contains(position)) {
      return rows.at(i);
    }
  }
  return std::nullopt;
}

// Must match the pitch in rowRect. Three rows of 40 with spacing 4 and margin 6 need 120 + 8 + 12
// = 140, which is where row 2 ends (134) plus the bottom margin. qMax keeps an empty list from
// subtracting a spacing, leaving just the two margins.
QSize DestinationListWidget::sizeHint() const {
  const int n = static_cast<int>(m_model.destinations().size());
  const int rows = n * m_metrics.rowHeight() + qMax(0, n - 1) * m_metrics.rowSpacing;
  return QSize(220, rows + 2 * m_metrics.listMarginV);
}

void DestinationListWidget::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QList<Destination>& rows = m_model.destinations();
  for (qsizetype i = 0; i < rows.size(); ++i) {
    paintRow(painter, rows.at(i), rowRect(i));
  }
}

// Draws from back to front: background, icon circle, symbol, dot, text. The title's width is what
// remains between circle and dot, so those two must be placed first.
void DestinationListWidget::paintRow(QPainter& painter, const Destination& row,
                                     const QRect& rect) const {
  const DestinationListMetrics& m = m_metrics;
  // Both ids are optionals, and an empty one equals no row id, so nothing is highlighted when no
  // target or hover is set.
  const bool dropTarget = m_model.dropTargetId() == row.id;
  const bool hovered = m_hoveredId == row.id;
  const QColor accent = palette().color(QPalette::Highlight);
  QColor primary = palette().color(QPalette::WindowText);
  // A palette that does not follow the desktop's dark/light choice would
  // put dark text on a dark panel.
  if (m_dark != (primary.lightness() > 127)) {
    primary = m_dark ? QColor(Qt::white) : QColor(Qt::black);
  }
  const QColor secondary = withAlpha(primary, kSecondaryAlpha);
  const QColor white(Qt::white);
  const QColor black(Qt::black);

  QColor background = Qt::transparent;
  // A drop target takes precedence over hover, as the pointer's last hovered row may still be set
  // during a drag.
  if (dropTarget) {
    background = withAlpha(accent, m.dropTargetBackground);
  } else if (hovered) {
    background = m_dark ? withAlpha(white, m.hoverDark) : withAlpha(black, m.hoverLight);
  }
  if (background.alpha() > 0) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), m.cornerRadius, m.cornerRadius);
    painter.fillPath(path, background);
  }

  const QRect content = rect.adjusted(m.rowMarginH, m.rowMarginV, -m.rowMarginH, -m.rowMarginV);
  // Placeholders carry text only and leave before the circle, dot and title are laid out.
  if (row.isPlaceholder()) {
    painter.setFont(pixelFont(m.placeholderPx, QFont::Normal));
    painter.setPen(secondary);
    const QRect text = content.adjusted(m.placeholderLeft, 0, 0, 0);
    painter.drawText(
        text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        painter.fontMetrics().elidedText(row.displayName, Qt::ElideRight, text.width()));
    return;
  }

  // Icon circle with the symbol on it.
  const QRect circle(content.left(), content.center().y() - m.iconCircle / 2 + 1, m.iconCircle,
                     m.iconCircle);
  // Stays in force for the status dot too, so neither ellipse gets an outline; the title sets a
  // pen again.
  painter.setPen(Qt::NoPen);
  painter.setBrush(
      dropTarget ? withAlpha(accent, m.dropTargetCircle)
                 : (m_dark ? withAlpha(white, m.circleDark) : withAlpha(black, m.circleLight)));
  painter.drawEllipse(circle);
  const QPixmap symbol = SymbolIcon::pixmap(row.iconName(), dropTarget ? accent : primary,
                                            m.symbolPx, devicePixelRatioF());
  if (!symbol.isNull()) {
    // Pixmap pixels divided by the device pixel ratio: 32 pixels at ratio 2 take up 16 units.
    // Centring with the raw pixel size would shift the symbol on scaled screens.
    const QSizeF size = symbol.deviceIndependentSize();
    painter.drawPixmap(QPointF(circle.center().x() + 1 - size.width() / 2,
                               circle.center().y() + 1 - size.height() / 2),
                       symbol);
  }

  // Status dot at the right.
  const QRect dot(content.right() + 1 - m.dotSize, content.center().y() - m.dotSize / 2 + 1,
                  m.dotSize, m.dotSize);
  painter.setBrush(row.statusColor());
  painter.drawEllipse(dot);

  // Title (and, where the metrics have it, "Busy" under it): one line each.
  const int left = circle.right() + 1 + m.rowItemSpacing;
  const int right = dot.left() - qMax(m.minTitleGap, m.rowItemSpacing);
  const QFont titleFont = pixelFont(m.titlePx, QFont::Medium);
  const QFontMetrics titleMetrics(titleFont);
  const bool busyText = row.isBusy() && m.busyTextPx > 0;
  // The font is built even when the metrics have no "Busy" line, so the size is raised to at least
  // 1 to remain valid.
  const QFont busyFont = pixelFont(qMax(1, m.busyTextPx), QFont::Normal);
  const QFontMetrics busyMetrics(busyFont);
  // Both lines are centred as one block. With a title of 18 and "Busy" of 14 around a centre of
  // 19, the block of 32 starts at 4; the title alone would start at 11.
  const int blockHeight = titleMetrics.height() + (busyText ? busyMetrics.height() : 0);
  const int top = content.center().y() + 1 - blockHeight / 2;
  painter.setFont(titleFont);
  painter.setPen(primary);
  // In a very narrow widget the right limit can fall left of the start; the width is then 0 and
  // not negative.
  painter.drawText(QRect(left, top, qMax(0, right - left), titleMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   titleMetrics.elidedText(row.displayName, Qt::ElideRight, qMax(0, right - left)));
  if (busyText) {
    painter.setFont(busyFont);
    painter.setPen(secondary);
    painter.drawText(
        QRect(left, top + titleMetrics.height(), qMax(0, right - left), busyMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("Busy"));
  }
}

// Repaints only on a change, since move events within one row arrive in large numbers.
void DestinationListWidget::setHoveredId(std::optional<qint64> id) {
  if (id != m_hoveredId) {
    m_hoveredId = id;
    update();
  }
}

void DestinationListWidget::mouseMoveEvent(QMouseEvent* event) {
  const std::optional<Destination> row = rowAt(event->position().toPoint());
  setHoveredId(row ? std::optional<qint64>(row->id) : std::nullopt);
}

void DestinationListWidget::leaveEvent(QEvent* /*event*/) {
  setHoveredId(std::nullopt);
}

// Remembers the id and not the index, so a list that re-sorts between press and release cannot
// turn the click into one on another row. A press with another button, or beside the rows, clears
// it.
void DestinationListWidget::mousePressEvent(QMouseEvent* event) {
  const std::optional<Destination> row = rowAt(event->position().toPoint());
  m_pressedId =
      event->button() == Qt::LeftButton && row ? std::optional<qint64>(row->id) : std::nullopt;
}

void DestinationListWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Cleared before any check, so a release that does not count as a click leaves no press behind
  // for a later one.
  const std::optional<qint64> pressed = std::exchange(m_pressedId, std::nullopt);
  const std::optional<Destination> row = rowAt(event->position().toPoint());
  if (event->button() != Qt::LeftButton || !row || pressed != row->id) {
    return;
  }
  const DestinationRowActions& actions = m_model.actions();
  // Where the metrics do not ask for the searching action, a placeholder click falls through to
  // onClickDestination with the placeholder's id.
  if (row->isPlaceholder() && m_metrics.placeholderTapsSearching) {
    if (actions.onSearchingTapped) {
      actions.onSearchingTapped();
    }
  } else if (actions.onClickDestination) {
    actions.onClickDestination(row->id);
  }
}

// The caller owns the menu. Its actions hold the row's id and host by value, because the row may
// have left the list by the time an item is chosen. Remote and placeholder rows offer removal
// alone.
std::unique_ptr<QMenu> DestinationListWidget::contextMenuFor(const Destination& row) {
  if (row.isBrowser) {
    return nullptr;
  }
  auto menu = std::make_unique<QMenu>(this);
  menu->setObjectName(QStringLiteral("destinationRowMenu"));
  const qint64 id = row.id;
  // The model's callback at the time of the choice, not of the opening.
  auto add = [this, &menu, id](const char* text,
                               std::function<void(qint64)> DestinationRowActions::*callback) {
    QAction* action = menu->addAction(QString::fromLatin1(text));
    connect(action, &QAction::triggered, this, [this, id, callback] {
      const std::function<void(qint64)>& call = m_model.actions().*callback;
      if (call) {
        call(id);
      }
    });
  };
  if (!row.isRemote && !row.isPlaceholder()) {
    add(kGetClipboardText, &DestinationRowActions::onGetClipboard);
    add(kSendClipboardText, &DestinationRowActions::onSendClipboard);
    add(kSendMessageText, &DestinationRowActions::onSendMessage);
    menu->addSeparator();
    // Remote and cloud rows are no machines that could take clipboard pushes.
    if (m_metrics.offersClipboardSync && !row.isNoPeer()) {
      QAction* sync = menu->addAction(QString::fromLatin1(kSyncClipboardText));
      sync->setCheckable(true);
      // Set before connecting, and setChecked does not emit triggered, so opening the menu never
      // writes the sync setting. A user's choice arrives with the new check state.
      sync->setChecked(syncManager()->isHostSynced(row.host));
      const QString host = row.host;
      connect(sync, &QAction::triggered, this,
              [this, host](bool synced) { syncManager()->setHost(host, synced); });
      menu->addSeparator();
    }
  }
  add(kRemoveText, &DestinationRowActions::onRemoveDestination);
  return menu;
}

void DestinationListWidget::contextMenuEvent(QContextMenuEvent* event) {
  const std::optional<Destination> row = rowAt(event->pos());
  if (!row) {
    return;
  }
  std::unique_ptr<QMenu> menu = contextMenuFor(*row);
  if (!menu) {
    return;
  }
  // popup returns at once, so the menu must outlive this function: ownership passes from the
  // unique_ptr to Qt, which deletes it on close. The QPointer then turns null by itself.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  m_openMenu = menu.release();
  m_openMenu->popup(event->globalPos());
  event->accept();
}

// Looks at the files only, not at the row: refusing here would stop the move events, and a drag
// entering over a margin could never reach a row.
void DestinationListWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (localFileUrls(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  // Always a copy: a file manager deletes the source of an accepted move.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DestinationListWidget::dragMoveEvent(QDragMoveEvent* event) {
  const std::optional<Destination> row = rowAt(event->position().toPoint());
  const std::optional<qint64> target = row ? std::optional<qint64>(row->id) : std::nullopt;
  // Updated before the event is accepted or ignored, so moving into a gap between rows also takes
  // the highlight away.
  if (m_model.dropTargetId() != target) {
    m_model.setDropTargetId(target);
  }
  if (!row || localFileUrls(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DestinationListWidget::dragLeaveEvent(QDragLeaveEvent* /*event*/) {
  if (m_model.dropTargetId().has_value()) {
    m_model.setDropTargetId(std::nullopt);
  }
}

void DestinationListWidget::dropEvent(QDropEvent* event) {
  const std::optional<Destination> row = rowAt(event->position().toPoint());
  // Qt sends no leave event after a drop, so the highlight has to be cleared here as well, even
  // when the drop is then refused.
  if (m_model.dropTargetId().has_value()) {
    m_model.setDropTargetId(std::nullopt);
  }
  const QList<QUrl> urls = localFileUrls(event->mimeData());
  if (!row || urls.isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  QStringList paths;
  for (const QUrl& url : urls) {
    paths.append(url.toLocalFile());
  }
  const qint64 id = row->id;
  // The callback receives the URLs and runs before the signal, which carries the same files as
  // local paths in the same order.
  if (m_model.actions().onDropOnDestination) {
    m_model.actions().onDropOnDestination(id, urls);
  }
  emit filesDropped(id, paths);
}

}  // namespace flicklet
