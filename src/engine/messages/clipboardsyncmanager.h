#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "engine/controllerstate.h"

namespace flicklet {

class Clipboard;
class Clock;
class Settings;

// Continuous clipboard sync: keeps the switch and the synced hosts in the
// settings, polls the clipboard's change counter and calls onBroadcast once
// per local change while the switch is on and a host is synced. A change
// made by applying a peer's push (noteRemoteApply) and content a password
// manager marked secret are never broadcast.
class ClipboardSyncManager final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ClipboardSyncManager)

 public:
  static constexpr int kPollIntervalMs = 700;

  ClipboardSyncManager(Clipboard& clipboard, Settings& settings, Clock& clock,
                       QObject* parent = nullptr);
  ~ClipboardSyncManager() override;

  // The process-wide instance made at start-up with install(); before that
  // (and in tests that do not install one) a stand-in over an in-memory
  // clipboard and settings store. install() does not take ownership;
  // install(nullptr) brings the stand-in back.
  static ClipboardSyncManager* shared();
  static void install(ClipboardSyncManager* manager);

  // The general pasteboard the manager watches; the peer requests and the
  // message panel read and write the same one.
  Clipboard& generalPasteboard() const { return m_clipboard; }

  std::function<void()> onBroadcast() const { return m_onBroadcast; }
  void setOnBroadcast(std::function<void()> callback) { m_onBroadcast = std::move(callback); }

  bool isEnabled() const;
  void setIsEnabled(bool enabled);
  QStringList syncedHosts() const;
  bool isHostSynced(const QString& host) const;
  void setHost(const QString& host, bool synced);
  void start();
  void stop();
  void noteRemoteApply();

  bool isPolling() const { return static_cast<bool>(m_timer); }

 private:
  void restartPollingIfNeeded();
  void pollPasteboard();

  Clipboard& m_clipboard;
  Settings& m_settings;
  Clock& m_clock;
  std::function<void()> m_onBroadcast;
  TimerHandle m_timer;
  qint64 m_lastChangeCount = 0;
  qint64 m_suppressedCount = -1;
};

}  // namespace flicklet
