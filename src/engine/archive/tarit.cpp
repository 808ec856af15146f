/*
 * Builds one tar file by running the tar tool once per item, in list order. compress names the
 * archive after the first item and hands over to createTarArchive, which creates it with that item
 * and appends the others. The first failed run ends the work.
 */
#include "engine/archive/tarit.h"

#include <QFile>

#include "platform/logging.h"

namespace flicklet {

QString tarIt::archivePathFor(const QStringList& paths, const QString& temporaryFolder) {
  // value(0) yields an empty string for an empty list, which createTarArchive refuses later.
  return Archivers::joinPath(temporaryFolder,
                             Archivers::lastPathComponent(paths.value(0)) + QStringLiteral(".tar"));
}

QStringList tarIt::argumentsFor(const QString& archivePath, const QString& itemPath, bool first) {
  // With -C, /data/docs is stored as plain docs; the -- keeps a name starting with a dash from
  // being read as an option.
  return {first ? QStringLiteral("-cvf") : QStringLiteral("-rvf"),
          archivePath,
          QStringLiteral("-C"),
          Archivers::parentFolder(itemPath),
          QStringLiteral("--"),
          Archivers::lastPathComponent(itemPath)};
}

tl::expected<QString, ArchiveError> tarIt::compress(const QStringList& paths,
                                                    const QString& temporaryFolder,
                                                    const CancelToken& cancel,
                                                    const FileLineCallback& showFile) {
  const QString archivePath = archivePathFor(paths, temporaryFolder);
  auto created = createTarArchive(archivePath, paths, cancel, showFile);
  if (!created) {
    return tl::unexpected(created.error());
  }
  return archivePath;
}

tl::expected<void, ArchiveError> tarIt::createTarArchive(const QString& archivePath,
                                                         const QStringList& paths,
                                                         const CancelToken& cancel,
                                                         const FileLineCallback& showFile) {
  if (paths.isEmpty()) {
    return tl::unexpected(ArchiveError{false, QStringLiteral("nothing to archive")});
  }
  QFile::remove(archivePath);
  for (qsizetype i = 0; i < paths.size(); ++i) {
    // The first item is not announced here.
    if (i > 0 && showFile) {
      showFile(Archivers::lastPathComponent(paths.at(i)));
    }
    auto ran = Archivers::run(QString::fromLatin1(Archivers::kTarTool),
                              argumentsFor(archivePath, paths.at(i), i == 0), cancel);
    if (!ran) {
      // Items already added go too, so no partial archive stays behind.
      QFile::remove(archivePath);
      return ran;
    }
  }
  return {};
}

}  // namespace flicklet
