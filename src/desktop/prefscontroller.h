#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "engine/ports/featureports.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace flicklet {

class AlertPresenter;
class Settings;
class SoundPlayer;

// The preferences window and what its controls need beyond writing their
// setting: the first-launch values, the new-version step, the sound choice,
// the save folder, launch at login, the task-bar choice with its relaunch,
// the restart warnings, the published identity and the data window's fonts.
class PrefsController final : public QObject, public PreferencesWindowPort {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(PrefsController)

 public:
  static constexpr double kVersion = 6.41;
  static const QStringList kSoundNames;  // spacy, whistler, purr, flyby
  static const QString kRestartRequiredTitle;
  static const QString kRestartNowText;
  static const QString kPleaseRestartTitle;
  static constexpr int kMaxIdentityBytes = 63;
  static constexpr int kShowInTaskbarDelayMs = 5000;
  static constexpr int kRelaunchDelaySeconds = 1;

  // What the window asks of the rest of the program; unset ones do nothing.
  struct Hooks {
    std::function<void()> refreshTransferSounds;
    std::function<void()> setupService;
    std::function<void()> setupBrowser;
    std::function<void()> sortDestinations;
    std::function<void()> changeWindowLevel;
    // After a save that changed identity keys, with those keys.
    std::function<void(const QStringList& keys)> identityChanged;
    std::function<void()> bringAppToForegroundOnFirstRun;
    // The data window's larger or normal fonts.
    std::function<void(bool larger)> resizeFonts;
    // The iCloud check box was turned on or off; the picker of its files.
    std::function<void(bool on)> setupICloudFromPrefs;
    std::function<void()> openICloudFolder;
    // The folder picker: the chosen folder, nullopt when cancelled. The
    // default is a plain Qt dialog starting in `start`.
    std::function<std::optional<QString>(QWidget* parent, const QString& start)> chooseFolder;
    // Starts program with arguments, detached; the default is
    // QProcess::startDetached.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    // Ends this run after a relaunch was started (default: quit the event loop).
    std::function<void()> quit;
    // Whether Flicklet's windows show in the task bar (default: every top
    // window gets or loses _NET_WM_STATE_SKIP_TASKBAR).
    std::function<void(bool shown)> showWindowsInTaskbar;
    // The binary a relaunch and launch at login start.
    QString programPath;
    // The autostart file (the XDG default when empty).
    QString autostartFile;
  };

  PrefsController(Settings& settings, SoundPlayer& sounds, AlertPresenter& alerts, Hooks hooks);
  ~PrefsController() override;

  QWidget& window() { return *m_window; }

  // The window's load: controls from the store, the version step.
  void awakeFromNib();
  // The values of a first run.
  void firstLaunchSettings();
  void initNewVersion();

  void selectSound(int index);
  // The picker, then setIncomingDestination with its choice.
  void selectIncomingDestinationFolder();
  void setIncomingDestination(const QString& path);
  void neverBother();
  void addLogin(bool on);
  void hideInDock(bool hide);
  void setShowDockIcon(bool show);
  bool showDockIcon() const { return m_showDockIcon; }
  void warnAboutRestartNeededBonjourOnly();
  void warnAboutRestartNeededManualOnly();
  void changeFontSize();
  // The iCloud check box: the first time on, the synced folder is asked for
  // (cancelled: the box goes off again).
  void useICloud(bool on);
  // The folder picker for the synced folder; true when one was chosen. With
  // the box on, the destination moves to it.
  bool selectICloudFolder();
  // The identity fields into the store; refused values leave it untouched,
  // tell the user and keep the window open. False when refused.
  bool saveUnsavedFields();

  // Why a published name or host name is refused; empty when accepted.
  static QString identityTextProblem(const QString& text);
  // Why a port is refused; empty when accepted (an empty field is).
  static QString portProblem(const QString& text);

  // PreferencesWindowPort.
  void bringPrefsWindowToFront() override;
  void setClipboardRequestCheckboxOn(bool on) override;
  void setVersionLabels(const QString& prefsLabel, const QString& versionLabel) override;
  QString prefsLabel() const { return m_prefsLabel; }

 signals:
  void prefsLabelChanged(const QString& label);

 private:
  QCheckBox* boolBox(const QString& title, const QString& key);
  QCheckBox* yesStringBox(const QString& title, const QString& key,
                          const QString& mirrorBoolKey = {});
  void loadControls();
  void relaunch();

  Settings& m_settings;
  SoundPlayer& m_sounds;
  AlertPresenter& m_alerts;
  Hooks m_hooks;
  std::unique_ptr<QWidget> m_window;
  QLineEdit* m_incomingDestinationField = nullptr;
  QComboBox* m_soundSelectorMenu = nullptr;
  QList<QCheckBox*> m_promptSwitches;
  QCheckBox* m_exceptClipboard = nullptr;
  QLabel* m_neverBotherMessage = nullptr;
  QCheckBox* m_launchOnLogin = nullptr;
  QCheckBox* m_hideInDockOutlet = nullptr;
  QLineEdit* m_customPublishName = nullptr;
  QLineEdit* m_customHost = nullptr;
  QLineEdit* m_customPort = nullptr;
  QLabel* m_versionLabel = nullptr;
  QLineEdit* m_iCloudFolderField = nullptr;
  QTimer* m_fontTimer = nullptr;
  QString m_prefsLabel;
  bool m_showDockIcon = false;
  bool m_loading = false;
};

}  // namespace flicklet
