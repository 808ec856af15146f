/*
 * Watches the clipboard by comparing its change counter with the last value seen on a repeating
 * timer, and calls the broadcast callback for a new value. start(), setIsEnabled() and setHost()
 * all go through one restart routine, which drops the timer and starts another if the switch is on
 * and a host is listed. The switch and hosts are read from the settings on use, not cached. Code
 * that writes a peer's text to the clipboard must call noteRemoteApply() right after the write,
 * before the next poll.
 */
#include "engine/messages/clipboardsyncmanager.h"

#include <QPointer>

#include <memory>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

ClipboardSyncManager* g_installed = nullptr;

// The stand-in used until start-up installs the real one.
struct StandIn {
  Clipboard clipboard;
  Settings settings{QString()};
  SystemClock clock;
  ClipboardSyncManager manager{clipboard, settings, clock};
};

}  // namespace

ClipboardSyncManager::ClipboardSyncManager(Clipboard& clipboard, Settings& settings, Clock& clock,
                                           QObject* parent)
    : QObject(parent),
      m_clipboard(clipboard),
      m_settings(settings),
      m_clock(clock),
      m_lastChangeCount(clipboard.changeCount()) {}

ClipboardSyncManager::~ClipboardSyncManager() {
  // Another manager may have been installed since, and its pointer must survive this one's
  // destruction.
  if (g_installed == this) {
    g_installed = nullptr;
  }
}

ClipboardSyncManager* ClipboardSyncManager::shared() {
  if (g_installed != nullptr) {
    return g_installed;
  }
  static auto* standIn = new StandIn;  // lives as long as the process
  return &standIn->manager;
}

void ClipboardSyncManager::install(ClipboardSyncManager* manager) {
  g_installed = manager;
}

bool ClipboardSyncManager::isEnabled() const {
  const QVariant value = m_settings.objectForKey(settingkeys::continuousClipboardSync);
  // Numbers count as a switch too, so a stored 0 is off and 1 is on. A stored text such as "false"
  // is not read as a switch and leaves sync on.
  switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
      return value.toBool();
    default:
      return true;  // absent, or a value of another kind
  }
}

void ClipboardSyncManager::setIsEnabled(bool enabled) {
  m_settings.set(settingkeys::continuousClipboardSync, enabled);
  restartPollingIfNeeded();
}

QStringList ClipboardSyncManager::syncedHosts() const {
  const QVariant value = m_settings.objectForKey(settingkeys::clipboardSyncHosts);
  if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) {
    return {};
  }
  QStringList hosts;
  for (const QVariant& entry : value.toList()) {
    if (entry.typeId() != QMetaType::QString) {
      return {};  // not a list of texts: counts as absent
    }
    hosts.append(entry.toString());
  }
  return hosts;
}

bool ClipboardSyncManager::isHostSynced(const QString& host) const {
  return syncedHosts().contains(host);
}

void ClipboardSyncManager::setHost(const QString& host, bool synced) {
  QStringList hosts = syncedHosts();
  if (synced) {
    if (!hosts.contains(host)) {
      hosts.append(host);
    }
  } else {
    hosts.removeAll(host);
  }
  m_settings.setObject(settingkeys::clipboardSyncHosts, hosts);
  restartPollingIfNeeded();
}

void ClipboardSyncManager::start() {
  restartPollingIfNeeded();
}

void ClipboardSyncManager::stop() {
  m_timer.reset();
}

// Call after the clipboard was written: the counter value read here must already include that
// write, or the next poll takes it for a local change.
void ClipboardSyncManager::noteRemoteApply() {
  const qint64 count = m_clipboard.changeCount();
  m_suppressedCount = count;
  m_lastChangeCount = count;
}

void ClipboardSyncManager::restartPollingIfNeeded() {
  // Dropping the old timer first leaves none running when sync is off, and never two when it is
  // on.
  m_timer.reset();
  if (!isEnabled() || syncedHosts().isEmpty()) {
    return;
  }
  // Takes the present content as already seen, so something copied while polling was off is not
  // broadcast when it starts.
  m_lastChangeCount = m_clipboard.changeCount();
  QPointer<ClipboardSyncManager> self(this);
  m_timer = m_clock.startTimer(std::chrono::milliseconds(kPollIntervalMs), true, [self] {
    if (self != nullptr) {
      self->pollPasteboard();
    }
  });
}

void ClipboardSyncManager::pollPasteboard() {
  const qint64 count = m_clipboard.changeCount();
  if (count == m_lastChangeCount) {
    return;
  }
  // Stored before the checks below, so suppressed or secret content is judged once and not again
  // at the next tick.
  m_lastChangeCount = count;
  if (count == m_suppressedCount) {
    return;
  }
  if (m_clipboard.isSecret()) {
    qCInfo(lcEngine, "clipboard sync: skipping content marked secret");
    return;
  }
  if (!syncedHosts().isEmpty() && m_onBroadcast) {
    m_onBroadcast();
  }
}

}  // namespace flicklet
