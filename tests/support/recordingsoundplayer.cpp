/*
 * Appends each requested name to a list, repeats included, without playing anything.
 */
#include "recordingsoundplayer.h"

namespace flicklet::test {

void RecordingSoundPlayer::playSound(const QString& name) {
  m_played.append(name);
}

}  // namespace flicklet::test
