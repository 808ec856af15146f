#pragma once

#include <QString>
#include <QStringList>

#include <tl/expected.hpp>

#include <atomic>
#include <functional>
#include <memory>

#include <sys/types.h>

struct archive;

namespace flicklet {

class CompressionThread;

// Set from the main thread to stop a running archive job; the job kills its
// tool and removes what it wrote.
using CancelToken = std::shared_ptr<std::atomic<bool>>;
inline CancelToken makeCancelToken() {
  return std::make_shared<std::atomic<bool>>(false);
}

// Why an archive job failed.
struct ArchiveError {
  bool cancelled = false;
  QString message;
};

// Shows a text in the data window's file line; called from the worker, so
// the implementation hands it to the main thread.
using FileLineCallback = std::function<void(const QString&)>;

// What every archiver shares: running a tool with an argument list (no
// shell), its output drained, waited for on the calling (worker) thread and
// stopped on cancel; and writing a tree of files into a libarchive writer.
class Archivers final {
 public:
  Archivers() = delete;

  static constexpr char kTarTool[] = "/usr/bin/tar";
  static constexpr qint64 kCopyBlockBytes = 1024 * 1024;

  // A started tool. stdoutFd is the read end of its output when captured
  // (the caller reads and closes it), else -1 and the output is drained.
  struct Tool {
    pid_t pid = -1;
    int stdoutFd = -1;
    std::shared_ptr<CompressionThread> stderrDrain;
    std::shared_ptr<CompressionThread> stdoutDrain;
  };

  static tl::expected<Tool, ArchiveError> spawn(const QString& program, const QStringList& args,
                                                bool captureStdout);
  // Waits for the tool to exit, killing it when the token is set. Success
  // only for exit code 0.
  static tl::expected<void, ArchiveError> wait(Tool& tool, const CancelToken& cancel);
  static tl::expected<void, ArchiveError> run(const QString& program, const QStringList& args,
                                              const CancelToken& cancel);

  // Adds sourcePath to the archive under entryName ("" for a folder: only
  // its contents, at the top level). Folders are walked without following
  // links; links are stored as links; other special files are skipped.
  static tl::expected<void, ArchiveError> writeTree(::archive* writer, const QString& sourcePath,
                                                    const QString& entryName,
                                                    const CancelToken& cancel);

  // "folder/name" for a folder that may end in "/".
  static QString joinPath(const QString& folder, const QString& name);
  static QString lastPathComponent(const QString& path);
  static QString parentFolder(const QString& path);
  static bool isCancelled(const CancelToken& cancel) { return cancel && cancel->load(); }
};

}  // namespace flicklet
