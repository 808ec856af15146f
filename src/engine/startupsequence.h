#pragma once

#include <QObject>

#include <QString>
#include <QStringList>

#include <functional>

#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"
#include "engine/ports/transferstatus.h"

namespace flicklet {

class DestinationList;

// What the launch needs to know from outside the engine.
struct StartupOptions {
  // Ctrl+Alt held at launch (where the display tells), or --reset-prefs.
  bool resetPrefsRequested = false;
  // The user's full name (GECOS before the first ",") and login name;
  // empty reads the password database.
  QString fullUserName;
  QString loginName;
};

// Steps of other subsystems the launch runs when they are there.
struct StartupHooks {
  std::function<void()> startClipboardSync;       // continuous clipboard sync
  std::function<void()> installServicesProvider;  // the file-manager hand-in
};

// Start-up and shut-down in their fixed order: the registered defaults, the
// reset prompt, the publish name, the field values, the interface set-up,
// publishing, browsing and listening, the stored destinations; then the
// finished-launch steps, session switching, the settings reset and the work
// at quit. The app makes everything and calls these.
class StartupSequence final {
  Q_DISABLE_COPY_MOVE(StartupSequence)

 public:
  static constexpr int kDropCatcherIntervalMs = 2000;
  static constexpr int kResetSocketsDelayMs = 2000;

  // Every state group (start-up sets them, quit and a reset clear them) and
  // the roles the steps start and stop.
  struct Context {
    const ControllerServices& services;
    QObject& owner;  // context of the settings observer
    PlatformState& platform;
    PeersAndDestinations& peers;
    Connections& connections;
    TransferShared& transfer;
    SendState& send;
    ReceiveState& receive;
    HandedInFiles& handedIn;
    WakeOnLanState& wol;
    InterfaceState& ui;
    DestinationList& destinationList;
    std::function<void(bool)> setTransferInProgress;
    std::function<void(TransferPhase)> setMenubarState;
    std::function<void(bool)> getGoing;
    std::function<void()> stopService;
    std::function<void()> setupBrowser;
    std::function<void()> listenForIncomingConnections;
    std::function<void()> stopListeningForIncomingConnections;
    std::function<void()> refreshTransferSounds;
    std::function<void()> releaseFileHandleWithDelay;
    std::function<void()> disconnectMainSocketWithDelay;
    std::function<void()> abandonIncomingTransferForQuit;
  };
  explicit StartupSequence(Context context);
  ~StartupSequence();

  void setHooks(StartupHooks hooks) { m_hooks = std::move(hooks); }

  // awakeFromNib then applicationDidFinishLaunching; when the reset prompt
  // is up, the launch goes on once it is answered.
  void launch(const StartupOptions& options);
  void awakeFromNib(const StartupOptions& options, std::function<void()> then);
  void applicationDidFinishLaunching();
  // Session became active (true) or resigned (false).
  void switchHandler(bool becameActive);
  // Asks, then removes every setting (and the keychain items of the
  // program's remote destinations). `then` runs after the answer.
  void resetPrefs(std::function<void()> then = {});
  // The preferences window's close: it comes to the front first.
  void closePrefsWindow();
  void checkToSeeIfFirstRunAndWeNeedToBringAppToForeground();
  void applicationWillTerminate();
  void resetSockets();

  bool launched() const { return m_launched; }

  // The publish name: customPublishName when set, else the full name before
  // its first ",", else the login name; without the field separators.
  static QString publishName(const QString& customPublishName, const QString& fullName,
                             const QString& loginName);
  // The password database's full name (before the first ",") and login name.
  static QString systemFullUserName();
  static QString systemLoginName();
  // Menu titles worth keeping as lastRecentIncoming.
  static QStringList recentTitlesToStore(const QStringList& titles);

 private:
  void continueAwakeFromNib(const StartupOptions& options);
  void initialSetup();
  // Removes the partial files and staging folders that a receive of an
  // earlier run left in the save folders.
  void removeLeftoversOfEarlierReceives();
  bool checkForFirstRun();
  void addPropogateButton();

  Context m_c;
  StartupHooks m_hooks;
  bool m_addPropogateAdded = false;
  bool m_sessionActive = true;
  bool m_launched = false;
  bool m_terminated = false;
};

}  // namespace flicklet
