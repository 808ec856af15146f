#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

namespace flicklet {

class DragAndDropView;
class MyTableView;

// One file of the cloud folder as the picker lists it.
struct CloudFileRecord {
  QString name;
  QString size;  // the size text
  QDateTime date;
  qint64 bytes = 0;
};

// The picker's rows: Name, Size and Date, one record a row.
class CloudFilesModel final : public QAbstractTableModel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CloudFilesModel)

 public:
  enum Column { Name = 0, Size = 1, Date = 2 };

  explicit CloudFilesModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  void setRecords(QList<CloudFileRecord> records);
  QString nameAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QList<CloudFileRecord> m_records;
};

// The picker panel: the table of the cloud folder's files on a textured
// background, the count of files and the drop well.
class CloudPicker final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CloudPicker)

 public:
  static constexpr int kRowHeight = 24;

  explicit CloudPicker(QWidget* parent = nullptr);

  // The table's columns, cells, row height and header.
  void prepareTable(bool largerFonts);
  void reloadData(QList<CloudFileRecord> records);

  MyTableView& table() { return *m_table; }
  CloudFilesModel& model() { return *m_model; }
  DragAndDropView& dropWell() { return *m_dropWell; }
  QLabel& iCloudFilesTextField() { return *m_count; }

 signals:
  void rowDoubleClicked(int row);
  void closeRequested();

 private:
  CloudFilesModel* m_model = nullptr;
  MyTableView* m_table = nullptr;
  DragAndDropView* m_dropWell = nullptr;
  QLabel* m_count = nullptr;
};

}  // namespace flicklet
