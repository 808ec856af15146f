/*
 * Finds free names by probing the file system and numbering the last component until a candidate
 * is not taken. Files keep their extension behind the number, folders are numbered on the whole
 * name, and both share one routine that holds the result to the byte limit. Nothing is created
 * here, so a name is free only as of the check, and the caller must still create it without
 * replacing.
 */
#include "engine/archive/uniquenames.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>

namespace flicklet {

namespace {

// A path split before its last component.
struct FolderAndName {
  QString folder;  // with its trailing "/", or empty
  QString name;
};

FolderAndName splitLastComponent(const QString& path) {
  // Without a slash the index is -1, so the folder is empty and the whole path is the name.
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return {path.left(slash + 1), path.mid(slash + 1)};
}

// "<stem><suffix><tail>" with the stem cut so the whole fits kMaxNameBytes;
// when the tail leaves no room, stem and tail are cut as one.
QString fitted(const QString& stem, const QString& suffix, const QString& tail) {
  // For "_12" and ".txt" this leaves 255 - 3 - 4 = 248 bytes for the stem.
  const qsizetype room = kMaxNameBytes - suffix.toUtf8().size() - tail.toUtf8().size();
  const QString cutStem = room > 0 ? cutToUtf8Bytes(stem, room) : QString();
  if (!cutStem.isEmpty() || stem.isEmpty()) {
    return cutStem + suffix + tail;
  }
  // The number goes last and uncut, so variants stay distinct however long the extension is.
  return cutToUtf8Bytes(stem + tail, kMaxNameBytes - suffix.toUtf8().size()) + suffix;
}

}  // namespace

PathExtensionSplit splitPathExtension(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const qsizetype componentStart = slash + 1;
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // One test covers three cases: no dot (-1), a dot in a parent folder as in "/a.b/c", and a dot
  // that starts the name.
  if (dot <= componentStart || dot == path.size() - 1) {
    return {path, QString(), false};
  }
  return {path.left(dot), path.mid(dot + 1), true};
}

QString cutToUtf8Bytes(const QString& text, qsizetype maxBytes) {
  qsizetype bytes = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    // A surrogate pair is measured and kept as one, so the cut cannot leave half a character. With
    // a limit of 4, a 2-byte letter followed by a 3-byte one keeps just the first.
    const qsizetype width =
        text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2
                                                                                               : 1;
    const qsizetype pieceBytes = QStringView(text).mid(i, width).toUtf8().size();
    if (bytes + pieceBytes > maxBytes) {
      break;
    }
    bytes += pieceBytes;
    i += width;
  }
  return text.left(i);
}

bool isPathTaken(const QString& path) {
  if (path.isEmpty()) {
    return false;
  }
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
}

QString uniqueNameVariant(const QString& name, qint64 n) {
  const PathExtensionSplit split = splitPathExtension(name);
  const QString suffix = QLatin1Char('_') + QString::number(n);
  if (!split.hasExtension) {
    return fitted(name, suffix, QString());
  }
  return fitted(split.base, suffix, QLatin1Char('.') + split.extension);
}

QString uniqueFolderNameVariant(const QString& name, qint64 n) {
  return fitted(name, QLatin1Char('_') + QString::number(n), QString());
}

QString getUniqueName(const QString& path, [[maybe_unused]] const QString& extension) {
  if (!isPathTaken(path)) {
    return path;
  }
  const FolderAndName split = splitLastComponent(path);
  // In a folder that may not be searched every candidate counts as taken, so the loop runs to its
  // cap and the result is empty.
  for (qint64 n = 1; n <= kMaxUniqueVariants; ++n) {
    const QString candidate = split.folder + uniqueNameVariant(split.name, n);
    if (!isPathTaken(candidate)) {
      return candidate;
    }
  }
  return {};
}

QString getUniqueFolderName(const QString& path) {
  QString folder = path;
  // A trailing slash would make lstat follow a link and leave an empty last component to number.
  // The root "/" is kept.
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
    folder.chop(1);
  }
  if (!isPathTaken(folder)) {
    return path;
  }
  const FolderAndName split = splitLastComponent(folder);
  for (qint64 n = 1; n <= kMaxUniqueVariants; ++n) {
    const QString candidate = split.folder + uniqueFolderNameVariant(split.name, n);
    if (!isPathTaken(candidate)) {
      return candidate;
    }
  }
  return {};
}

}  // namespace flicklet
