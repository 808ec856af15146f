#pragma once

#include <QFont>
#include <QSizeF>
#include <QStringList>
#include <QWidget>

#include "desktop/classicrows.h"

class QMenu;

namespace flicklet {

class ClassicRowActions;
class Settings;

// The classic destination table: one 17-point row per destination entry,
// with its display tag's colour and image on a grey pill, no background and
// no selection highlight, a drop highlight on the row under a drag, clicks,
// double clicks, Escape, Return, Delete and the row context menu.
class DestinationTable final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DestinationTable)

 public:
  static const QString kContextMenuName;  // the row menu's object name
  static constexpr double kLabelFontPixels = 9.0;

  DestinationTable(ClassicRowActions& rowActions, Settings& settings, QWidget* parent = nullptr);
  ~DestinationTable() override;

  // Shows these entries; an empty list shows the placeholder row.
  void setEntries(const QStringList& entries);
  QStringList entries() const { return m_entries; }
  int rowCount() const { return int(m_entries.size()); }
  ClassicRow rowAt(int row) const;
  int rowAtPoint(const QPoint& point) const;
  QRectF rowRect(int row) const;
  // The pill behind a row: the row origin + (2.5, 2.5), the widest label
  // + 20 wide, the row height - 3 high, radius half the smaller side (<= 50).
  QRectF pillRect(int row) const;
  static double pillRadius(const QRectF& pill);

  // The widest label measured (+5), at least 45 wide and 10 high.
  QSizeF sizeOfLongestUsername() const { return m_sizeOfLongestUsername; }
  static QFont labelFont(bool italic);

  int dropRow() const { return m_dropRow; }
  int mouseOverRow() const { return m_mouseOverRow; }
  void deselectAllRows();

  // The context menu of a row (null below the last row); the caller owns it.
  QMenu* contextMenuForRow(int row);

 signals:
  void escapePressed();
  void returnPressed();
  void deletePressed();
  // Before a click's own handling (the drop zone's close timer starts).
  void mousePressed();
  // The widest label changed: the list window resizes.
  void longestUsernameChanged(QSizeF size);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void measure();
  QString entryForRow(int row) const;

  ClassicRowActions& m_rowActions;
  Settings& m_settings;
  QStringList m_entries;
  QList<ClassicRow> m_rows;
  QSizeF m_sizeOfLongestUsername{45.0, 10.0};
  int m_dropRow = -1;
  int m_mouseOverRow = -1;
  int m_lastRightClickedRow = -1;
};

}  // namespace flicklet
