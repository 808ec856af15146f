#pragma once

#include <QTemporaryDir>

#include <memory>

#include "platform/settings.h"

namespace flicklet::test {

// A settings store of the test's own, with the program's start-up defaults
// registered as at launch.
struct PanelSettings {
  QTemporaryDir dir;
  std::unique_ptr<Settings> settings = [this] {
    auto s = std::make_unique<Settings>(dir.path() + QStringLiteral("/settings.json"));
    s->registerDefaults(Settings::startupDefaults());
    return s;
  }();
  Settings& operator*() { return *settings; }
  Settings* operator->() { return settings.get(); }
};

}  // namespace flicklet::test
