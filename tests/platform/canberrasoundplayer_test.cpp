/*
 * Checks how CanberraSoundPlayer turns a sound name into a file in its folder, and how it behaves
 * when sounds cannot be played or the player goes away early. The lookup is static and tested
 * against a table of names; the playing tests queue names on a player whose own thread works them
 * off. Those tests assert nothing about the sound: they pass by ending without a crash or a hang.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/canberrasoundplayer.h"

namespace flicklet {
namespace {

// ASSERT_TRUE needs a void function, and on failure it leaves this helper but not the calling
// test.
void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("RIFF");
}

TEST(CanberraSoundPlayer, LooksUpOneFileInTheSoundFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  touch(dir.filePath(QStringLiteral("spacy_incoming.oga")));
  touch(dir.filePath(QStringLiteral("spacy_incoming.wav")));
  touch(dir.filePath(QStringLiteral("flicklet_hover.wav")));
  touch(dir.filePath(QStringLiteral("beep")));
  touch(dir.filePath(QStringLiteral("secret.wav")));
  // It carries a sound's extension but is a directory, so a check for mere existence would wrongly
  // accept it.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.wav")));

  struct Case {
    const char* name;
    const char* expectedFile;  // nullptr: nothing plays
  };
  const Case cases[] = {
      {"spacy_incoming", "spacy_incoming.oga"},  // .oga before .wav
      {"flicklet_hover", "flicklet_hover.wav"},
      {"beep", "beep"},
      {"missing", nullptr},
      {"folder", nullptr},  // a folder is no sound
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"../secret", nullptr},
      {"sub/secret", nullptr},
      {"line\nbreak", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString found =
        CanberraSoundPlayer::soundFilePath(dir.path(), QString::fromLatin1(c.name));
    if (c.expectedFile == nullptr) {
      EXPECT_TRUE(found.isEmpty()) << found.toStdString();
    } else {
      EXPECT_EQ(found, dir.filePath(QString::fromLatin1(c.expectedFile)));
    }
  }
  // The characters themselves are harmless letters, so the length of 300 is what has to rule this
  // name out.
  EXPECT_FALSE(CanberraSoundPlayer::isValidSoundName(QString(300, u'a')));
}

TEST(CanberraSoundPlayer, PlayingWithoutASoundServerIsSilentAndQuick) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  touch(dir.filePath(QStringLiteral("spacy_outgoing.wav")));  // not a real sound
  CanberraSoundPlayer player(dir.path());
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < 3; ++i) {
    player.playSound(QStringLiteral("spacy_outgoing"));
    player.playSound(QStringLiteral("missing"));
    player.playSound(QStringLiteral("../spacy_outgoing"));
  }
  // Reported, not asserted: no test times real work. The caller only hands
  // the names over; the player's thread does the rest.
  RecordProperty("play_ms", int(timer.elapsed()));
  // Blocks until the queued names are dealt with. The timer is not restarted, so played_ms
  // includes play_ms.
  player.waitUntilPlayed();
  RecordProperty("played_ms", int(timer.elapsed()));
}

TEST(CanberraSoundPlayer, APlayerGoneWithSoundsStillAskedForEndsAtOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  touch(dir.filePath(QStringLiteral("spacy_incoming.wav")));
  for (int i = 0; i < 3; ++i) {
    // Built inside the loop, so each round ends with the destructor running while some of the 20
    // requests may still be queued, and before dir is deleted.
    CanberraSoundPlayer player(dir.path());
    for (int j = 0; j < 20; ++j) {
      player.playSound(QStringLiteral("spacy_incoming"));
    }
  }
}

}  // namespace
}  // namespace flicklet
