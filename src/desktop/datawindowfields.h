#pragma once

#include <QObject>
#include <QString>

namespace flicklet {

class TransferStatusModel;

// The data window's two text lines, set from any thread: the change is
// queued to the thread this object lives on (the main thread), where the
// transfer status, and with it the data window, takes it.
class DataWindowFields final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DataWindowFields)

 public:
  explicit DataWindowFields(TransferStatusModel& status, QObject* parent = nullptr);

  void setmyFilesField(const QString& text);
  void setMessageboxField(const QString& text);

 private:
  TransferStatusModel& m_status;
};

}  // namespace flicklet
