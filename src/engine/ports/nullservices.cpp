#include "engine/ports/nullservices.h"

#include "engine/ports/browsershareservices.h"
#include "engine/ports/desktopport.h"
#include "engine/ports/panelservices.h"
#include "engine/ports/securecopyservices.h"
#include "platform/alerts.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/soundplayer.h"
#include "platform/usernotifier.h"

namespace flicklet {
namespace {

class NullAlerts final : public AlertPresenter {
 public:
  void showAlert(const AlertRequest& /*request*/, Continuation /*done*/) override {}
};

class NullNotifier final : public UserNotifier {
 public:
  void postUserNotification(const QString& /*title*/, const QString& /*subtitle*/,
                            const QString& /*body*/, const QVariantMap& /*userInfo*/) override {}
  bool isAvailable() const override { return false; }
  void setClickHandler(ClickHandler /*handler*/) override {}
};

class NullSounds final : public SoundPlayer {
 public:
  void playSound(const QString& /*name*/) override {}
};

class NullDesktop final : public DesktopPort {};

class NullOverlay final : public DesktopDestinationsOverlay {
 public:
  bool isVisible() const override { return false; }
  void updateServices(const QStringList& /*entries*/) override {}
  void setOnSelectDestination(IdCallback /*callback*/) override {}
  void setOnDropDestination(DropCallback /*callback*/) override {}
  void setOnGetClipboard(IdCallback /*callback*/) override {}
  void setOnSendClipboard(IdCallback /*callback*/) override {}
  void setOnSendMessage(IdCallback /*callback*/) override {}
  void setOnRemoveDestination(IdCallback /*callback*/) override {}
  void setOnSelectBrowserDestination(IdCallback /*callback*/) override {}
  void setOnSearchingTapped(PlainCallback /*callback*/) override {}
  void showOverlayOnView(PanelAnchor /*anchor*/, int /*pinPref*/) override {}
  void showOverlayAtScreenPoint(QPointF /*point*/) override {}
  void dismiss() override {}
  void scheduleDismiss() override {}
  void cancelScheduledDismiss() override {}
};

class NullDropShelf final : public DropShelfService {
 public:
  void install() override {}
  void positionBelowStatusItemRect(QRectF /*rect*/) override {}
};

class NullBrowserShare final : public BrowserShareService {
 public:
  void presentWithFileURLs(const QStringList& /*paths*/) override {}
  void presentGlobalWithFileURLs(const QStringList& /*paths*/) override {}
};

class NullTunnelClient final : public TunnelClientService {
 public:
  void restoreOnLaunch() override {}
};

class NullSecureCopy final : public SecureCopyService {
 public:
  void beginSCPUpload(const QString& /*path*/, const QString& /*user*/, const QString& /*host*/,
                      const QString& /*remotePath*/) override {}
  void beginSCPUploadValidation(const QString& /*path*/, const QString& /*user*/,
                                const QString& /*host*/, const QString& /*remotePath*/) override {}
  void isValidation(bool /*validation*/) override {}
  void cancelSCPaction() override {}
  void cancelSCP() override {}
  void stopAuthProgressBarAnimation() override {}
  bool keychainStorePassword(const QString& /*service*/, const QString& /*account*/,
                             const QString& /*password*/) override {
    return false;
  }
};

}  // namespace

struct NullServices::Impl {
  Settings settings{QString()};  // empty path: kept in memory only
  SystemClock clock;
  NullAlerts alerts;
  NullNotifier notifier;
  NullSounds sounds;
  NullDesktop desktop;
  NullOverlay overlay;
  NullDropShelf dropShelf;
  NullBrowserShare browserShare;
  NullTunnelClient tunnelClient;
  NullSecureCopy secureCopy;
};

NullServices::NullServices() : d(std::make_unique<Impl>()) {}
NullServices::~NullServices() = default;

ControllerServices NullServices::complete(ControllerServices given) const {
  auto fill = [](auto*& member, auto* standIn) {
    if (member == nullptr) {
      member = standIn;
    }
  };
  fill(given.settings, &d->settings);
  fill(given.clock, &d->clock);
  fill(given.alerts, &d->alerts);
  fill(given.notifier, &d->notifier);
  fill(given.sounds, &d->sounds);
  fill(given.desktop, &d->desktop);
  fill(given.overlay, &d->overlay);
  fill(given.dropShelf, &d->dropShelf);
  fill(given.browserShare, &d->browserShare);
  fill(given.tunnelClient, &d->tunnelClient);
  fill(given.secureCopy, &d->secureCopy);
  return given;
}

}  // namespace flicklet
