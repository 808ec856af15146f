#pragma once

#include <functional>

#include <QFile>
#include <QString>

#include <tl/expected.hpp>

#include <memory>
#include <optional>

#include "engine/archive/archiveexpander.h"
#include "engine/archive/folderdescriptor.h"
#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"

namespace flicklet {

class TransferFinisher;

// How a received item is unpacked once it has arrived, by its name's suffix.
enum class ReceivedArchiveKind {
  None,   // a plain file, kept as it is
  Tar,    // ".tar": unpacked into the save folder itself
  Ditto,  // ".ditto" (cpio): unpacked into a folder named after the archive
  Izip,   // ".izip" (zip): likewise
};

// The names a received item is saved under, each derived from the name the
// peer announced and checked as one path component after derivation.
struct ReceivedNames {
  QString saved;  // the announced name, reduced, with "@" replaced
  ReceivedArchiveKind kind = ReceivedArchiveKind::None;
  // An archive: the name without its extension, the folder a ".ditto" or
  // ".izip" is unpacked into (and, for a ".tar", the folder moved aside).
  QString folder;
};

// Where the item being received is written until it is complete, and the
// names it is to be placed under. Every name is one checked component used
// only relative to the save folder's descriptor.
struct IncomingPlacement {
  std::shared_ptr<const FolderDescriptor> saveFolder;
  ReceivedNames names;
  // A plain file: its final name, reserved when the receive starts (the
  // first free one), and the hidden name it is written under until it is
  // complete; empty once it has been placed.
  QString finalName;
  QString partialName;
  bool replaceExisting = false;
  // An archive: the private staging folder in the save folder that holds
  // it (under names.saved) and in which it is unpacked.
  QString stagingName;
  std::shared_ptr<const FolderDescriptor> staging;

  bool isArchive() const { return names.kind != ReceivedArchiveKind::None; }
  // What a cancel removes: the partial file or the staging folder.
  QString unfinishedName() const { return isArchive() ? stagingName : partialName; }
  // The path reported for the item: the final name in the save folder.
  QString finalPath() const;
};

// Turns an accepted metadata line into an open target file: the save folder,
// a safe unique name, the file created exclusively, the confirmation to the
// sender and the first raw read.
class IncomingFileSetup final {
 public:
  // Longest received name, in bytes of UTF-8.
  static constexpr qsizetype kMaxNameBytes = 255;
  // The hidden, recognisable name of a file being received, before its
  // random part.
  static constexpr const auto& kPartialPrefix = ArchiveExpander::kPartialPrefix;

  // The receive state it sets up and the finisher it hands a stream to.
  struct Context {
    const ControllerServices& services;
    Connections& connections;
    TransferShared& transfer;
    ReceiveState& receive;
    TransferFinisher& finisher;
    std::function<void(bool)> getGoing;
  };
  explicit IncomingFileSetup(Context context);
  ~IncomingFileSetup();
  Q_DISABLE_COPY_MOVE(IncomingFileSetup)

  // The metadata line as received, with every "||" already read as "|".
  // Returns whether a target file is open and the raw reads armed.
  bool getIncomingFileNameAndSetupFileHandleWithMetaData(const QString& text);

  // The folder received files go to: the chosen folder when it exists, else
  // the user's Downloads folder (made when missing); empty when there is none.
  QString currentSaveFolder() const;

  // A name a peer sent, reduced to one safe path component: the part after
  // the last "/" or "\\", without NUL and control characters, at most
  // kMaxNameBytes (cut at a character boundary, keeping the extension).
  // None for "", "." and "..".
  static std::optional<QString> reducedReceivedName(const QString& name);
  static ReceivedArchiveKind archiveKindForName(const QString& name);
  // "@" becomes "_", in the name only.
  static QString withAtSignsReplaced(QString name);
  // A save folder from the preferences: "~" and "~/..." against this user's home.
  static QString expandedHome(const QString& path);

  // The names a received item is saved under; none when one of them is not
  // a single safe component (the name "...izip" leaves ".." for its
  // folder) or is reserved (ArchiveExpander::isReservedName).
  static std::optional<ReceivedNames> deriveReceivedNames(const QString& announced);

  struct PreparedTarget {
    std::shared_ptr<IncomingPlacement> placement;
    std::unique_ptr<QFile> file;  // open for writing
    QString writtenPath;          // where the bytes go until the item is complete
  };
  // Opens the save folder and creates, relative to it, where the item is
  // received: a plain file under a hidden partial name (its final name
  // reserved: the first free one, or the name itself with replaceExisting
  // and a regular file there), an archive in a fresh private staging
  // folder under its own name.
  static tl::expected<PreparedTarget, QString> prepareTarget(const QString& saveFolder,
                                                             const ReceivedNames& names,
                                                             bool replaceExisting);
  // A complete plain file takes its final name: renamed with
  // RENAME_NOREPLACE to the reserved name, else the next free one (or over
  // a regular file when replacing). Returns the name it now has.
  static tl::expected<QString, QString> placeCompletedFile(IncomingPlacement& placement);

  // Removes what an earlier run of this user left in the folder: partial
  // files (regular files) and staging folders (real folders) of our own
  // names, owned by this user; links are never followed or removed.
  // Returns the names removed.
  static QStringList removeLeftovers(const QString& saveFolder);

 private:
  Context m_c;
};

}  // namespace flicklet
