#pragma once

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

#include "panels/destination.h"
#include "panels/destinationlistmetrics.h"

namespace flicklet {

class Appearance;
class ClipboardSyncManager;
class DestinationListModel;

// The rows of a destination panel, painted over its model: hover and
// drop-target highlight, file drops per row (always taken as a copy), a
// click and a context menu per row kind. Every action goes out through the
// model's row callbacks by row id; only the clipboard-sync toggle is acted
// on here. Peer text is drawn as plain text.
class DestinationListWidget final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DestinationListWidget)

 public:
  static constexpr char kGetClipboardText[] = "Get Clipboard From Destination";
  static constexpr char kSendClipboardText[] = "Send Clipboard To Destination";
  static constexpr char kSendMessageText[] = "Send Message To Destination";
  static constexpr char kSyncClipboardText[] = "Sync Clipboard With This Device";
  static constexpr char kRemoveText[] = "Remove Destination";

  // syncManager: the clipboard sync the toggle talks to (the shared one when
  // null). appearance: dark or light (the palette's when null).
  DestinationListWidget(DestinationListModel& model, const DestinationListMetrics& metrics,
                        QWidget* parent = nullptr, Appearance* appearance = nullptr,
                        ClipboardSyncManager* syncManager = nullptr);
  ~DestinationListWidget() override;

  const DestinationListMetrics& metrics() const { return m_metrics; }
  std::optional<qint64> hoveredId() const { return m_hoveredId; }
  bool isDark() const { return m_dark; }
  void setDark(bool dark);

  // The rectangle of row index (its background, without the space outside
  // it), in widget coordinates; empty for an index out of range.
  QRect rowRect(qsizetype index) const;
  // The row whose background holds the point, if any.
  std::optional<Destination> rowAt(const QPoint& position) const;
  // The menu a secondary click on that row opens; null for browser rows.
  std::unique_ptr<QMenu> contextMenuFor(const Destination& row);
  // The menu opened last, while it is open (tests).
  QMenu* openMenu() const { return m_openMenu; }

  QSize sizeHint() const override;

 signals:
  // Files were dropped on the row with that id: the local paths, in order.
  void filesDropped(qint64 id, const QStringList& paths);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void paintRow(QPainter& painter, const Destination& row, const QRect& rect) const;
  void setHoveredId(std::optional<qint64> id);
  ClipboardSyncManager* syncManager() const;

  DestinationListModel& m_model;
  const DestinationListMetrics m_metrics;
  ClipboardSyncManager* m_syncManager;
  bool m_dark = false;
  std::optional<qint64> m_hoveredId;
  std::optional<qint64> m_pressedId;
  QPointer<QMenu> m_openMenu;
};

}  // namespace flicklet
