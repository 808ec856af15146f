#pragma once

#include <QHeaderView>
#include <QImage>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

#include <functional>

class QMenu;

namespace flicklet {

// The views of the cloud folder's picker panel, drawn by us: the column
// header, the text cell, the table with its selection, the textured
// background and the drop well.

// The column header: a dark translucent gradient, the title engraved, and
// the sort caret on the highlighted (sorted or pressed) column.
class iTableColumnHeaderCell final : public QHeaderView {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(iTableColumnHeaderCell)

 public:
  explicit iTableColumnHeaderCell(QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// The text cell: italic light text with a shadow, the row's icon at the
// left of the Name column, and a name too long for the column cut stepwise.
class ImageTextCell final : public QStyledItemDelegate {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ImageTextCell)

 public:
  static constexpr int kTableTextSize = 12;

  explicit ImageTextCell(QObject* parent = nullptr);

  // The text the cell shows in `width`: with an icon, cut to its first 38,
  // 30, 20, 10 or 5 characters plus "..." as the width tests say; without
  // one, whole. `measure` gives a text's width.
  static QString truncatedText(const QString& text, qreal width, bool hasImage, bool bold,
                               const std::function<qreal(const QString&)>& measure);
  static QFont textFont(bool bold);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  void setUseBold(bool bold) { m_useBOLD = bold; }

 private:
  bool m_useBOLD = false;
};

// The table: a click on an empty place deselects, Delete asks to remove
// the selected file, the context menu offers "Remove From iCloud" for the
// row under the pointer (which it selects).
class MyTableView final : public QTableView {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(MyTableView)

 public:
  explicit MyTableView(QWidget* parent = nullptr);

  // The selected row, or -1.
  int selectedRow() const;
  // The context menu for a row (shown by the context-menu event).
  QMenu* buildContextualMenuForRow(int row);

 signals:
  // Delete or Backspace with a row selected.
  void deleteKeyPressed();
  // "Remove From iCloud" was chosen.
  void removeFromiCloud();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void highlightSelectionInClipRect(QPainter& painter, const QRect& clip) const;
};

// The textured dark background of the panel.
class HighlightView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(HighlightView)

 public:
  explicit HighlightView(QWidget* parent = nullptr);
  void setUsesGradient() { m_usesGradient = true; }
  static QImage darkLinen();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_usesGradient = false;
};

// The drop well: files dragged on it light it up; a drop hands only the
// first file on.
class DragAndDropView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DragAndDropView)

 public:
  explicit DragAndDropView(QWidget* parent = nullptr);
  bool isActive() const { return m_active; }
  static QImage wellImage(bool active, const QSize& size);

 signals:
  void fileDropped(const QString& path);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_active = false;
};

}  // namespace flicklet
