#pragma once

#include <QString>

namespace flicklet {

// Plays the program's event sounds by name ("spacy", "flicklet_hover", ...).
// Silent where no sound server runs; never blocks the caller.
class SoundPlayer {
 public:
  SoundPlayer() = default;
  virtual ~SoundPlayer() = default;
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  virtual void playSound(const QString& name) = 0;
};

}  // namespace flicklet
