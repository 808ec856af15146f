/*
 * Runs external archiving tools as child processes and copies file trees into a libarchive writer.
 * For a tool, spawn sets up the pipes and starts threads to empty them, and wait polls for the
 * exit and then joins those threads; run does both in turn. For a tree, writeEntry and
 * writeFolderContents call each other, one entry at a time, until the tree is done or one step
 * fails. Both paths poll the same cancel token and report a cancel as an error of its own kind,
 * apart from real failures.
 */
#include "engine/archive/archivers.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/archive/compressionthread.h"
#include "platform/logging.h"

extern char** environ;

namespace flicklet {
namespace {

constexpr auto kWaitPoll = std::chrono::milliseconds(10);
// How long a cancelled tool has to end after SIGTERM before wait sends SIGKILL.
constexpr auto kKillGrace = std::chrono::seconds(2);

ArchiveError failure(const QString& message) {
  return ArchiveError{false, message};
}

ArchiveError cancelled() {
  return ArchiveError{true, QStringLiteral("cancelled")};
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of every child. A child holding a stray write end
    // would keep the reader from seeing end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return false;
    }
    read = fds[0];
    write = fds[1];
    return true;
  }
  // Also works on a pipe that never opened, since its ends are still -1, so spawn can call it for
  // both pipes whichever one failed.
  void closeBoth() {
    if (read >= 0)
      ::close(read);
    if (write >= 0)
      ::close(write);
    read = write = -1;
  }
};

tl::expected<void, ArchiveError> archiveFailure(::archive* writer, const QString& what) {
  return tl::unexpected(failure(
      QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(archive_error_string(writer)))));
}

tl::expected<void, ArchiveError> writeEntry(::archive* writer, const QString& path,
                                            const QString& entryName, const CancelToken& cancel);

tl::expected<void, ArchiveError> writeFolderContents(::archive* writer, const QString& folder,
                                                     const QString& prefix,
                                                     const CancelToken& cancel) {
  // Entries in the order the folder lists them, one at a time: nothing that
  // grows with the number of entries is held.
  // A folder that cannot be read goes in empty.
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (dir == nullptr) {
    return {};
  }
  // Starts out as success, which is what an empty folder returns.
  tl::expected<void, ArchiveError> written;
  while (const dirent* entry = ::readdir(dir)) {
    // Following these two names would walk the same folder again or climb out of it.
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    const QString name = QFile::decodeName(entry->d_name);
    const QString entryName = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
    written = writeEntry(writer, Archivers::joinPath(folder, name), entryName, cancel);
    if (!written) {
      // Leaves the loop rather than the function, so that the folder is still closed.
      break;
    }
  }
  ::closedir(dir);
  return written;
}

// Adds one file, link or folder, and for a folder goes on to its contents. With an empty entryName
// no header is written, so a folder gives only its contents and a plain file gives nothing.
tl::expected<void, ArchiveError> writeEntry(::archive* writer, const QString& path,
                                            const QString& entryName, const CancelToken& cancel) {
  if (Archivers::isCancelled(cancel)) {
    return tl::unexpected(cancelled());
  }
  const QByteArray nativePath = QFile::encodeName(path);
  struct stat info {};
  // lstat describes a link itself, so a link to a folder is stored as a link and not walked.
  if (::lstat(nativePath.constData(), &info) != 0) {
    return tl::unexpected(
        failure(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))));
  }
  const bool isDir = S_ISDIR(info.st_mode);
  const bool isFile = S_ISREG(info.st_mode);
  const bool isLink = S_ISLNK(info.st_mode);
  if (!isDir && !isFile && !isLink) {
    return {};  // sockets, fifos and devices are not sent
  }
  if (!entryName.isEmpty()) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_stat(entry, &info);
    const QByteArray name = entryName.toUtf8() + (isDir ? QByteArray("/") : QByteArray());
    archive_entry_set_pathname_utf8(entry, name.constData());
    if (isLink) {
      // readlink adds no terminating zero, so one byte is kept back for it: at most 4095 bytes of
      // target are read.
      std::vector<char> buffer(4096);
      const ssize_t length = ::readlink(nativePath.constData(), buffer.data(), buffer.size() - 1);
      if (length < 0) {
        archive_entry_free(entry);
        return tl::unexpected(failure(QStringLiteral("%1: unreadable link").arg(path)));
      }
      buffer[std::size_t(length)] = '\0';
      archive_entry_set_symlink(entry, buffer.data());
    }
    const int header = archive_write_header(writer, entry);
    archive_entry_free(entry);
    // A warning still lets the entry go on; only results below ARCHIVE_WARN, which are failures,
    // stop the job.
    if (header < ARCHIVE_WARN) {
      return archiveFailure(writer, path);
    }
    if (isFile && info.st_size > 0) {
      // O_NOFOLLOW makes the open fail if the path has turned into a link since lstat.
      const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) {
        return tl::unexpected(failure(
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))));
      }
      std::vector<char> block(static_cast<std::size_t>(Archivers::kCopyBlockBytes));
      // The header has already promised st_size bytes, so exactly that many are copied. A file
      // that grows meanwhile is cut at the old size. A file of 2.5 MiB takes reads of at most 1
      // MiB, 1 MiB and 0.5 MiB, with the cancel token checked before each.
      qint64 left = info.st_size;
      while (left > 0) {
        if (Archivers::isCancelled(cancel)) {
          ::close(fd);
          return tl::unexpected(cancelled());
        }
        const ssize_t got = ::read(fd, block.data(),
                                   std::size_t(std::min<qint64>(left, Archivers::kCopyBlockBytes)));
        if (got < 0 && errno == EINTR) {
          continue;
        }
        // End of file before st_size bytes leaves the entry short of its header, so the job fails
        // here.
        if (got <= 0) {
          ::close(fd);
          return tl::unexpected(
              failure(QStringLiteral("%1: file shrank while archiving").arg(path)));
        }
        if (archive_write_data(writer, block.data(), std::size_t(got)) < 0) {
          ::close(fd);
          return archiveFailure(writer, path);
        }
        left -= got;
      }
      ::close(fd);
    }
  }
  if (isDir) {
    return writeFolderContents(writer, path, entryName, cancel);
  }
  return {};
}

}  // namespace

QString Archivers::joinPath(const QString& folder, const QString& name) {
  if (folder.endsWith(QLatin1Char('/'))) {
    return folder + name;
  }
  return folder + QLatin1Char('/') + name;
}

// Trailing slashes are dropped first, so "/a/b//" gives "b".
QString Archivers::lastPathComponent(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
    trimmed.chop(1);
  }
  return trimmed.section(QLatin1Char('/'), -1);
}

// "/a/b/" gives "/a", "/a" gives "/", "/" stays "/", and a bare "a" gives ".".
QString Archivers::parentFolder(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
    trimmed.chop(1);
  }
  const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) {
    return QStringLiteral(".");
  }
  return slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
}

// Starts the program directly, without a PATH search, with its input at /dev/null and both outputs
// on pipes. The caller must pass the returned Tool to wait, which reaps the process.
tl::expected<Archivers::Tool, ArchiveError> Archivers::spawn(const QString& program,
                                                             const QStringList& args,
                                                             bool captureStdout) {
  Pipe out;
  Pipe err;
  if (!out.open() || !err.open()) {
    out.closeBoth();
    err.closeBoth();
    return tl::unexpected(
        failure(QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
  }
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(program));
  for (const QString& arg : args) {
    storage.push_back(QFile::encodeName(arg));
  }
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  // argv only points into storage, which therefore has to be complete by now and outlive the
  // posix_spawn call.
  for (QByteArray& arg : storage) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 do not carry close-on-exec, so descriptors 1 and 2 stay open in the
  // tool while the original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, storage.front().constData(), &actions, nullptr, argv.data(), environ);
  // The parent's write ends are closed next, whether or not the start worked. While one stayed
  // open here, the reading threads would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out.write);
  ::close(err.write);
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) {
    ::close(out.read);
    ::close(err.read);
    return tl::unexpected(failure(
        QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(std::strerror(spawned)))));
  }
  Tool tool;
  tool.pid = pid;
  tool.stderrDrain = std::make_shared<CompressionThread>();
  // The thread now owns the read end and closes it.
  tool.stderrDrain->run(err.read);
  if (captureStdout) {
    tool.stdoutFd = out.read;
  } else {
    tool.stdoutDrain = std::make_shared<CompressionThread>();
    tool.stdoutDrain->run(out.read);
  }
  return tool;
}

tl::expected<void, ArchiveError> Archivers::wait(Tool& tool, const CancelToken& cancel) {
  int status = 0;
  bool killed = false;
  auto killedAt = std::chrono::steady_clock::now();
  for (;;) {
    // WNOHANG returns 0 while the tool still runs, which leaves room to check for a cancel between
    // polls.
    const pid_t done = ::waitpid(tool.pid, &status, WNOHANG);
    if (done == tool.pid) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      // The exit status cannot be had, so -1 stands for a failure in the test below.
      status = -1;
      break;
    }
    if (isCancelled(cancel)) {
      // The first poll that sees the cancel sends SIGTERM; polls more than two seconds later send
      // SIGKILL. The loop goes on until the process has been reaped.
      if (!killed) {
        ::kill(tool.pid, SIGTERM);
        killed = true;
        killedAt = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - killedAt > kKillGrace) {
        ::kill(tool.pid, SIGKILL);
      }
    }
    std::this_thread::sleep_for(kWaitPoll);
  }
  tool.pid = -1;
  // Joined before lastLines is read, so that the tool's final output is in the list.
  if (tool.stdoutDrain) {
    tool.stdoutDrain->join();
  }
  if (tool.stderrDrain) {
    tool.stderrDrain->join();
  }
  // A cancel wins over the exit status, even if the tool finished well in the meantime.
  if (killed || isCancelled(cancel)) {
    return tl::unexpected(cancelled());
  }
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const QStringList lines = tool.stderrDrain ? tool.stderrDrain->lastLines() : QStringList();
    const QString code =
        WIFEXITED(status) ? QString::number(WEXITSTATUS(status)) : QStringLiteral("signal");
    qCWarning(lcEngine).noquote() << "tool exited with" << code << lines.join(QLatin1Char('\n'));
    // The last line on stderr serves as the message, with the exit code standing in when the tool
    // printed nothing there.
    return tl::unexpected(
        failure(lines.isEmpty() ? QStringLiteral("exit status %1").arg(code) : lines.last()));
  }
  return {};
}

tl::expected<void, ArchiveError> Archivers::run(const QString& program, const QStringList& args,
                                                const CancelToken& cancel) {
  auto tool = spawn(program, args, false);
  if (!tool) {
    return tl::unexpected(tool.error());
  }
  return wait(*tool, cancel);
}

tl::expected<void, ArchiveError> Archivers::writeTree(::archive* writer, const QString& sourcePath,
                                                      const QString& entryName,
                                                      const CancelToken& cancel) {
  return writeEntry(writer, sourcePath, entryName, cancel);
}

}  // namespace flicklet
