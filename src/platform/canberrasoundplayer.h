#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/soundplayer.h"

struct ca_context;

namespace flicklet {

// Event sounds through libcanberra. A sound's name is looked up as a file in
// the resource folder given to the constructor: "<name>.oga", "<name>.ogg",
// "<name>.wav", then "<name>" itself. Playing is asynchronous: the look-up
// and libcanberra (whose first play loads and opens its sound driver, and
// whose driver may probe the sound cards on every play) run on a thread of
// the player's own, so the caller never waits for them. Without a sound
// server (or without the file) nothing is heard and a line is logged once.
class CanberraSoundPlayer final : public SoundPlayer {
  Q_DISABLE_COPY_MOVE(CanberraSoundPlayer)

 public:
  // Longest sound name taken, in UTF-8 bytes.
  static constexpr qsizetype kMaxNameBytes = 255;

  explicit CanberraSoundPlayer(QString soundFolder, QString appName = QStringLiteral("Flicklet"));
  ~CanberraSoundPlayer() override;

  void playSound(const QString& name) override;
  // Waits until every sound asked for so far was handed to libcanberra.
  void waitUntilPlayed();

  // The file that plays for name, or empty when there is none. A name is one
  // path component: no "/", not "." or "..", no control characters.
  static QString soundFilePath(const QString& soundFolder, const QString& name);
  static bool isValidSoundName(const QString& name);

 private:
  // Sounds asked for beyond this many are dropped while the thread is busy.
  static constexpr size_t kMaxPending = 8;

  void run();
  void play(const QString& name);
  bool ensureContext();

  const QString m_soundFolder;
  const QString m_appName;
  // Only the player's thread touches these.
  ca_context* m_context = nullptr;
  bool m_contextFailed = false;
  QSet<QString> m_reportedMissing;

  std::mutex m_mutex;
  std::condition_variable m_asked;
  std::condition_variable m_played;
  std::deque<QString> m_pending;
  bool m_busy = false;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace flicklet
