#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>

#include <tl/expected.hpp>

namespace flicklet {

// A share item encrypted for a global link: the ciphertext file in the
// tunnel folder, the encrypted name, the key (only ever in this record and
// in the link) and the plaintext MIME type.
struct EncryptedDrop {
  QString ciphertextURL;  // local path of the ciphertext file
  QString encName;        // base64url of nonce ‖ sealed UTF-8 name ‖ tag
  QString keyB64;         // the 32 key bytes in base64url, 43 characters
  qint64 size = 0;        // ciphertext file length, prefixes included
  QString type;           // plaintext MIME type, in clear
};

struct EncryptError {
  enum class Kind {
    FileWrite,  // the ciphertext file could not be made (or the tunnel folder is not private)
    OpenInput,  // the plaintext could not be opened
    Read,       // a read of the plaintext failed
    Write,      // a write of the ciphertext failed
    Seal,       // the cipher failed
  };
  Kind kind = Kind::FileWrite;
  int systemError = 0;  // errno where one applies
};

// The ciphertext file format: frames of u32 big-endian L, then the sealed box
// nonce(12) ‖ ciphertext(n) ‖ tag(16) with L = n + 28, one per 1 MiB chunk of
// plaintext (the last one shorter). No header, no trailer; an empty
// plaintext gives an empty file.
class EncryptedDrops final {
 public:
  static constexpr qint64 kChunkBytes = 1048576;
  static constexpr qint64 kNonceBytes = 12;
  static constexpr qint64 kTagBytes = 16;
  static constexpr qint64 kFrameOverhead = 4 + kNonceBytes + kTagBytes;
  static constexpr qint64 kFullFrameBytes = kChunkBytes + kFrameOverhead;
  // Plaintexts of this many chunks or more are sealed on several threads.
  static constexpr qint64 kParallelFromChunks = 4;

  // The folder "FlickletTunnel" under the user's data folder, else under the
  // private temporary folder; made (mode 0700) when missing. Never fails: a
  // folder that cannot be made is still returned, and encryption then fails.
  static QString tunnelDirectory();

  // Makes `folder` (and its parents) when missing and makes sure it is a real
  // folder (no symlink) owned by this user with mode 0700.
  static bool ensurePrivateFolder(const QString& folder);

  // Encrypts the plain file into a new "fltun-<12>.bin" in `tunnelFolder`
  // under a fresh key. Blocking: call it off the main thread. `threads` 0
  // picks from the machine. A failure removes the partial ciphertext file.
  static tl::expected<EncryptedDrop, EncryptError> makeEncryptedDrop(const QString& plaintextPath,
                                                                     const QString& tunnelFolder,
                                                                     int threads = 0);

  using Done = std::function<void(const tl::expected<EncryptedDrop, EncryptError>&)>;
  // The same on a worker thread; `done` runs on `context`'s thread unless
  // `context` is gone by then.
  static void makeEncryptedDropAsync(const QString& plaintextPath, const QString& tunnelFolder,
                                     QObject* context, Done done);

  // Reads up to `length` bytes at `offset` like pread(2): bytes read, 0 at
  // the end, -1 with errno set on error. A source may return fewer bytes
  // than asked anywhere in the file.
  using ReadAt = std::function<ssize_t(char* buffer, size_t length, off_t offset)>;
  // The encryption over any source, named `displayName` (tests use short-read
  // and failing sources). `expectedSize` (-1: unknown) lets the output be
  // reserved and sealed in place; a source that turns out longer or shorter
  // is still encrypted whole.
  static tl::expected<EncryptedDrop, EncryptError> encryptSource(const ReadAt& source,
                                                                 const QString& displayName,
                                                                 const QString& tunnelFolder,
                                                                 int threads,
                                                                 qint64 expectedSize = -1);

  // 32 bytes from the system's generator; empty when it fails.
  static QByteArray randomKey();
  // One box nonce(12) ‖ ciphertext ‖ tag(16) of `plaintext` under the
  // 32-byte key and a fresh nonce; nothing when the cipher fails or the
  // plaintext is too long for one pass (2 GiB).
  static std::optional<QByteArray> sealBox(const QByteArray& key, const QByteArray& plaintext);

  // Standard base64 with "+" → "-", "/" → "_" and no "=" padding.
  static QString base64URLEncoded(const QByteArray& bytes);
};

}  // namespace flicklet
