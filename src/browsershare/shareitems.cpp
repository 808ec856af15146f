/*
 * Reduces what the user dropped to one file that can be served, and draws QR codes for links.
 * prepareShareItem() drops missing paths, passes a single file through and sends folders or
 * several items to zipInto(), which writes the archive into a new folder from makeShareFolder().
 * That folder's path travels in ShareItem::ownedFolder, and whoever receives the item has to
 * delete the folder when the archive is no longer needed.
 */
#include "browsershare/shareitems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <qrencode.h>
#include <sys/stat.h>

#include <memory>

#include "browsershare/dropid.h"
#include "browsershare/zipwriter.h"
#include "platform/logging.h"

namespace flicklet {
namespace {

constexpr int kQuietZoneModules = 2;
constexpr int kFolderAttempts = 8;
const QString kShareFolderPrefix = QStringLiteral("FlickletShare-");

QString joined(const QString& dir, const QString& name) {
  return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// A new private folder for one share's archive.
std::optional<QString> makeShareFolder(const QString& tempDir) {
  // The result is not needed: if the parent is missing, mkdir() below fails and ends the loop.
  QDir().mkpath(tempDir);
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    const QString folder = joined(tempDir, kShareFolderPrefix + randomDropID(7));
    // mkdir() fails on a name that exists, even as a link, so success means the folder is new;
    // 0700 keeps other users out.
    if (mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
      return folder;
    }
    // Only a name collision is worth another random name. errno has to be read before another call
    // can change it.
    if (errno != EEXIST) {
      break;
    }
  }
  qCWarning(lcBrowserShare, "cannot create a share folder in %s", qPrintable(tempDir));
  return std::nullopt;
}

std::optional<ShareItem> zipInto(const QString& tempDir, const QString& baseName,
                                 const QString& topFolder,
                                 const std::vector<ZipWriter::Root>& roots) {
  const std::optional<QString> folder = makeShareFolder(tempDir);
  if (!folder) {
    return std::nullopt;
  }
  const QString archive = joined(*folder, baseName + QStringLiteral(".zip"));
  const auto written = ZipWriter::write(archive, topFolder, roots);
  if (!written) {
    qCWarning(lcBrowserShare, "cannot zip %s: %s", qPrintable(baseName),
              qPrintable(written.error()));
    // Until the item is returned the folder belongs to this function, so a failed archive must not
    // leave it behind.
    ShareItems::removeOwnedFolder(*folder);
    return std::nullopt;
  }
  return ShareItem{archive, *folder};
}

}  // namespace

std::optional<ShareItem> ShareItems::zipFolderForUpload(const QString& folder,
                                                        const QString& baseName,
                                                        const QString& tempDir) {
  // The folder the user chose is followed when it is a link; inside it links stay links.
  const QString source = QFileInfo(folder).canonicalFilePath();
  // Empty when the folder does not exist or is a link to nothing.
  if (source.isEmpty()) {
    return std::nullopt;
  }
  // The root is named baseName and not after the link's target: a link Photos to /data/img is
  // still zipped as Photos.
  return zipInto(tempDir, baseName, QString(), {{source, baseName}});
}

std::optional<ShareItem> ShareItems::prepareShareItem(const QStringList& paths,
                                                      const QString& tempDir) {
  QStringList existing;
  for (const QString& given : paths) {
    // "Photos/" names the folder Photos.
    const QString path = QDir::cleanPath(given);
    // exists() follows links, so a link to nothing passes only through isSymLink(). Repeated paths
    // are kept and counted.
    if (!given.isEmpty() && (QFileInfo::exists(path) || QFileInfo(path).isSymLink())) {
      existing.append(path);
    }
  }
  if (existing.isEmpty()) {
    return std::nullopt;
  }
  if (existing.size() == 1) {
    const QFileInfo info(existing.first());
    // True for a link to a folder as well. fileName() would be empty had cleanPath() not removed a
    // trailing slash.
    if (info.isDir()) {
      return zipFolderForUpload(existing.first(), info.fileName(), tempDir);
    }
    return ShareItem{existing.first(), QString()};
  }
  // Counts what exists, not what was given: three paths with one missing make "Flicklet (2
  // items)", used for both the archive and its top folder.
  const QString baseName = QStringLiteral("Flicklet (%1 items)").arg(existing.size());
  std::vector<ZipWriter::Root> roots;
  for (const QString& path : existing) {
    roots.push_back({path, QFileInfo(path).fileName()});
  }
  return zipInto(tempDir, baseName, baseName, roots);
}

QImage ShareItems::qrImage(const QUrl& url, int size) {
  const QByteArray bytes = url.toString(QUrl::FullyEncoded).toUtf8();
  if (bytes.isEmpty() || size <= 0) {
    return {};
  }
  // Version 0 lets the library pick the smallest symbol that holds the bytes; the deleter frees
  // the code on every return.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()),
                        reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) {
    return {};
  }
  const int modules = code->width;
  // The margin is on both sides: the smallest symbol, 21 modules wide, gives 25.
  const int side = modules + 2 * kQuietZoneModules;
  QImage matrix(side, side, QImage::Format_RGB32);
  matrix.fill(Qt::white);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Each module is one byte, row by row, and its lowest bit says whether it is dark.
      if ((code->data[y * modules + x] & 1) != 0) {
        matrix.setPixel(x + kQuietZoneModules, y + kQuietZoneModules, qRgb(0, 0, 0));
      }
    }
  }
  // Drawn at one pixel a module and then enlarged without smoothing, which keeps the edges sharp.
  // At 220 pixels, 25 modules get 8 or 9 pixels each.
  return matrix.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QString ShareItems::mimeTypeFor(const QString& fileName) {
  static const QMimeDatabase db;
  // Looks at the name alone, so the file need not exist and its content has no say.
  const QMimeType type = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault() || type.name().isEmpty()) {
    return QStringLiteral("application/octet-stream");
  }
  return type.name();
}

void ShareItems::removeOwnedFolder(const QString& folder) {
  // An empty path marks a file served as it is; QDir would take it for the current directory.
  if (!folder.isEmpty() && !QDir(folder).removeRecursively()) {
    qCWarning(lcBrowserShare, "cannot remove %s", qPrintable(folder));
  }
}

}  // namespace flicklet
