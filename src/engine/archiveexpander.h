#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <tl/expected.hpp>

namespace flicklet {

// Unpacks archives received from peers (tar, cpio as ".ditto", zip as
// ".izip") without trusting them: each entry is checked, extracted with
// libarchive's secure flags into a fresh staging folder inside the private
// temporary folder, and only then moved into the destination under names
// that replace nothing. Nothing is ever written outside the staging folder
// and the destination. Blocking; call it from a worker thread.
class ArchiveExpander final {
 public:
  struct Limits {
    qint64 maxEntries = 500'000;
    qint64 maxTotalBytes = qint64(256) * 1024 * 1024 * 1024;
  };

  ArchiveExpander() = delete;

  // Unpacks archivePath into destinationFolder (made when missing; its parent
  // must exist). The archive's top-level items are placed side by side in
  // it, each under the first free name (name_1.ext, folder_1, ...). Returns
  // the paths of the placed items. On any refused or failed entry nothing is
  // placed and the staging folder is removed. stagingParent empty: the
  // program's private temporary folder.
  static tl::expected<QStringList, QString> expand(const QString& archivePath,
                                                   const QString& destinationFolder,
                                                   const Limits& limits,
                                                   const QString& stagingParent = QString());
  static tl::expected<QStringList, QString> expand(const QString& archivePath,
                                                   const QString& destinationFolder) {
    return expand(archivePath, destinationFolder, Limits{});
  }

  // Moves the item at source into folder under the first free name made from
  // name (a copy where the folder is on another file system); replaces
  // nothing. Returns the new path.
  static tl::expected<QString, QString> moveIntoFolder(const QString& source, const QString& folder,
                                                       const QString& name);

  // An entry name that stays inside the folder it is unpacked into: not
  // empty, not absolute, no ".." component. "./" prefixes are allowed.
  static bool isSafeMemberPath(const QByteArray& path);
  // Whether the name is only "." components (the archive's own root).
  static bool isRootMember(const QByteArray& path);
  // A symbolic link at memberPath whose target, read lexically from the
  // link's folder, stays inside the tree; absolute targets never do.
  static bool symlinkStaysInside(const QByteArray& memberPath, const QByteArray& target);
};

}  // namespace flicklet
