#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace flicklet {

// The one servable file a link serves, made from what the user dropped.
struct ShareItem {
  QString path;         // the file to serve
  QString ownedFolder;  // the share's own folder holding an archive made for it; empty for a file
                        // served as it is

  bool operator==(const ShareItem&) const = default;
};

// Share items and QR codes. Everything here is synchronous and uses no
// shared state; the share flow runs it off the main thread.
class ShareItems final {
 public:
  // Items that exist, in order: none gives nothing; one file is served as it
  // is; one folder becomes "<folder>.zip"; several items become
  // "Flicklet (N items).zip". Archives are written into a folder of their own
  // in tempDir, so that a later share of the same name never replaces an
  // archive that a live link serves.
  static std::optional<ShareItem> prepareShareItem(const QStringList& paths,
                                                   const QString& tempDir);

  // The archive of one folder, named baseName + ".zip", in a new folder of
  // its own in tempDir.
  static std::optional<ShareItem> zipFolderForUpload(const QString& folder, const QString& baseName,
                                                     const QString& tempDir);

  // The QR code of the link (error correction M), square, size × size pixels
  // with a quiet zone of two modules; a null image on failure.
  static QImage qrImage(const QUrl& url, int size = 220);

  // The MIME type for a file name's extension, else "application/octet-stream".
  static QString mimeTypeFor(const QString& fileName);

  // Removes a share's own folder (and the archive in it).
  static void removeOwnedFolder(const QString& folder);
};

}  // namespace flicklet
