#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

namespace flicklet {

class AlertPresenter;
class BrowserShareService;
class Clock;
class DesktopDestinationsOverlay;
class DesktopPort;
class DropShelfService;
class SecureCopyService;
class Settings;
class SoundPlayer;
class TunnelClientService;
class UserNotifier;

// Everything the controller reaches outside the engine. The composition root
// fills it with the real implementations; tests with fakes. A member left
// null is replaced by a do-nothing stand-in (see NullServices), so the
// controller never tests for null.
struct ControllerServices {
  Settings* settings = nullptr;
  Clock* clock = nullptr;
  AlertPresenter* alerts = nullptr;
  UserNotifier* notifier = nullptr;
  SoundPlayer* sounds = nullptr;
  DesktopPort* desktop = nullptr;
  DesktopDestinationsOverlay* overlay = nullptr;
  DropShelfService* dropShelf = nullptr;
  BrowserShareService* browserShare = nullptr;
  TunnelClientService* tunnelClient = nullptr;
  SecureCopyService* secureCopy = nullptr;
  // The port the peer listener binds in place of the customPort setting (for
  // tests): 0 lets the system pick a free one, which is then kept for every
  // later bind and published.
  std::optional<quint16> peerListenPort;
};

}  // namespace flicklet
