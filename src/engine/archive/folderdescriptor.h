#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <sys/stat.h>

#include <tl/expected.hpp>

#include <optional>

namespace flicklet {

// An open descriptor of a folder (O_DIRECTORY|O_NOFOLLOW), and the file
// operations the receive road makes relative to it: every name is one path
// component, checked, so no name can point outside the folder, and no
// operation follows a link at its last step. Move-only; closes on
// destruction. The path is kept for messages and reports only.
class FolderDescriptor final {
 public:
  FolderDescriptor() = default;
  ~FolderDescriptor();
  FolderDescriptor(FolderDescriptor&& other) noexcept;
  FolderDescriptor& operator=(FolderDescriptor&& other) noexcept;
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;

  // One path component: not "", "." or "..", no "/", no NUL or other
  // control character, at most 255 bytes of UTF-8.
  static bool isOneComponent(const QString& name);

  // Opens a folder the user chose. Links on the way to it are the user's
  // own and are resolved first; the folder itself is then opened without
  // following a link.
  static tl::expected<FolderDescriptor, QString> open(const QString& path);
  // The folder of that name inside this one, never through a link.
  tl::expected<FolderDescriptor, QString> openChild(const QString& name) const;

  bool isValid() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  QString path() const { return m_path; }
  // path()/name, for messages and reports.
  QString pathOf(const QString& name) const;

  // The entry's status, without following a link; none when it is absent
  // or cannot be looked up (errno tells).
  std::optional<struct stat> statOf(const QString& name) const;
  // Whether the name is taken: only "no such entry" is free.
  bool isTaken(const QString& name) const;

  // Creates a new file (O_CREAT|O_EXCL|O_NOFOLLOW, write only); the open
  // descriptor, or the errno value.
  tl::expected<int, int> createFile(const QString& name, mode_t mode = 0644) const;
  // A new file under prefix and six random characters; its name and open
  // descriptor.
  tl::expected<std::pair<QString, int>, QString> createHiddenFile(const QString& prefix) const;
  // A new folder; 0 or the errno value.
  int makeFolder(const QString& name, mode_t mode) const;
  // A new folder of mode 0700 under prefix and six random characters; its
  // name.
  tl::expected<QString, QString> makePrivateFolder(const QString& prefix) const;

  // Moves the item `from` of this folder into `to` under the first free
  // name of: firstChoice (when not empty), wanted, then wanted's unique
  // variants (counted on the whole name for a folder), with
  // RENAME_NOREPLACE so nothing is ever replaced. Returns the name used.
  tl::expected<QString, QString> moveToFreeName(const QString& from, const FolderDescriptor& to,
                                                const QString& wanted,
                                                const QString& firstChoice = QString()) const;
  // Renames `from` to `to` in this folder, replacing a regular file of that
  // name (and nothing else).
  tl::expected<void, QString> replaceRegularFile(const QString& from, const QString& to) const;

  // Folder depth removeTree descends to; each level holds a descriptor.
  static constexpr int kMaxRemovalDepth = 256;
  // Removes the entry; a folder with everything in it, down to
  // kMaxRemovalDepth levels. Links are removed, never followed. True when
  // nothing of that name is left.
  bool removeTree(const QString& name) const;
  // The names in the folder, without "." and "..".
  QStringList entryNames() const;

 private:
  FolderDescriptor(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}

  int m_fd = -1;
  QString m_path;
};

}  // namespace flicklet
