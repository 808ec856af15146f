#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <tl/expected.hpp>

#include <functional>
#include <memory>

#include "engine/archive/folderdescriptor.h"

struct archive;

namespace flicklet {

// Unpacks archives received from peers (tar, cpio as ".ditto", zip as
// ".izip") without trusting them: each entry is checked, read by
// libarchive and written by DiskEntryWriter (beneath the folder, through no
// link) into a fresh private staging folder (on the
// destination's own file system), and only then renamed into the
// destination under names that replace nothing. Every step is relative to
// an open folder descriptor: nothing is ever written outside the staging
// folder and the destination. Blocking; call it from a worker thread.
class ArchiveExpander final {
 public:
  // The hidden, recognisable name of a staging folder, before its random
  // part.
  static constexpr char kStagingPrefix[] = ".flicklet-staging-";
  // The same for a file being received.
  static constexpr char kPartialPrefix[] = ".flicklet-partial-";
  // Whether the name starts as one of those, which the start-up cleanup
  // removes: nothing received may be placed under it.
  static bool isReservedName(const QString& name);

  // Folders an entry's path may pass through: the staging folders it lies
  // in, and the tree below it, must stay within what removing a staging
  // folder reaches, or a failed unpack would leave its staging behind.
  static constexpr int kMaxMemberDepth = FolderDescriptor::kMaxRemovalDepth - 16;

  struct Limits {
    // The unpacked total (the files' sizes, holes included) may not pass
    // this many times the archive's bytes received, plus the allowance: a zip
    // of text deflates 3 to 10 times, logs and tables up to some 30 times,
    // while deflate itself reaches about 1000.
    static constexpr qint64 kMaxExpansionRatio = 100;
    // Room for a small archive of one highly compressible file.
    static constexpr qint64 kExpansionAllowanceBytes = qint64(16) * 1024 * 1024;
    // Left free on every file system the unpacked items are written to.
    static constexpr qint64 kFreeSpaceReserveBytes = qint64(64) * 1024 * 1024;

    qint64 maxEntries = 500'000;
    qint64 maxTotalBytes = qint64(256) * 1024 * 1024 * 1024;
    qint64 maxExpansionRatio = kMaxExpansionRatio;
    qint64 expansionAllowanceBytes = kExpansionAllowanceBytes;
    qint64 freeSpaceReserveBytes = kFreeSpaceReserveBytes;
    // The archive's bytes received, for the ratio; below 0: what the reader
    // has taken so far (a stream unpacked as it arrives). expand sets it to
    // the archive file's size.
    qint64 receivedBytes = -1;
    // The folder the unpacked items are placed into at the end: its file
    // system, besides the one unpacked into, must keep the reserve free.
    // expand sets it to its destination.
    QString destinationFolder{};
  };

  ArchiveExpander() = delete;

  // Unpacks archivePath into destinationFolder (made when missing; its parent
  // must exist). The archive's top-level items are placed side by side in
  // it, each under the first free name (name_1.ext, folder_1, ...). Returns
  // the paths of the placed items. On any refused or failed entry nothing is
  // placed and the staging folder is removed. stagingParent empty: the
  // destination's parent folder.
  static tl::expected<QStringList, QString> expand(const QString& archivePath,
                                                   const QString& destinationFolder,
                                                   const Limits& limits,
                                                   const QString& stagingParent = QString());
  static tl::expected<QStringList, QString> expand(const QString& archivePath,
                                                   const QString& destinationFolder) {
    return expand(archivePath, destinationFolder, Limits{});
  }
  // The same relative to open folders: the archive archiveName in
  // archiveFolder is unpacked in a staging folder made in stagingParent and
  // placed into destinationParent, or into its folder destinationName (made
  // when missing) when that is not empty.
  static tl::expected<QStringList, QString> expand(
      const FolderDescriptor& archiveFolder, const QString& archiveName,
      const std::shared_ptr<const FolderDescriptor>& stagingParent,
      const FolderDescriptor& destinationParent, const QString& destinationName,
      const Limits& limits);

  // The pieces of expand, shared with the unpacking of a stream as it
  // arrives.

  // Opens a fresh libarchive reader on its source (a file, callbacks, ...);
  // returns libarchive's status.
  using ReaderOpener = std::function<int(struct archive* reader)>;

  // A source whose regular files' content lies, in part, in a file already
  // (the archive file a stream is kept in as it arrives): those parts are
  // copied file to file inside the kernel instead of through the reader.
  class FileDataInFile {
   public:
    // Content with fewer bytes left than this is never asked about.
    static constexpr qint64 kMinBytes = qint64(128) * 1024;

    // Content from this size on may be written straight into the entry's
    // own file. That waits for the worker to catch up and open the file
    // (about 0.2 ms here), while the copy it saves runs beside the receive
    // and only slows it where the worker cannot keep up: below this size
    // the wait costs more than the copy.
    static constexpr qint64 kEntryFileMinBytes = qint64(8) * 1024 * 1024;

    virtual ~FileDataInFile() = default;
    // Before a read of a regular entry's content, with `done` of its `size`
    // bytes written: how many of the next bytes lie in the file (0: none,
    // the reader reads on). From then on they count as received. A first
    // call for the content passes the entry's open file (fd, its path below
    // the root): the content may then be written into it from outside.
    virtual qint64 takeNext(qint64 done, qint64 size, int fd, const QByteArray& path) = 0;
    // Puts the bytes takeNext gave into fd at offset (nothing to do when
    // they were written there already).
    virtual tl::expected<void, QString> copyTakenTo(int fd, qint64 offset) = 0;
    // Bytes taken that the reader has not passed yet (it skips them later).
    virtual qint64 takenAheadOfTheReader() const = 0;
    // Bytes taken that were written straight into the entries' files: they
    // take no room in the archive file.
    virtual qint64 takenIntoEntryFiles() const = 0;
  };

  // A fresh staging folder: mode 0700, named kStagingPrefix and six random
  // characters, inside its parent.
  struct Staging {
    std::shared_ptr<const FolderDescriptor> parent;
    QString name;
    std::shared_ptr<const FolderDescriptor> folder;
    // False once an extraction into it made no link.
    bool mayHoldLinks = true;
    QString path() const { return folder ? folder->path() : QString(); }
    // Removes it with everything in it.
    void remove() const;
  };
  static tl::expected<Staging, QString> makeStagingFolder(
      const std::shared_ptr<const FolderDescriptor>& parent);
  // Gives the calling thread a working folder of its own (unshare(CLONE_FS))
  // and makes folder its current folder (fchdir), with umask 022. Only for a
  // thread made for one extraction: it keeps that folder until it ends.
  static tl::expected<void, QString> enterFolderOnThisThread(const FolderDescriptor& folder);
  // The one entry writer: reads every entry from the reader that open sets
  // up, checks it (names, links, hard links, special files, modes, the
  // limits) and writes it beneath the calling thread's current folder,
  // through no link. Stops at the first refused or failed entry, and where
  // the unpacked total would pass a limit (the ratio to the bytes received,
  // the free space of the current folder's and the destination's file
  // systems less the reserve). Reads tar, cpio and zip with no compression
  // filter: peers never compress a tar or cpio, and zip's own per-entry
  // compression is part of its format.
  // inFile, when given, supplies parts of regular files' content around the
  // reader, under the same checks.
  struct Extracted {
    bool madeLinks = false;
  };
  static tl::expected<Extracted, QString> extractEntries(const ReaderOpener& open,
                                                         const Limits& limits,
                                                         FileDataInFile* inFile = nullptr);
  // Checks that every link in the staged folder leads inside it (unless it
  // may hold none), then
  // renames its top-level items into destinationParent, or into its folder
  // destinationName (made when missing, never a link) when that is not
  // empty, under names that replace nothing (none of them reserved in
  // destinationParent). Returns their paths. The staged folder is left to
  // its owner.
  static tl::expected<QStringList, QString> placeStagedItems(
      const FolderDescriptor& staged, const FolderDescriptor& destinationParent,
      const QString& destinationName = QString(), bool mayHoldLinks = true);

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
