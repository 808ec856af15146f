#pragma once

#include <QFile>
#include <QString>

#include <tl/expected.hpp>

#include <memory>
#include <optional>

namespace flicklet {

class dealWithTheData;

// How a received item is unpacked once it has arrived, by its name's suffix.
enum class ReceivedArchiveKind {
  None,   // a plain file, kept as it is
  Tar,    // ".tar": unpacked into the save folder itself
  Ditto,  // ".ditto" (cpio): unpacked into a folder named after the archive
  Izip,   // ".izip" (zip): likewise
};

// Turns an accepted metadata line into an open target file: the save folder,
// a safe unique name, the file created exclusively, the confirmation to the
// sender and the first raw read.
class IncomingFileSetup final {
 public:
  // Longest received name, in bytes of UTF-8.
  static constexpr qsizetype kMaxNameBytes = 255;
  // Creating the target gives up after this many names taken under its feet.
  static constexpr int kMaxCreateAttempts = 1000;

  explicit IncomingFileSetup(dealWithTheData& controller);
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

  struct CreatedFile {
    QString path;
    std::unique_ptr<QFile> file;
  };
  // Creates folder/name with O_CREAT|O_EXCL|O_NOFOLLOW, at the first free
  // name (name_1.ext, ...) when it is taken. With replaceExisting a regular
  // file of that name is removed first (never a folder or a link).
  static tl::expected<CreatedFile, QString> createTarget(const QString& folder, const QString& name,
                                                         bool replaceExisting);

 private:
  dealWithTheData& m_controller;
};

}  // namespace flicklet
