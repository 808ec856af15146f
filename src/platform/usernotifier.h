#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace flicklet {

// Posts desktop notifications (org.freedesktop.Notifications on the session
// bus). Texts are plain text; the implementation escapes markup.
class UserNotifier {
 public:
  using ClickHandler = std::function<void(const QVariantMap& userInfo)>;

  UserNotifier() = default;
  virtual ~UserNotifier() = default;
  UserNotifier(const UserNotifier&) = delete;
  UserNotifier& operator=(const UserNotifier&) = delete;

  virtual void postUserNotification(const QString& title, const QString& subtitle,
                                    const QString& body, const QVariantMap& userInfo) = 0;
  // Whether a notification server is there to show them.
  virtual bool isAvailable() const = 0;
  // Called on the main thread when the user clicks a notification.
  virtual void setClickHandler(ClickHandler handler) = 0;
};

}  // namespace flicklet
