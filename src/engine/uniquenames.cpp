/*
 * Finds a free path by probing the file system and counting up a suffix from 1 until a name is
 * unused. Nothing is created or reserved here, so a returned name stays free only until something
 * is created under it.
 */
#include "engine/uniquenames.h"

#include <QFile>

#include <sys/stat.h>

namespace flicklet {

PathExtensionSplit splitPathExtension(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const qsizetype componentStart = slash + 1;
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // Without a slash componentStart is 0, and without a dot the index is -1. In "/a.b/c" the dot at
  // 2 lies before the component start at 5, so a folder's dot is not taken for an extension.
  if (dot <= componentStart || dot == path.size() - 1) {
    return {path, QString(), false};
  }
  return {path.left(dot), path.mid(dot + 1), true};
}

bool isPathTaken(const QString& path) {
  if (path.isEmpty()) {
    return false;
  }
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString getUniqueName(const QString& path, [[maybe_unused]] const QString& extension) {
  if (!isPathTaken(path)) {
    return path;
  }
  const PathExtensionSplit split = splitPathExtension(path);
  for (qint64 n = 1;; ++n) {
    QString candidate = split.base + QLatin1Char('_') + QString::number(n);
    if (split.hasExtension) {
      candidate += QLatin1Char('.') + split.extension;
    }
    if (!isPathTaken(candidate)) {
      return candidate;
    }
  }
}

QString getUniqueFolderName(const QString& path) {
  QString folder = path;
  // Stops at one character so that "/" survives.
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
    folder.chop(1);
  }
  if (!isPathTaken(folder)) {
    return path;
  }
  for (qint64 n = 1;; ++n) {
    const QString candidate = folder + QLatin1Char('_') + QString::number(n);
    if (!isPathTaken(candidate)) {
      return candidate;
    }
  }
}

}  // namespace flicklet
