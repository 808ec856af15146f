#pragma once

#include <QStringList>

#include "platform/soundplayer.h"

namespace flicklet::test {

// Records the names of the sounds played, in order.
class RecordingSoundPlayer final : public SoundPlayer {
 public:
  void playSound(const QString& name) override;

  const QStringList& played() const { return m_played; }
  void clear() { m_played.clear(); }

 private:
  QStringList m_played;
};

}  // namespace flicklet::test
