/*
 * Plays named sounds from a queue that callers fill and one worker thread empties. The worker
 * takes a name, finds its file, opens the libcanberra context at the first sound that has one, and
 * starts playback. The mutex guards the queue and the busy and stopping flags; one condition wakes
 * the worker, the other those waiting for it to fall idle. Destruction drops what is still queued
 * and joins the thread.
 */
#include "platform/canberrasoundplayer.h"

#include <QFileInfo>

#include <canberra.h>
#include <pthread.h>

#include <utility>

#include "platform/logging.h"

namespace flicklet {

namespace {

const char* const kExtensions[] = {".oga", ".ogg", ".wav", ""};

}  // namespace

// m_thread is declared last, so the queue, mutex and flags that run() uses exist before the thread
// starts.
CanberraSoundPlayer::CanberraSoundPlayer(QString soundFolder, QString appName)
    : m_soundFolder(std::move(soundFolder)),
      m_appName(std::move(appName)),
      m_thread([this] { run(); }) {}

CanberraSoundPlayer::~CanberraSoundPlayer() {
  {
    std::lock_guard lock(m_mutex);
    // Set under the lock, so the worker cannot miss it between testing its condition and going to
    // sleep.
    m_stopping = true;
    m_pending.clear();
  }
  m_asked.notify_one();
  m_thread.join();
}

void CanberraSoundPlayer::playSound(const QString& name) {
  {
    std::lock_guard lock(m_mutex);
    // The sound being played has already left the queue, so eight more can wait behind it; a
    // further one is dropped without a log line.
    if (m_pending.size() >= kMaxPending) {
      return;
    }
    m_pending.push_back(name);
  }
  m_asked.notify_one();
}

void CanberraSoundPlayer::waitUntilPlayed() {
  std::unique_lock lock(m_mutex);
  m_played.wait(lock, [this] { return m_pending.empty() && !m_busy; });
}

void CanberraSoundPlayer::run() {
  ::pthread_setname_np(::pthread_self(), "sounds");
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_asked.wait(lock, [this] { return !m_pending.empty() || m_stopping; });
    if (m_stopping) {
      break;
    }
    const QString name = std::move(m_pending.front());
    m_pending.pop_front();
    // Set before the lock is released: waitUntilPlayed would otherwise see an empty queue and
    // return while this sound is still being handed over. Playing without the lock keeps playSound
    // from blocking meanwhile.
    m_busy = true;
    lock.unlock();
    play(name);
    lock.lock();
    m_busy = false;
    m_played.notify_all();
  }
  m_busy = false;
  m_played.notify_all();
  lock.unlock();
  if (m_context != nullptr) {
    ca_context_destroy(m_context);
    m_context = nullptr;
  }
}

bool CanberraSoundPlayer::isValidSoundName(const QString& name) {
  // The limit counts UTF-8 bytes, not characters: 128 two-byte letters make 256 bytes and are
  // refused.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
      name.toUtf8().size() > kMaxNameBytes) {
    return false;
  }
  for (const QChar c : name) {
    if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f) {
      return false;
    }
  }
  return true;
}

QString CanberraSoundPlayer::soundFilePath(const QString& soundFolder, const QString& name) {
  if (!isValidSoundName(name) || soundFolder.isEmpty()) {
    return {};
  }
  for (const char* extension : kExtensions) {
    // One arg() call with all three values fills them in a single pass, so a "%3" inside a name
    // stays as it is.
    const QString candidate =
        QStringLiteral("%1/%2%3").arg(soundFolder, name, QLatin1String(extension));
    const QFileInfo info(candidate);
    if (info.isFile() && info.isReadable()) {
      return info.absoluteFilePath();
    }
  }
  return {};
}

bool CanberraSoundPlayer::ensureContext() {
  if (m_context != nullptr) {
    return true;
  }
  if (m_contextFailed) {
    return false;
  }
  int result = ca_context_create(&m_context);
  if (result == CA_SUCCESS) {
    const QByteArray app = m_appName.toUtf8();
    ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, app.constData(), nullptr);
    result = ca_context_open(m_context);
  }
  if (result != CA_SUCCESS) {
    qCInfo(lcPlatform).noquote() << QStringLiteral("No sound server; event sounds are off (%1)")
                                        .arg(QString::fromUtf8(ca_strerror(result)));
    // A context that was created but could not be opened must still be destroyed. The failure is
    // then remembered, so later sounds return early without another attempt.
    if (m_context != nullptr) {
      ca_context_destroy(m_context);
      m_context = nullptr;
    }
    m_contextFailed = true;
    return false;
  }
  return true;
}

void CanberraSoundPlayer::play(const QString& name) {
  const QString path = soundFilePath(m_soundFolder, name);
  if (path.isEmpty()) {
    // Missing files and failed plays share this set, so a name is logged once in all.
    if (!m_reportedMissing.contains(name)) {
      m_reportedMissing.insert(name);
      qCWarning(lcPlatform).noquote() << "No sound named" << name << "in" << m_soundFolder;
    }
    return;
  }
  if (!ensureContext()) {
    return;
  }
  const QByteArray file = path.toUtf8();
  const QByteArray description = name.toUtf8();
  const int result =
      ca_context_play(m_context, 0, CA_PROP_MEDIA_FILENAME, file.constData(),
                      CA_PROP_EVENT_DESCRIPTION, description.constData(), CA_PROP_MEDIA_ROLE,
                      "event", CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
  if (result != CA_SUCCESS && !m_reportedMissing.contains(name)) {
    m_reportedMissing.insert(name);
    qCInfo(lcPlatform).noquote() << QStringLiteral("Could not play the sound %1: %2")
                                        .arg(name, QString::fromUtf8(ca_strerror(result)));
  }
}

}  // namespace flicklet
