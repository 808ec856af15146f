/*
 * Fills a file with pseudo-random bytes that are the same on every run, because the generator
 * starts from a fixed state each time.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstring>

namespace flicklet::bench {

// Writes `size` incompressible (xorshift) bytes to path, 1 MiB at a time.
inline bool writeTestFile(const QString& path, qint64 size) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    return false;
  }
  QByteArray block(1 << 20, Qt::Uninitialized);
  quint64 state = 0x9E3779B97F4A7C15ULL;
  for (qint64 written = 0; written < size;) {
    for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      memcpy(block.data() + i, &state, 8);
    }
    // The last piece is cut to what is left: for 1.5 MiB, 1 MiB and then 512 KiB.
    const qint64 piece = std::min<qint64>(block.size(), size - written);
    if (file.write(block.constData(), piece) != piece) {
      return false;
    }
    written += piece;
  }
  return file.flush();
}

}  // namespace flicklet::bench
