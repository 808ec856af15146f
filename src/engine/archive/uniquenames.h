#pragma once

#include <QString>

namespace flicklet {

// Longest name of one path component, in bytes of UTF-8.
inline constexpr qsizetype kMaxNameBytes = 255;

// A path split at the extension of its last component. The extension is the
// text after the component's last "."; a component whose only "." is its
// first character (".bashrc") or whose last character is the "." ("name.")
// has none. "a.tar.gz" splits into "a.tar" and "gz".
struct PathExtensionSplit {
  QString base;       // the path without "." and extension
  QString extension;  // without the "."; empty when there is none
  bool hasExtension = false;
};

PathExtensionSplit splitPathExtension(const QString& path);

// The text cut to at most maxBytes of UTF-8, at a character boundary.
QString cutToUtf8Bytes(const QString& text, qsizetype maxBytes);

// Whether something exists at path without following a final symbolic link:
// a dangling link and a file that cannot be opened both count as taken, and
// so does every name the system cannot look up (too long, a parent that is
// not a folder, no permission): only "no such entry" is free.
bool isPathTaken(const QString& path);

// The n-th unique variant (n >= 1) of one name: "<stem>_<n>.<extension>"
// ("<stem>_<n>" without an extension), the stem shortened at a character
// boundary so the variant fits in kMaxNameBytes. An extension too long to
// leave a stem is shortened with the rest.
QString uniqueNameVariant(const QString& name, qint64 n);
// The same for a folder, counted on the whole name: "<name>_<n>".
QString uniqueFolderNameVariant(const QString& name, qint64 n);

// Variants tried before a name counts as having no free variant.
inline constexpr qint64 kMaxUniqueVariants = 100'000;

// The first free name for an incoming file: the path itself when free, else
// the first free uniqueNameVariant of its last component. The extension
// argument is not consulted; the extension always comes from the path.
// Empty when no variant is free.
QString getUniqueName(const QString& path, const QString& extension);

// The first free name for a folder: the path itself when free, else the
// first free uniqueFolderNameVariant. A trailing "/" is ignored. Empty when
// no variant is free.
QString getUniqueFolderName(const QString& path);

}  // namespace flicklet
