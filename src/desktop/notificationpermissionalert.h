#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "engine/ports/featureports.h"

namespace flicklet {

class AlertPresenter;
class UserNotifier;

// Incoming-file alerts were just turned on: when no notification server is
// there to show them, the user is told so and may open the desktop's
// notification settings. With a server present nothing is shown.
class NotificationPermissionAlert final : public NotificationPermissionPort {
 public:
  static const QString kTitle;
  static const QString kInformativeText;
  static const QString kOpenSettingsButton;
  static const QString kNotNowButton;

  // Starts a settings program (argument list, no shell); false when none
  // could be started.
  using SettingsOpener = std::function<bool()>;

  NotificationPermissionAlert(UserNotifier& notifier, AlertPresenter& alerts,
                              SettingsOpener openSettings = openNotificationSettings);

  void checkNotificationAuthAndPromptIfDenied() override;

  // The first of the desktops' notification settings programs installed.
  static bool openNotificationSettings();

 private:
  UserNotifier& m_notifier;
  AlertPresenter& m_alerts;
  SettingsOpener m_openSettings;
};

}  // namespace flicklet
