#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "engine/ports/desktopviews.h"

namespace flicklet {

// The parts of the interface the engine already calls but that are not
// built yet. Until one is, AbsentFeatures stands in and logs the first call
// of each method.

// The preferences window.
class PreferencesWindowPort : public DesktopView {
 public:
  virtual void bringPrefsWindowToFront() = 0;
  virtual void setClipboardRequestCheckboxOn(bool on) = 0;
  virtual void setVersionLabels(const QString& prefsLabel, const QString& versionLabel) = 0;
};

// The welcome window of a first run, and the help pages it leads to.
class WelcomeWindowPort : public DesktopView {
 public:
  virtual void firstLaunchSettings() = 0;
  virtual void showWelcomeWindow() = 0;
  virtual void fadeOutWelcomeWindow() = 0;
  virtual void showFAQWindow() = 0;
  virtual void startIdleCountdown() = 0;
};

// The recent-transfers menu.
class RecentTransfersPort : public DesktopView {
 public:
  virtual void addToRecentTransfers(const QString& path, bool sent) = 0;
  // The stored titles at launch, top-down.
  virtual void restoreRecentFiles(const QStringList& titles) = 0;
  // The titles top-down; nullopt when there is no menu to read.
  virtual std::optional<QStringList> recentIncomingFileTitles() const = 0;
};

// Files sent to the cloud folder. Each file is copied in the background, in
// the order handed in; the observer hears of it on the main thread.
class CloudPort : public DesktopView {
 public:
  struct CopyObserver {
    // Bytes of this file copied so far, of its whole size.
    std::function<void(quint64 done, quint64 total)> progress;
    // The file is in the folder (true), or it is not and the user has been
    // told why (false).
    std::function<void(bool copied)> finished;
  };
  virtual void addItemToCloud(const QString& path, CopyObserver observer) = 0;
  // Copies handed in with an observer and not yet done stop; their
  // observers hear nothing more.
  virtual void cancelCloudCopies() = 0;
};

// The destination panels: the status-item popover and the attached window.
class DestinationPanelsPort : public DesktopView {
 public:
  virtual bool popoverIsVisible() const = 0;
  virtual void updatePopoverServices(const QStringList& entries) = 0;
  virtual bool attachedDestinationsWindowExists() const = 0;
  virtual void dismissDestinationsInAttachedWindow() = 0;
  // The row a click picked, deselected.
  virtual void deselectClickedDestinationRow() = 0;
};

// The update check's menu item.
class UpdateCheckPort : public DesktopView {
 public:
  virtual void addCheckForUpdatesMenuItem(const QString& title) = 0;
};

// The custom panel for an incoming file (setting useCustomIncomingPanel).
class IncomingFilePanelPort : public DesktopView {
 public:
  virtual void showIncomingFileNotificationPanel(const QString& file, const QString& from) = 0;
  virtual void orderOutIncomingFileNotificationPanel() = 0;
};

// Asking for permission to post notifications.
class NotificationPermissionPort : public DesktopView {
 public:
  virtual void checkNotificationAuthAndPromptIfDenied() = 0;
};

// How the vortex render of a transfer ends.
enum class VortexRenderState { Outgoing = 0, Cancelled = 1 };

// The rendered vortex behind the status icon.
class VortexRenderPort : public DesktopView {
 public:
  // colorShift: the incoming colours (the status item shows that through
  // its phase already).
  virtual void startVortex(bool colorShift) = 0;
  virtual void stopVortex() = 0;
  virtual void startRenderWithState(VortexRenderState state) = 0;
};

}  // namespace flicklet
