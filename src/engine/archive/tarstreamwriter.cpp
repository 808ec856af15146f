/*
 * Turns one file or folder into GNU-format tar bytes and pushes them into a sink, in stream order.
 * A walk opens items relative to their folder's descriptor, writes a 512-byte header per stored
 * entry, then the body, then zeros up to the next block. Headers and small bodies gather in one
 * buffer that goes out as pieces; a large body bypasses it as an open file, so the buffer must be
 * flushed first. A running byte count covers both routes and sets the final padding. The first
 * error, cancel or refusal by the sink unwinds the whole walk, and what was already sent stays
 * with the sink.
 */
#include "engine/archive/tarstreamwriter.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace flicklet {
namespace {

// A name of exactly 100 bytes still fits, filling its field without a NUL; 101 bytes need a long
// entry first.
constexpr std::size_t kNameField = 100;

// Field offsets and widths of a header block.
struct Field {
  std::size_t offset;
  std::size_t width;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeflag = 156;
constexpr Field kLinkname{157, 100};
// Magic and version taken as one field, since the GNU form writes "ustar", two spaces and a NUL
// across both.
constexpr Field kMagic{257, 8};
constexpr Field kUname{265, 32};
constexpr Field kGname{297, 32};
constexpr Field kDevmajor{329, 8};
constexpr Field kDevminor{337, 8};

QString errnoText(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

// The names GNU tar puts beside the numbers; empty where none is known.
std::string userNameOf(uid_t uid) {
  // An entry that needs more than this buffer makes the lookup fail, and the name then stays empty
  // like that of an unknown id.
  std::vector<char> scratch(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  return ::getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) == 0 && found
             ? std::string(found->pw_name)
             : std::string();
}

std::string groupNameOf(gid_t gid) {
  std::vector<char> scratch(16384);
  struct group entry {};
  struct group* found = nullptr;
  return ::getgrgid_r(gid, &entry, scratch.data(), scratch.size(), &found) == 0 && found
             ? std::string(found->gr_name)
             : std::string();
}

// Closing the stream also closes the descriptor that fdopendir took over.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// State of one stream: the bytes not yet sent, the position reached and the hard links met. Use a
// new object for each stream, because the position must start at zero and link targets must name
// entries of the same archive.
class Walk {
 public:
  Walk(TarStreamWriter::Sink& sink, const CancelToken& cancel) : m_sink(sink), m_cancel(cancel) {
    m_buffer.reserve(qsizetype(TarStreamWriter::kPieceBytes));
  }

  tl::expected<void, ArchiveError> item(int parentFd, const std::string& name) {
    if (auto done = entry(parentFd, name.c_str(), name); !done) {
      return done;
    }
    // Two zero blocks end the archive, then zeros fill the last record. A 1-byte file takes 512 +
    // 512 bytes, the end blocks bring that to 2048, and 10240 - 2048 = 8192 more zeros follow. The
    // sum is taken before append, which advances m_total itself.
    std::string zeros(2 * TarStreamWriter::kBlock, '\0');
    const std::uint64_t end = m_total + zeros.size();
    zeros.append(std::size_t((TarStreamWriter::kRecord - end % TarStreamWriter::kRecord) %
                             TarStreamWriter::kRecord),
                 '\0');
    if (!append(zeros.data(), zeros.size()) || !flush()) {
      return stopped();
    }
    return {};
  }

 private:
  using Result = tl::expected<void, ArchiveError>;

  static Result failed(const std::string& path, const QString& what) {
    return tl::unexpected(
        ArchiveError{false, QStringLiteral("%1: %2").arg(QFile::decodeName(path.c_str()), what)});
  }
  static Result failedErrno(const std::string& path, const char* what, int code) {
    return failed(path, QStringLiteral("%1: %2").arg(QLatin1String(what), errnoText(code)));
  }
  // Also the result when the sink returns false, so the caller sees a sink failure as cancelled;
  // the sink has to keep its own reason.
  static Result stopped() {
    return tl::unexpected(ArchiveError{true, QStringLiteral("cancelled")});
  }

  // Stores one entry and, for a folder, all below it. The name is looked up relative to dirFd,
  // while path is the name stored in the archive and shown in errors; keeping them apart means
  // deep trees do not run into the system's path length limit.
  Result entry(int dirFd, const char* name, const std::string& path) {
    // Checked once per entry, so a cancel during a body takes effect at the next entry unless the
    // sink stops earlier. An empty token means the run cannot be cancelled this way.
    if (m_cancel && m_cancel->load()) {
      return stopped();
    }
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return failedErrno(path, "Cannot stat", errno);
    }
    if (S_ISDIR(st.st_mode)) {
      return folder(dirFd, name, path, st);
    }
    if (S_ISSOCK(st.st_mode)) {
      return {};  // GNU tar leaves sockets out with a warning
    }
    // Folders have returned by now, so their link counts do not matter here. The key needs the
    // device too, as inode numbers repeat across file systems.
    if (st.st_nlink > 1) {
      const auto key = std::make_pair(st.st_dev, st.st_ino);
      const auto seen = m_links.find(key);
      if (seen != m_links.end()) {
        // A copy, not a reference: the erase below destroys the stored string before header uses
        // it.
        const std::string target = seen->second.first;
        // Counts the names still to come. A file with 3 links is stored with 2 to go, drops to 1
        // at its second name and is forgotten at its third. Names outside the tree are not met, so
        // such a record stays until the walk ends.
        if (--seen->second.second == 0) {
          m_links.erase(seen);
        }
        return header(path, '1', st, 0, target) ? Result{} : stopped();
      }
      m_links.emplace(key, std::make_pair(path, st.st_nlink - 1));
    }
    if (S_ISREG(st.st_mode)) {
      return regularFile(dirFd, name, path, st);
    }
    if (S_ISLNK(st.st_mode)) {
      // The extra byte makes truncation visible, because readlinkat cuts silently: a 10-byte
      // target gets an 11-byte buffer, and a result of 10 proves it complete. A full buffer may
      // hide more, so it is doubled and read again, which also covers links whose reported size is
      // 0 or out of date.
      std::string target(std::size_t(std::max<off_t>(st.st_size, 0)) + 1, '\0');
      for (;;) {
        const ssize_t got = ::readlinkat(dirFd, name, target.data(), target.size());
        if (got < 0) {
          return failedErrno(path, "Cannot readlink", errno);
        }
        if (std::size_t(got) < target.size()) {
          target.resize(std::size_t(got));
          break;
        }
        target.resize(target.size() * 2);
      }
      return header(path, '2', st, 0, target) ? Result{} : stopped();
    }
    const char type = S_ISFIFO(st.st_mode) ? '6' : S_ISCHR(st.st_mode) ? '3' : '4';
    return header(path, type, st, 0, {}) ? Result{} : stopped();
  }

  Result folder(int dirFd, const char* name, const std::string& path, const struct stat& st) {
    // The folder's own header precedes its contents. The added slash counts towards the 100 bytes,
    // so a 100-byte folder path already needs a long entry.
    if (!header(path + '/', '5', st, 0, {})) {
      return stopped();
    }
    // With O_NOFOLLOW a folder swapped for a symbolic link since the stat fails to open instead of
    // leading the walk elsewhere.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return failedErrno(path, "Cannot open", errno);
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
      // fdopendir owns the descriptor only on success, so it is closed by hand here; errno is
      // saved first because close may change it.
      const int code = errno;
      ::close(fd);
      return failedErrno(path, "Cannot open", code);
    }
    for (;;) {
      // readdir returns null both at the end and on an error, and errno alone tells them apart. It
      // is cleared on each round because the recursive call below may have left a value in it.
      errno = 0;
      const dirent* child = ::readdir(dir.get());
      if (child == nullptr) {
        if (errno != 0) {
          return failedErrno(path, "Cannot read", errno);
        }
        return {};
      }
      const char* childName = child->d_name;
      if (std::strcmp(childName, ".") == 0 || std::strcmp(childName, "..") == 0) {
        continue;
      }
      // childName points into this stream's own buffer and stays valid through the call, since
      // deeper levels read from streams of their own.
      if (auto done = entry(::dirfd(dir.get()), childName, path + '/' + childName); !done) {
        return done;
      }
    }
  }

  Result regularFile(int dirFd, const char* name, const std::string& path,
                     const struct stat& listed) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return failedErrno(path, "Cannot open", errno);
    }
    // Shared because the sink may keep the file after this function returns; the descriptor closes
    // when the last holder lets go.
    const TarStreamWriter::SharedFile file(new int(fd), [](const int* owned) {
      ::close(*owned);
      delete owned;
    });
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      return failedErrno(path, "Cannot stat", errno);
    }
    // The name may have come to mean another file between the stat and the open. Device, inode and
    // type must match, or the link record and the type chosen from the first stat would belong to
    // a different file.
    if (st.st_ino != listed.st_ino || st.st_dev != listed.st_dev || !S_ISREG(st.st_mode)) {
      return failed(path, QStringLiteral("file changed as we read it"));
    }
    // Taken from the open file, not from the earlier listing: header, body and padding must all
    // use this one value.
    const std::uint64_t size = std::uint64_t(st.st_size);
    if (!header(path, '0', st, size, {})) {
      return stopped();
    }
    if (size >= TarStreamWriter::kFileBodyBytes) {
      // The header is still in the buffer and has to reach the sink before the body does.
      if (!flush()) {
        return stopped();
      }
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      if (!m_sink.fileBody(file, size, QFile::decodeName(path.c_str()))) {
        return stopped();
      }
      // These bytes bypass append, so they are counted here; otherwise the record padding at the
      // end would come out wrong.
      m_total += size;
    } else if (size > 0) {
      const qsizetype start = m_buffer.size();
      // A small body is read straight into the buffer and not split. It is under 256 KiB, so after
      // a flush it fits in the 1 MiB piece.
      if (start + qsizetype(size) > qsizetype(TarStreamWriter::kPieceBytes) && !flush()) {
        return stopped();
      }
      // Read again because a flush has emptied the buffer, moving the start of the body to 0.
      const qsizetype at = m_buffer.size();
      m_buffer.resize(at + qsizetype(size));
      std::uint64_t filled = 0;
      while (filled < size) {
        const ssize_t got =
            ::pread(fd, m_buffer.data() + at + filled, size - filled, off_t(filled));
        if (got < 0 && errno == EINTR) {
          continue;
        }
        if (got < 0) {
          // Drops the bytes that resize added but no read filled.
          m_buffer.truncate(at);
          return failedErrno(path, "Read error", errno);
        }
        if (got == 0) {
          m_buffer.truncate(at);
          return failed(path, QStringLiteral("File shrank by %1 bytes").arg(size - filled));
        }
        filled += std::uint64_t(got);
      }
      m_total += size;
      // A second look after reading: a changed size, modification time or status change time means
      // the bytes may mix two versions of the file. The status change time also catches a write
      // whose modification time was set back.
      struct stat after {};
      if (::fstat(fd, &after) != 0 || after.st_size != st.st_size ||
          after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
          after.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
          after.st_ctim.tv_sec != st.st_ctim.tv_sec ||
          after.st_ctim.tv_nsec != st.st_ctim.tv_nsec) {
        return failed(path, QStringLiteral("file changed as we read it"));
      }
    }
    // The outer modulo turns a full block of padding into none: 700 bytes get 512 - 188 = 324
    // zeros, 1024 bytes get 0.
    const std::size_t padding = std::size_t(
        (TarStreamWriter::kBlock - size % TarStreamWriter::kBlock) % TarStreamWriter::kBlock);
    static const char zeros[TarStreamWriter::kBlock] = {};
    return append(zeros, padding) ? Result{} : stopped();
  }

  // The header of one entry, after the long-link and long-name entries its
  // link target and its name need.
  bool header(const std::string& name, char type, const struct stat& st, std::uint64_t size,
              const std::string& link) {
    if (link.size() > kNameField && !longEntry('K', link)) {
      return false;
    }
    if (name.size() > kNameField && !longEntry('L', name)) {
      return false;
    }
    char block[TarStreamWriter::kBlock] = {};
    // Fixed-width tar fields in a zeroed block: a full field has no NUL by design.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(block + kName.offset, name.data(), std::min(name.size(), kName.width));
    // Permission, set-id and sticky bits only; the kind of file is told by the type flag.
    number(block, kMode, std::int64_t(st.st_mode & 07777));
    number(block, kUid, std::int64_t(st.st_uid));
    number(block, kGid, std::int64_t(st.st_gid));
    // Links, folders and devices pass 0 here, since a reader skips this many bytes to find the
    // next header.
    number(block, kSize, std::int64_t(size));
    number(block, kMtime, std::int64_t(st.st_mtim.tv_sec));
    block[kTypeflag] = type;
    // Fixed-width tar fields in a zeroed block: a full field has no NUL by design.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(block + kLinkname.offset, link.data(), std::min(link.size(), kLinkname.width));
    // References into the caches remain valid when more ids are added, as unordered_map does not
    // move its elements. Copies below stop at 31 bytes so the field keeps a closing NUL.
    const std::string& user = userName(st.st_uid);
    const std::string& group = groupName(st.st_gid);
    // Fixed-width tar fields in a zeroed block: a full field has no NUL by design.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(block + kUname.offset, user.data(), std::min(user.size(), kUname.width - 1));
    // Fixed-width tar fields in a zeroed block: a full field has no NUL by design.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(block + kGname.offset, group.data(), std::min(group.size(), kGname.width - 1));
    if (type == '3' || type == '4') {
      number(block, kDevmajor, std::int64_t(major(st.st_rdev)));
      number(block, kDevminor, std::int64_t(minor(st.st_rdev)));
    }
    return finish(block);
  }

  // A GNU long-name ('L') or long-link ('K') entry: the text and its NUL as
  // the body of a member named "././@LongLink".
  bool longEntry(char type, const std::string& text) {
    char block[TarStreamWriter::kBlock] = {};
    static constexpr char kLongName[] = "././@LongLink";
    // Fixed-width tar fields in a zeroed block: a full field has no NUL by design.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(block + kName.offset, kLongName, sizeof kLongName - 1);
    number(block, kMode, 0644);
    number(block, kUid, 0);
    number(block, kGid, 0);
    // The NUL counts as part of the body.
    number(block, kSize, std::int64_t(text.size() + 1));
    number(block, kMtime, 0);
    block[kTypeflag] = type;
    // Fixed-width tar fields in a zeroed block: a full field has no NUL by design.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(block + kUname.offset, "root", 4);
    // Fixed-width tar fields in a zeroed block: a full field has no NUL by design.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(block + kGname.offset, "root", 4);
    if (!finish(block)) {
      return false;
    }
    std::string body = text;
    // Rounds text and NUL up to whole blocks: 150 bytes become 512, and 512 bytes become 1024
    // because the NUL needs a second block.
    body.resize((text.size() + 1 + TarStreamWriter::kBlock - 1) / TarStreamWriter::kBlock *
                    TarStreamWriter::kBlock,
                '\0');
    return append(body.data(), body.size());
  }

  // The result of putNumber can be dropped: 8-byte fields hold 56 bits in base-256, more than
  // modes, ids and device numbers use, and 12-byte fields hold every 64-bit value.
  static void number(char* block, Field field, std::int64_t value) {
    TarStreamWriter::putNumber(block + field.offset, field.width, value);
  }

  // Must come last, as the checksum covers the whole block and any later change would make it
  // wrong.
  bool finish(char* block) {
    // Fixed-width tar fields in a zeroed block: a full field has no NUL by design.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(block + kMagic.offset, "ustar  ", kMagic.width);  // with its NUL
    // The sum is defined with its own field read as spaces. It is at most 512 * 255 = 130560,
    // octal 377000, so six digits suffice.
    std::memset(block + kChecksum.offset, ' ', kChecksum.width);
    unsigned sum = 0;
    for (std::size_t i = 0; i < TarStreamWriter::kBlock; ++i) {
      sum += static_cast<unsigned char>(block[i]);
    }
    std::snprintf(block + kChecksum.offset, kChecksum.width, "%06o", sum);
    block[kChecksum.offset + 7] = ' ';
    return append(block, TarStreamWriter::kBlock);
  }

  // Copies data into the buffer, sending each piece as it fills, so one call may span pieces. The
  // buffer must not exceed kPieceBytes, or the subtraction for room would wrap; regularFile
  // flushes beforehand to keep to that.
  bool append(const char* data, std::size_t size) {
    while (size > 0) {
      const std::size_t room = TarStreamWriter::kPieceBytes - std::size_t(m_buffer.size());
      if (room == 0) {
        if (!flush()) {
          return false;
        }
        continue;
      }
      const std::size_t part = std::min(room, size);
      m_buffer.append(data, qsizetype(part));
      m_total += part;
      data += part;
      size -= part;
    }
    return true;
  }

  bool flush() {
    if (m_buffer.isEmpty()) {
      return true;
    }
    // The storage goes to the sink with the piece, so the next one starts in a newly reserved
    // buffer. An empty buffer is not sent at all.
    QByteArray piece = std::move(m_buffer);
    m_buffer = QByteArray();
    m_buffer.reserve(qsizetype(TarStreamWriter::kPieceBytes));
    return m_sink.piece(std::move(piece));
  }

  // Looks each id up once per stream; an empty answer is kept too, so unknown ids are not asked
  // for again.
  template <typename Id>
  static const std::string& cachedName(std::unordered_map<Id, std::string>& cache, Id id,
                                       std::string (*lookUp)(Id)) {
    auto found = cache.find(id);
    if (found == cache.end()) {
      found = cache.emplace(id, lookUp(id)).first;
    }
    return found->second;
  }
  const std::string& userName(uid_t uid) { return cachedName(m_users, uid, &userNameOf); }
  const std::string& groupName(gid_t gid) { return cachedName(m_groups, gid, &groupNameOf); }

  TarStreamWriter::Sink& m_sink;
  CancelToken m_cancel;
  QByteArray m_buffer;
  // Stream position in bytes, including what still waits in the buffer and bodies handed over as
  // files.
  std::uint64_t m_total = 0;
  // Files with further links not yet met: their first name, links to go.
  std::map<std::pair<dev_t, ino_t>, std::pair<std::string, nlink_t>> m_links;
  std::unordered_map<uid_t, std::string> m_users;
  std::unordered_map<gid_t, std::string> m_groups;
};

}  // namespace

// Octal leaves one byte for the NUL: 7 digits reach 2097151 and 11 digits reach one byte short of
// 8 GiB. The test against 63 comes first because a shift that far would overflow the signed type.
bool TarStreamWriter::putNumber(char* field, std::size_t width, std::int64_t value) {
  const std::size_t digits = width - 1;
  if (value >= 0 && (digits * 3 >= 63 || value < (std::int64_t(1) << (digits * 3)))) {
    // Fills from the right with leading zeros: octal 644 in 8 bytes becomes "0000644" and a NUL.
    for (std::size_t i = digits; i-- > 0;) {
      field[i] = char('0' + (value & 7));
      value >>= 3;
    }
    field[digits] = '\0';
    return true;
  }
  // Base-256 keeps width - 1 bytes of value beside the marker byte.
  const std::size_t bits = digits * 8;
  if (bits < 63) {
    const std::int64_t limit = std::int64_t(1) << bits;
    if (value >= limit || value < -limit) {
      return false;
    }
  }
  // Big-endian, lowest byte last: 2097152 in 8 bytes gives 80 00 00 00 00 20 00 00. Once the value
  // is used up, further bytes repeat its sign, so a negative number already has the marker bit set
  // and only others need it put in.
  std::int64_t rest = value;
  for (std::size_t i = width; i-- > 0;) {
    field[i] = char(rest & 0xff);
    rest >>= 8;  // arithmetic: a negative value fills with ones
  }
  if (value >= 0) {
    field[0] = char(0x80);
  }
  return true;
}

// Opening the parent and walking from there makes stored names begin at the item's last component.
// The parent's descriptor stays open until the walk is over, because the item is opened relative
// to it.
tl::expected<void, ArchiveError> TarStreamWriter::write(const QString& itemPath, Sink& sink,
                                                        const CancelToken& cancel) {
  const QString parent = Archivers::parentFolder(itemPath);
  const QByteArray name = QFile::encodeName(Archivers::lastPathComponent(itemPath));
  const int parentFd =
      ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) {
    // Saved before the message is built, since the string work may change errno.
    const int code = errno;
    return tl::unexpected(
        ArchiveError{false, QStringLiteral("%1: Cannot open: %2").arg(parent, errnoText(code))});
  }
  Walk walk(sink, cancel);
  auto written = walk.item(parentFd, name.toStdString());
  ::close(parentFd);
  return written;
}

}  // namespace flicklet
