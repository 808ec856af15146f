/*
 * Keeps notifications in memory in posting order, so a test can inspect them and then trigger the
 * installed click handler. Posting ignores the availability flag, which only feeds isAvailable().
 */
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <utility>

#include "platform/usernotifier.h"

namespace flicklet::test {

// Records every posted notification; a test clicks one with click().
class RecordingUserNotifier final : public UserNotifier {
 public:
  struct Posted {
    QString title;
    QString subtitle;
    QString body;
    QVariantMap userInfo;
  };

  void postUserNotification(const QString& title, const QString& subtitle, const QString& body,
                            const QVariantMap& userInfo) override;
  bool isAvailable() const override { return m_available; }
  void setClickHandler(ClickHandler handler) override { m_handler = std::move(handler); }

  void setAvailable(bool available) { m_available = available; }
  const QList<Posted>& posted() const { return m_posted; }
  qsizetype count() const { return m_posted.size(); }
  // Returns a copy, or a Posted with empty fields when nothing was posted; count() tells the two
  // cases apart.
  Posted last() const { return m_posted.isEmpty() ? Posted{} : m_posted.last(); }
  // Drops only the records: the handler and availability stay, and indexes for click() start again
  // at 0.
  void clear() { m_posted.clear(); }
  bool hasClickHandler() const { return bool(m_handler); }
  // Clicks the index-th posted notification (the last one for -1).
  void click(qsizetype index = -1);

 private:
  QList<Posted> m_posted;
  ClickHandler m_handler;
  bool m_available = true;
};

}  // namespace flicklet::test
