/*
 * Checks whether desktop notifications can be delivered and, when they can't, asks through an
 * alert whether to open the desktop's notification settings. The check ends at once if the
 * notifier is available; otherwise the answer comes back in a callback, which runs the opener
 * given to the constructor. The notifier and the alert presenter are held by reference, so both
 * must outlive this object.
 */
#include "desktop/notificationpermissionalert.h"

#include <QProcess>
#include <QStandardPaths>

#include <utility>

#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/usernotifier.h"

namespace flicklet {

const QString NotificationPermissionAlert::kTitle =
    QStringLiteral("Notifications are turned off for Flicklet");
const QString NotificationPermissionAlert::kInformativeText = QStringLiteral(
    "You just enabled incoming-file alerts, but your desktop won’t deliver them because no "
    "notification service is running for Flicklet.\n\nClick “Open System Settings” to enable "
    "them.");
const QString NotificationPermissionAlert::kOpenSettingsButton =
    QStringLiteral("Open System Settings");
const QString NotificationPermissionAlert::kNotNowButton = QStringLiteral("Not Now");

NotificationPermissionAlert::NotificationPermissionAlert(UserNotifier& notifier,
                                                         AlertPresenter& alerts,
                                                         SettingsOpener openSettings)
    : m_notifier(notifier), m_alerts(alerts), m_openSettings(std::move(openSettings)) {}

void NotificationPermissionAlert::checkNotificationAuthAndPromptIfDenied() {
  if (m_notifier.isAvailable()) {
    return;
  }
  AlertRequest request;
  request.style = AlertStyle::Warning;
  request.title = kTitle;
  request.informativeText = kInformativeText;
  request.buttons = {kOpenSettingsButton, kNotNowButton};
  // The callback captures this, so the object must still exist when the answer arrives.
  m_alerts.showAlert(request, [this](const AlertAnswer& answer) {
    // Index 0 is the first entry of request.buttons, so reordering that list would change which
    // button opens the settings. An empty opener is skipped silently.
    if (answer.buttonIndex == 0 && m_openSettings && !m_openSettings()) {
      qCInfo(lcDesktop, "no notification settings program to open");
    }
  });
}

bool NotificationPermissionAlert::openNotificationSettings() {
  struct Candidate {
    const char* program;
    QStringList arguments;
  };
  const Candidate candidates[] = {
      {"gnome-control-center", {QStringLiteral("notifications")}},
      {"systemsettings", {QStringLiteral("kcm_notifications")}},
      {"xfce4-notifyd-config", {}},
  };
  for (const Candidate& candidate : candidates) {
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
    // A program that is missing, or found but not startable, lets the loop go on to the next
    // candidate.
    if (!program.isEmpty() && QProcess::startDetached(program, candidate.arguments)) {
      return true;
    }
  }
  return false;
}

}  // namespace flicklet
