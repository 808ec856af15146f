#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <memory>

#include "platform/clock.h"
#include "platform/idletimesource.h"
#include "platform/usernotifier.h"

namespace flicklet {

// The program's one posting method over the desktop notifier. While the user
// is away (idle more than 30 units of 2^30 ns, about 32 s, at the last 5 s
// check) notifications are held, the newest 50 at most, and go out in
// posting order at the first check after the user is back. Clicks and
// availability are the notifier's own. Main thread only.
class IdleHoldingNotifier final : public UserNotifier {
 public:
  static constexpr std::chrono::milliseconds kIdleCheckInterval{5000};
  static constexpr int kIdleThresholdUnits = 30;
  static constexpr qsizetype kMaxPendingIdleNotifications = 50;

  IdleHoldingNotifier(UserNotifier& notifier, IdleTimeSource& idleTime, Clock& clock);
  ~IdleHoldingNotifier() override;

  void postUserNotification(const QString& title, const QString& subtitle, const QString& body,
                            const QVariantMap& userInfo) override;
  bool isAvailable() const override;
  void setClickHandler(ClickHandler handler) override;

  // Starts the repeating idle check; it runs until this object goes.
  void startIdleCountdown();
  // One check: asks the idle source and holds or flushes on its answer.
  void checkForIdle();

  bool currentlyIdle() const { return m_currentlyIdle; }
  qsizetype pendingIdleNotificationCount() const { return m_pendingIdleNotifications.size(); }

  // Idle time in units of 2^30 ns; unknown counts as 0 (not idle).
  static qint64 idleTimeUnits(IdleTimeSource::IdleTime idle);

 private:
  struct Notification {
    QString title;
    QString subtitle;
    QString body;
    QVariantMap userInfo;
  };

  void handleIdleTime(IdleTimeSource::IdleTime idle);

  UserNotifier& m_notifier;
  IdleTimeSource& m_idleTime;
  Clock& m_clock;
  bool m_currentlyIdle = false;
  QList<Notification> m_pendingIdleNotifications;  // oldest first
  std::unique_ptr<ClockTimer> m_idleTimer;
  // Answers of the idle source that come after this object went are dropped.
  std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

}  // namespace flicklet
