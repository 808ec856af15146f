/*
 * Stores posted notifications and simulates a click by passing a stored userInfo to the installed
 * handler.
 */
#include "recordingusernotifier.h"

#include <gtest/gtest.h>

namespace flicklet::test {

void RecordingUserNotifier::postUserNotification(const QString& title, const QString& subtitle,
                                                 const QString& body, const QVariantMap& userInfo) {
  m_posted.append(Posted{title, subtitle, body, userInfo});
}

void RecordingUserNotifier::click(qsizetype index) {
  if (index < 0) {
    // With nothing posted this gives -1 again, which the range check below reports.
    index = m_posted.size() - 1;
  }
  if (index < 0 || index >= m_posted.size()) {
    ADD_FAILURE() << "no posted notification " << index << " to click";
    return;
  }
  if (m_handler) {
    // The copy keeps the running callable alive even if it replaces the handler through
    // setClickHandler().
    const ClickHandler handler = m_handler;
    handler(m_posted[index].userInfo);
  }
}

}  // namespace flicklet::test
