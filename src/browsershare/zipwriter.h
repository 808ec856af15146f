#pragma once

#include <QString>

#include <tl/expected.hpp>
#include <vector>

namespace flicklet {

// Writes zip archives of files and folders with libarchive: zip64 where a
// size needs it, symlinks stored as links (never followed), folders walked
// without following links, and anything that is neither a regular file, a
// folder nor a link left out.
class ZipWriter final {
 public:
  struct Root {
    QString sourcePath;   // a file, folder or link
    QString archiveName;  // its name at the top of the archive (or under topFolder)
  };

  // Creates the archive at archivePath (which must not exist; mode 0600) and
  // fills it with the roots, in order, each under topFolder when that is not
  // empty. A root whose archiveName was already used is left out. A file
  // that cannot be read is left out and logged; a failure to write the
  // archive removes it and is the error.
  static tl::expected<void, QString> write(const QString& archivePath, const QString& topFolder,
                                           const std::vector<Root>& roots);
};

}  // namespace flicklet
