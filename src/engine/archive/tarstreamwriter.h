#pragma once

#include <QByteArray>
#include <QString>

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/archive/archivers.h"

namespace flicklet {

// Writes a folder (or any single item) as the tar stream `tar -cf - -C
// parent -- name` would write: GNU format, GNU long-name and long-link
// entries for names beyond 100 bytes, numbers beyond their octal fields in
// base-256, hard links as link entries, symbolic links as themselves,
// sockets left out, two end blocks and zeros up to a whole 10240-byte
// record. Walks the tree depth first in directory order, holding one open
// folder per level and nothing per entry (only files with more than one
// link are remembered, to store their later names as links).
//
// Headers and the bodies of small files go to the sink as pieces of up to
// kPieceBytes; the body of a larger file goes as its open file, so the
// caller can send it straight from the page cache. Runs on a worker thread;
// the sink may block.
class TarStreamWriter final {
 public:
  static constexpr std::size_t kBlock = 512;
  static constexpr std::size_t kRecord = 20 * kBlock;
  static constexpr std::size_t kPieceBytes = 1024 * 1024;
  // Bodies of this size and more go to the sink as open files.
  static constexpr std::uint64_t kFileBodyBytes = 256 * 1024;

  // An open file, closed with the last holder.
  using SharedFile = std::shared_ptr<const int>;

  class Sink {
   public:
    virtual ~Sink() = default;
    // The next bytes of the stream. False stops the writer.
    virtual bool piece(QByteArray bytes) = 0;
    // The next `length` bytes of the stream are the first `length` bytes of
    // `file`; the sink must send exactly that many, or fail. False stops the
    // writer.
    virtual bool fileBody(const SharedFile& file, std::uint64_t length, const QString& path) = 0;
  };

  TarStreamWriter() = delete;

  // The whole stream of itemPath. Fails on what makes GNU tar fail (an
  // unreadable file or folder, a file that changes while it is read) and
  // when the sink stops (cancelled).
  static tl::expected<void, ArchiveError> write(const QString& itemPath, Sink& sink,
                                                const CancelToken& cancel);

  // Puts value into a numeric header field as GNU tar does: octal digits
  // and a NUL when they fit, else base-256 (two's complement, the first
  // byte's top bit set). False when it does not fit even so.
  static bool putNumber(char* field, std::size_t width, std::int64_t value);
};

}  // namespace flicklet
