/*
 * Both setters queue a lambda on this object, so they return before the status has changed.
 */
#include "desktop/datawindowfields.h"

#include "engine/ports/transferstatus.h"

namespace flicklet {

DataWindowFields::DataWindowFields(TransferStatusModel& status, QObject* parent)
    : QObject(parent), m_status(status) {}

// The lambda keeps its own copy of the text, since it runs after the caller has returned.
void DataWindowFields::setmyFilesField(const QString& text) {
  QMetaObject::invokeMethod(
      this, [this, text] { m_status.setFiles(text); }, Qt::QueuedConnection);
}

void DataWindowFields::setMessageboxField(const QString& text) {
  QMetaObject::invokeMethod(
      this, [this, text] { m_status.setMessage(text); }, Qt::QueuedConnection);
}

}  // namespace flicklet
