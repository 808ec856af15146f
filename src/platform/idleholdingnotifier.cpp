/*
 * Passes notifications on to another notifier, or queues them while the user is idle. Posting
 * looks only at m_currentlyIdle, which changes when an idle answer arrives: the timer calls
 * checkForIdle, and handleIdleTime either sets the flag or clears it and empties the queue. The
 * notifier, idle source and clock are held by reference and must outlive this object.
 */
#include "platform/idleholdingnotifier.h"

#include <utility>

#include "platform/logging.h"

namespace flicklet {

IdleHoldingNotifier::IdleHoldingNotifier(UserNotifier& notifier, IdleTimeSource& idleTime,
                                         Clock& clock)
    : m_notifier(notifier), m_idleTime(idleTime), m_clock(clock) {}

IdleHoldingNotifier::~IdleHoldingNotifier() = default;

qint64 IdleHoldingNotifier::idleTimeUnits(IdleTimeSource::IdleTime idle) {
  if (!idle || idle->count() <= 0) {
    return 0;
  }
  const std::chrono::nanoseconds ns = *idle;
  // The shift divides by 2^30 and rounds down: 33 s gives 30, which is not above the threshold,
  // and 34 s gives 31, which is.
  return qint64(ns.count()) >> 30;
}

void IdleHoldingNotifier::postUserNotification(const QString& title, const QString& subtitle,
                                               const QString& body, const QVariantMap& userInfo) {
  qCInfo(lcPlatform).noquote() << QStringLiteral(
                                      "postUserNotification: title=%1 subtitle=%2 idle=%3")
                                      .arg(title,
                                           subtitle.isNull() ? QStringLiteral("(null)") : subtitle)
                                      .arg(m_currentlyIdle ? 1 : 0);
  if (m_currentlyIdle) {
    m_pendingIdleNotifications.append(Notification{title, subtitle, body, userInfo});
    while (m_pendingIdleNotifications.size() > kMaxPendingIdleNotifications) {
      m_pendingIdleNotifications.removeFirst();
    }
    return;
  }
  m_notifier.postUserNotification(title, subtitle, body, userInfo);
}

bool IdleHoldingNotifier::isAvailable() const {
  return m_notifier.isAvailable();
}

void IdleHoldingNotifier::setClickHandler(ClickHandler handler) {
  m_notifier.setClickHandler(std::move(handler));
}

void IdleHoldingNotifier::startIdleCountdown() {
  // A second call replaces the earlier timer, whose destruction stops it, so the checks never
  // double up.
  m_idleTimer = m_clock.startTimer(kIdleCheckInterval, true, [this] { checkForIdle(); });
}

void IdleHoldingNotifier::checkForIdle() {
  m_idleTime.requestIdleTime(
      [this, alive = std::weak_ptr<int>(m_lifetime)](IdleTimeSource::IdleTime idle) {
        if (!alive.expired()) {
          handleIdleTime(idle);
        }
      });
}

void IdleHoldingNotifier::handleIdleTime(IdleTimeSource::IdleTime idle) {
  if (idleTimeUnits(idle) > kIdleThresholdUnits) {
    m_currentlyIdle = true;
    return;
  }
  // The queue is emptied and the flag cleared before posting, so a notification posted from within
  // the loop goes straight out and leaves the list being walked alone.
  const QList<Notification> held = std::exchange(m_pendingIdleNotifications, {});
  m_currentlyIdle = false;
  for (const Notification& n : held) {
    m_notifier.postUserNotification(n.title, n.subtitle, n.body, n.userInfo);
  }
}

}  // namespace flicklet
