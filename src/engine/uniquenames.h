#pragma once

#include <QString>

namespace flicklet {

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

// Whether something exists at path without following a final symbolic link:
// a dangling link and a file that cannot be opened both count as taken.
bool isPathTaken(const QString& path);

// The first free name for an incoming file: the path itself when free, else
// "<base>_<n>.<extension>" (or "<base>_<n>" without an extension) for
// n = 1, 2, ... The extension argument is not consulted; the extension
// always comes from the path.
QString getUniqueName(const QString& path, const QString& extension);

// The first free name for a folder: the path itself when free, else
// "<path>_<n>" for n = 1, 2, ... A trailing "/" is ignored.
QString getUniqueFolderName(const QString& path);

}  // namespace flicklet
