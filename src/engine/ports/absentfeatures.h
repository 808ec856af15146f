#pragma once

#include <QSet>
#include <QString>

#include "engine/ports/featureports.h"

namespace flicklet {

// Stands in for every part of the interface not built yet. Each method logs
// "not built yet: <name>" the first time it is called and does nothing; a
// query answers what an absent window would (not visible, no titles).
class AbsentFeatures final : public PreferencesWindowPort,
                             public WelcomeWindowPort,
                             public RecentTransfersPort,
                             public DestinationPanelsPort,
                             public UpdateCheckPort,
                             public IncomingFilePanelPort,
                             public NotificationPermissionPort,
                             public VortexRenderPort {
 public:
  void bringPrefsWindowToFront() override;
  void setClipboardRequestCheckboxOn(bool on) override;
  void setVersionLabels(const QString& prefsLabel, const QString& versionLabel) override;

  void firstLaunchSettings() override;
  void showWelcomeWindow() override;
  void fadeOutWelcomeWindow() override;
  void showFAQWindow() override;
  void startIdleCountdown() override;

  void addToRecentTransfers(const QString& path, bool sent) override;
  void restoreRecentFiles(const QStringList& titles) override;
  std::optional<QStringList> recentIncomingFileTitles() const override;

  bool popoverIsVisible() const override;
  void updatePopoverServices(const QStringList& entries) override;
  bool attachedDestinationsWindowExists() const override;
  void dismissDestinationsInAttachedWindow() override;
  void deselectClickedDestinationRow() override;

  void addCheckForUpdatesMenuItem(const QString& title) override;

  void showIncomingFileNotificationPanel(const QString& file, const QString& from) override;
  void orderOutIncomingFileNotificationPanel() override;

  void checkNotificationAuthAndPromptIfDenied() override;

  void startVortex(bool colorShift) override;
  void stopVortex() override;
  void startRenderWithState(VortexRenderState state) override;

  // The methods called so far.
  const QSet<QString>& called() const { return m_called; }

 private:
  void absent(const char* name) const;

  mutable QSet<QString> m_called;
};

}  // namespace flicklet
