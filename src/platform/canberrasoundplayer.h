#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "platform/soundplayer.h"

struct ca_context;

namespace flicklet {

// Event sounds through libcanberra. A sound's name is looked up as a file in
// the resource folder given to the constructor: "<name>.oga", "<name>.ogg",
// "<name>.wav", then "<name>" itself. Playing is asynchronous; without a
// sound server (or without the file) nothing is heard and a line is logged
// once.
class CanberraSoundPlayer final : public SoundPlayer {
  Q_DISABLE_COPY_MOVE(CanberraSoundPlayer)

 public:
  // Longest sound name taken, in UTF-8 bytes.
  static constexpr qsizetype kMaxNameBytes = 255;

  explicit CanberraSoundPlayer(QString soundFolder, QString appName = QStringLiteral("Flicklet"));
  ~CanberraSoundPlayer() override;

  void playSound(const QString& name) override;

  // The file that plays for name, or empty when there is none. A name is one
  // path component: no "/", not "." or "..", no control characters.
  static QString soundFilePath(const QString& soundFolder, const QString& name);
  static bool isValidSoundName(const QString& name);

 private:
  bool ensureContext();

  const QString m_soundFolder;
  const QString m_appName;
  ca_context* m_context = nullptr;
  bool m_contextFailed = false;
  QSet<QString> m_reportedMissing;
};

}  // namespace flicklet
