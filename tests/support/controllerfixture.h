#pragma once

#include "engine/dealwiththedata.h"
#include "engine/ports/controllerservices.h"
#include "fakeclock.h"
#include "platform/settings.h"
#include "recordingservices.h"
#include "recordingsoundplayer.h"
#include "recordingusernotifier.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {

// The recording fakes every controller test hands to the engine. A fixture
// derives from this, sets any further services it needs, then calls
// makeController().
struct ControllerFakes {
  ControllerFakes() = default;
  // A store backed by the file at settingsPath rather than memory only.
  explicit ControllerFakes(const QString& settingsPath) : settings(settingsPath) {}

  Settings settings{QString()};
  FakeClock clock;
  ScriptedAlertPresenter alerts;
  RecordingUserNotifier notifier;
  RecordingSoundPlayer sounds;
  RecordingDesktop desktop;
  RecordingSecureCopy secureCopy;
  ControllerServices services;
  // A real cloud folder in place of the recording one, when set.
  CloudPort* cloud = nullptr;

  // Fills the common services (keeping any extra ones already set, and a
  // notifier of the test's own) and makes the controller over them.
  dealWithTheData* makeController() {
    services.settings = &settings;
    services.clock = &clock;
    services.alerts = &alerts;
    if (services.notifier == nullptr) {
      services.notifier = &notifier;
    }
    services.sounds = &sounds;
    services.desktop = desktop.views();
    if (cloud != nullptr) {
      services.desktop.cloud = cloud;
    }
    services.secureCopy = &secureCopy;
    return dealWithTheData::init(services);
  }
};

}  // namespace flicklet::test
