/*
 * Shows the files of the cloud folder in a three-column table, with a count below it, a drop well
 * and a Close button. Records come in through reloadData, which swaps the model's whole list, and
 * the table reads them back cell by cell through data. Double clicks and the Close button go out
 * as signals, so the owner decides what happens. The constructor gives the table its model before
 * prepareTable installs the header, because resize modes can only be set on columns that exist.
 */
#include "desktop/cloudpicker.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/cloudpickerviews.h"
#include "platform/widgets/bundleimages.h"

namespace flicklet {

void CloudFilesModel::setRecords(QList<CloudFileRecord> records) {
  // The reset makes attached views forget their indexes and selection, which is why reloadData
  // notes the selected name beforehand.
  beginResetModel();
  m_records = std::move(records);
  endResetModel();
}

// A row outside the list, such as the -1 selectedRow gives for no selection, yields an empty name
// instead of failing.
QString CloudFilesModel::nameAt(int row) const {
  return row >= 0 && row < m_records.size() ? m_records.at(row).name : QString();
}

int CloudFilesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_records.size());
}

int CloudFilesModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QVariant CloudFilesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_records.size()) {
    return {};
  }
  const CloudFileRecord& record = m_records.at(index.row());
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case Name:
        return record.name;
      case Size:
        return record.size;
      case Date:
        return record.date.toString(QStringLiteral("MM-dd-yyyy, HH:mm"));
      default:
        return QStringLiteral("Unknown");
    }
  }
  // Only this column carries an image, and ImageTextCell shortens text only in cells that have
  // one.
  if (role == Qt::DecorationRole && index.column() == Name) {
    return BundleImages::image(QStringLiteral("document.png"));
  }
  return {};
}

QVariant CloudFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return {};
  }
  switch (section) {
    case Name:
      return QStringLiteral("Name");
    case Size:
      return QStringLiteral("Size");
    case Date:
      return QStringLiteral("Date Modified");
    default:
      return {};
  }
}

CloudPicker::CloudPicker(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("iCloudPanel"));
  setWindowTitle(QStringLiteral("Flicklet iCloud Folder"));
  resize(560, 360);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* background = new HighlightView(this);
  outer->addWidget(background);
  auto* layout = new QVBoxLayout(background);

  m_model = new CloudFilesModel(this);
  m_table = new MyTableView(background);
  m_table->setObjectName(QStringLiteral("icloudTableView"));
  m_table->setModel(m_model);
  layout->addWidget(m_table, 1);
  connect(m_table, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { emit rowDoubleClicked(index.row()); });

  auto* bottom = new QHBoxLayout;
  m_count = new QLabel(background);
  m_count->setObjectName(QStringLiteral("iCloudFilesTextField"));
  m_count->setTextFormat(Qt::PlainText);
  m_count->setStyleSheet(QStringLiteral("color: #e6e6e6;"));
  bottom->addWidget(m_count, 1);
  m_dropWell = new DragAndDropView(background);
  m_dropWell->setObjectName(QStringLiteral("iCloudDropWell"));
  bottom->addWidget(m_dropWell);
  auto* close = new QPushButton(QStringLiteral("Close"), background);
  close->setObjectName(QStringLiteral("closeICloudFolderButton"));
  connect(close, &QPushButton::clicked, this, [this] { emit closeRequested(); });
  bottom->addWidget(close, 0, Qt::AlignBottom);
  layout->addLayout(bottom);
  prepareTable(true);
  reloadData({});
}

void CloudPicker::prepareTable(bool largerFonts) {
  auto* header = new iTableColumnHeaderCell(m_table);
  m_table->setHorizontalHeader(header);
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
  m_table->verticalHeader()->setMinimumSectionSize(kRowHeight);
  m_table->setItemDelegate(new ImageTextCell(m_table));
  const int dateWidth = largerFonts ? 160 : 120;
  header->setMinimumSectionSize(40);
  // Name takes the width the other two leave: with 540 to share out, Date at 160 and Size at 60,
  // it gets 320.
  header->setSectionResizeMode(CloudFilesModel::Name, QHeaderView::Stretch);
  header->setSectionResizeMode(CloudFilesModel::Size, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(CloudFilesModel::Date, QHeaderView::Fixed);
  header->resizeSection(CloudFilesModel::Date, dateWidth);
}

void CloudPicker::reloadData(QList<CloudFileRecord> records) {
  // Counted first, since the move below leaves the list's content unspecified.
  const int count = int(records.size());
  // The selection stays on its file while the rows change around it.
  const QString selected = m_model->nameAt(m_table->selectedRow());
  m_model->setRecords(std::move(records));
  // Rows are matched by name: a file that moved from row 2 to row 5 is selected at 5, and one that
  // is gone leaves nothing selected. The loop runs on after a match, so of two equal names the
  // later row ends up selected.
  for (int row = 0; !selected.isEmpty() && row < count; ++row) {
    if (m_model->nameAt(row) == selected) {
      m_table->selectRow(row);
    }
  }
  m_count->setText(QStringLiteral("%1 total files in the cloud").arg(count));
}

}  // namespace flicklet
