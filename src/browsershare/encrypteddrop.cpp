#include "browsershare/encrypteddrop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "browsershare/dropid.h"
#include "browsershare/shareitems.h"
#include "platform/asyncsocket_posix.h"
#include "platform/temporarydirectory.h"

namespace flicklet {
namespace {

constexpr qint64 kChunk = EncryptedDrops::kChunkBytes;
constexpr int kMaxThreads = 8;
constexpr int kCreateAttempts = 8;

// One AES-256-GCM context under the drop's key; seals boxes in place.
class Sealer final {
 public:
  explicit Sealer(const unsigned char* key) : m_ctx(EVP_CIPHER_CTX_new()) {
    m_ok = m_ctx != nullptr &&
           EVP_EncryptInit_ex(m_ctx, EVP_aes_256_gcm(), nullptr, key, nullptr) == 1;
  }
  ~Sealer() { EVP_CIPHER_CTX_free(m_ctx); }
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  // box = nonce(12) ‖ plaintext(n) ‖ room for the tag(16): draws the nonce,
  // encrypts the plaintext in place and appends the tag.
  bool seal(unsigned char* box, int n) {
    if (!m_ok || RAND_bytes(box, EncryptedDrops::kNonceBytes) != 1 ||
        EVP_EncryptInit_ex(m_ctx, nullptr, nullptr, nullptr, box) != 1) {
      return false;
    }
    unsigned char* text = box + EncryptedDrops::kNonceBytes;
    int produced = 0;
    if (n > 0 && EVP_EncryptUpdate(m_ctx, text, &produced, text, n) != 1) {
      return false;
    }
    int tail = 0;
    if (EVP_EncryptFinal_ex(m_ctx, text + produced, &tail) != 1 || produced + tail != n) {
      return false;
    }
    return EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_GET_TAG, EncryptedDrops::kTagBytes, text + n) ==
           1;
  }

 private:
  EVP_CIPHER_CTX* m_ctx;
  bool m_ok = false;
};

// Fills the chunk until it holds kChunk bytes or the source reports its end:
// a short read in mid-file is not the end.
tl::expected<qint64, int> fillChunk(const EncryptedDrops::ReadAt& source, char* buffer,
                                    off_t offset) {
  qint64 got = 0;
  while (got < kChunk) {
    const ssize_t n = source(buffer + got, static_cast<size_t>(kChunk - got), offset + got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return tl::unexpected(errno);
    }
    if (n == 0) {
      break;
    }
    got += n;
  }
  return got;
}

bool writeAllAt(int fd, const unsigned char* data, qint64 length, off_t offset, int* error) {
  qint64 done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd, data + done, static_cast<size_t>(length - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      *error = errno;
      return false;
    }
    done += n;
  }
  return true;
}

void putBigEndian32(unsigned char* out, quint32 value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

// Chunk i goes to offset i × full frame: every frame before the last is
// full, so workers can seal and write chunks in any order and the file still
// holds them in plaintext order. The first short chunk is the last one.
//
// With a mapping of the output, the chunks whose whole frame lies inside it
// are read and sealed right there, in place; the rest (a last short chunk,
// or a source that grew) go through a buffer and pwrite.
class ChunkSealer final {
 public:
  ChunkSealer(const EncryptedDrops::ReadAt& source, int out, const unsigned char* key)
      : m_source(source), m_out(out), m_key(key) {}

  void mapOutput(unsigned char* mapping, qint64 length) {
    m_mapping = mapping;
    m_mappedChunks = length / EncryptedDrops::kFullFrameBytes;
  }

  void run(int threads) {
    if (threads <= 1) {
      work();
      return;
    }
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([this] { work(); });
    }
    for (std::thread& worker : workers) {
      worker.join();
    }
  }

  std::optional<EncryptError> error() const { return m_error; }

  // The ciphertext length: full frames before the last chunk, then its frame.
  qint64 total() const {
    const qint64 last = m_end.load();
    const qint64 lastLength = m_lastLength;
    return last * EncryptedDrops::kFullFrameBytes +
           (lastLength > 0 ? lastLength + EncryptedDrops::kFrameOverhead : 0);
  }

 private:
  void work() {
    Sealer sealer(m_key);
    std::vector<unsigned char> buffer;
    for (;;) {
      const qint64 index = m_next.fetch_add(1);
      if (index >= m_end.load() || m_failed.load()) {
        return;
      }
      const bool mapped = index < m_mappedChunks;
      if (!mapped && buffer.empty()) {
        buffer.resize(static_cast<size_t>(EncryptedDrops::kFullFrameBytes));
      }
      unsigned char* frame =
          mapped ? m_mapping + index * EncryptedDrops::kFullFrameBytes : buffer.data();
      unsigned char* box = frame + 4;
      char* plain = reinterpret_cast<char*>(box + EncryptedDrops::kNonceBytes);
      const tl::expected<qint64, int> read = fillChunk(m_source, plain, index * kChunk);
      if (!read) {
        fail({EncryptError::Kind::Read, read.error()});
        return;
      }
      const qint64 n = *read;
      if (n < kChunk) {
        markEnd(index, n);
      }
      if (n == 0) {
        return;
      }
      if (!sealer.seal(box, static_cast<int>(n))) {
        fail({EncryptError::Kind::Seal, 0});
        return;
      }
      const qint64 boxLength = EncryptedDrops::kNonceBytes + n + EncryptedDrops::kTagBytes;
      putBigEndian32(frame, static_cast<quint32>(boxLength));
      int writeError = 0;
      if (!mapped && !writeAllAt(m_out, frame, 4 + boxLength,
                                 index * EncryptedDrops::kFullFrameBytes, &writeError)) {
        fail({EncryptError::Kind::Write, writeError});
        return;
      }
    }
  }

  void markEnd(qint64 index, qint64 length) {
    std::lock_guard lock(m_mutex);
    if (index < m_end.load()) {
      m_end.store(index);
      m_lastLength = length;
    }
  }

  void fail(EncryptError error) {
    std::lock_guard lock(m_mutex);
    if (!m_error) {
      m_error = error;
    }
    m_failed.store(true);
  }

  const EncryptedDrops::ReadAt& m_source;
  const int m_out;
  const unsigned char* m_key;
  unsigned char* m_mapping = nullptr;
  qint64 m_mappedChunks = 0;
  std::atomic<qint64> m_next{0};
  std::atomic<qint64> m_end{std::numeric_limits<qint64>::max()};
  std::atomic<bool> m_failed{false};
  std::mutex m_mutex;
  qint64 m_lastLength = 0;  // guarded by m_mutex
  std::optional<EncryptError> m_error;
};

// The ciphertext length of a plaintext of `size` bytes.
qint64 ciphertextLength(qint64 size) {
  const qint64 rest = size % kChunk;
  return size / kChunk * EncryptedDrops::kFullFrameBytes +
         (rest > 0 ? rest + EncryptedDrops::kFrameOverhead : 0);
}

// The output file, reserved at its expected length and mapped, where that
// is safe: on tmpfs, whose fallocate sets the pages aside, so a full
// filesystem is an error here and never a SIGBUS in a store through the
// mapping (elsewhere the pwrite road is used: a copy-on-write filesystem may
// still run out of space at the fault, and the disk bounds the speed there
// anyway). One writer of a tmpfs file is bound by its inode lock; through a
// mapping every thread seals its chunks in place.
class MappedOutput final {
 public:
  MappedOutput() = default;
  MappedOutput(const MappedOutput&) = delete;
  MappedOutput& operator=(const MappedOutput&) = delete;
  ~MappedOutput() {
    if (m_bytes != nullptr) {
      ::munmap(m_bytes, static_cast<size_t>(m_length));
    }
  }

  // Nothing mapped (and no error) where the road does not apply; an error
  // only when the reservation itself fails for want of space.
  tl::expected<void, int> map(int fd, qint64 expectedSize) {
    const qint64 length = ciphertextLength(expectedSize);
    struct statfs fs {};
    if (length < EncryptedDrops::kFullFrameBytes * EncryptedDrops::kParallelFromChunks ||
        ::fstatfs(fd, &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
      return {};
    }
    if (::fallocate(fd, 0, 0, static_cast<off_t>(length)) != 0) {
      return errno == ENOSPC || errno == EFBIG ? tl::expected<void, int>(tl::unexpect, errno)
                                               : tl::expected<void, int>();
    }
    void* bytes =
        ::mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (bytes == MAP_FAILED) {
      return {};
    }
    m_bytes = static_cast<unsigned char*>(bytes);
    m_length = length;
    return {};
  }

  unsigned char* bytes() const { return m_bytes; }
  qint64 length() const { return m_length; }

 private:
  unsigned char* m_bytes = nullptr;
  qint64 m_length = 0;
};

// A new ciphertext file, never an existing one and never through a symlink.
std::pair<QString, int> createCiphertextFile(const QString& folder) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const QString path =
        QDir(folder).filePath(QStringLiteral("fltun-%1.bin").arg(randomDropID(12)));
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) {
      return {path, fd};
    }
  }
  return {QString(), -1};
}

// Wipes the key bytes however the encryption ends.
struct Key {
  unsigned char bytes[32];
  ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

}  // namespace

QByteArray EncryptedDrops::randomKey() {
  QByteArray key(32, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1) {
    return {};
  }
  return key;
}

std::optional<QByteArray> EncryptedDrops::sealBox(const QByteArray& key,
                                                  const QByteArray& plaintext) {
  if (key.size() != 32 ||
      plaintext.size() > std::numeric_limits<int>::max() - kNonceBytes - kTagBytes) {
    return std::nullopt;
  }
  QByteArray box(static_cast<qsizetype>(kNonceBytes + plaintext.size() + kTagBytes),
                 Qt::Uninitialized);
  std::copy(plaintext.begin(), plaintext.end(), box.begin() + kNonceBytes);
  if (!Sealer(reinterpret_cast<const unsigned char*>(key.constData()))
           .seal(reinterpret_cast<unsigned char*>(box.data()),
                 static_cast<int>(plaintext.size()))) {
    return std::nullopt;
  }
  return box;
}

QString EncryptedDrops::base64URLEncoded(const QByteArray& bytes) {
  return QString::fromLatin1(
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool EncryptedDrops::ensurePrivateFolder(const QString& folder) {
  const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
  QDir().mkpath(QFileInfo(QString::fromLocal8Bit(path)).absolutePath());
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
    return false;
  }
  return true;
}

QString EncryptedDrops::tunnelDirectory() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty() || !QDir().mkpath(base)) {
    base = temporaryDirectory();
  }
  const QString folder = QDir(base).filePath(QStringLiteral("FlickletTunnel"));
  ensurePrivateFolder(folder);
  return folder;
}

tl::expected<EncryptedDrop, EncryptError> EncryptedDrops::encryptSource(const ReadAt& source,
                                                                        const QString& displayName,
                                                                        const QString& tunnelFolder,
                                                                        int threads,
                                                                        qint64 expectedSize) {
  Key key;
  if (RAND_bytes(key.bytes, sizeof key.bytes) != 1) {
    return tl::unexpected(EncryptError{EncryptError::Kind::Seal, 0});
  }
  if (!ensurePrivateFolder(tunnelFolder)) {
    return tl::unexpected(EncryptError{EncryptError::Kind::FileWrite, 0});
  }
  const auto [path, fd] = createCiphertextFile(tunnelFolder);
  if (fd < 0) {
    return tl::unexpected(EncryptError{EncryptError::Kind::FileWrite, errno});
  }
  const asyncsocket::UniqueFd out(fd);
  const auto failWith = [&path = path](EncryptError error) {
    ::unlink(QFile::encodeName(path).constData());
    return tl::unexpected(error);
  };

  ChunkSealer chunks(source, out.get(), key.bytes);
  {
    MappedOutput mapping;
    if (expectedSize > 0) {
      if (const auto reserved = mapping.map(out.get(), expectedSize); !reserved) {
        return failWith({EncryptError::Kind::Write, reserved.error()});
      }
      chunks.mapOutput(mapping.bytes(), mapping.length());
    }
    chunks.run(threads);
  }
  if (const std::optional<EncryptError> error = chunks.error()) {
    return failWith(*error);
  }
  const qint64 size = chunks.total();
  // A source that grew while it was read leaves frames past the last one.
  if (::ftruncate(out.get(), size) != 0) {
    return failWith({EncryptError::Kind::Write, errno});
  }

  QByteArray keyBytes(reinterpret_cast<const char*>(key.bytes), sizeof key.bytes);
  const std::optional<QByteArray> sealedName = sealBox(keyBytes, displayName.toUtf8());
  if (!sealedName) {
    OPENSSL_cleanse(keyBytes.data(), static_cast<size_t>(keyBytes.size()));
    return failWith({EncryptError::Kind::Seal, 0});
  }
  EncryptedDrop drop{path, base64URLEncoded(*sealedName), base64URLEncoded(keyBytes), size,
                     ShareItems::mimeTypeFor(displayName)};
  OPENSSL_cleanse(keyBytes.data(), static_cast<size_t>(keyBytes.size()));
  return drop;
}

tl::expected<EncryptedDrop, EncryptError> EncryptedDrops::makeEncryptedDrop(
    const QString& plaintextPath, const QString& tunnelFolder, int threads) {
  const asyncsocket::UniqueFd in(
      ::open(QFile::encodeName(plaintextPath).constData(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    return tl::unexpected(EncryptError{EncryptError::Kind::OpenInput, errno});
  }
  if (threads <= 0) {
    struct stat st {};
    const bool large = ::fstat(in.get(), &st) == 0 && st.st_size >= kParallelFromChunks * kChunk;
    threads = large ? std::clamp(QThread::idealThreadCount(), 1, kMaxThreads) : 1;
  }
  struct stat st {};
  const qint64 expectedSize = ::fstat(in.get(), &st) == 0 ? st.st_size : -1;
  const int fd = in.get();
  const ReadAt source = [fd](char* buffer, size_t length, off_t offset) {
    return ::pread(fd, buffer, length, offset);
  };
  return encryptSource(source, QFileInfo(plaintextPath).fileName(), tunnelFolder, threads,
                       expectedSize);
}

void EncryptedDrops::makeEncryptedDropAsync(const QString& plaintextPath,
                                            const QString& tunnelFolder, QObject* context,
                                            Done done) {
  QPointer<QObject> guard(context);
  QThreadPool::globalInstance()->start(
      [plaintextPath, tunnelFolder, guard, done = std::move(done)] {
        auto result = makeEncryptedDrop(plaintextPath, tunnelFolder);
        const auto discard = [](const tl::expected<EncryptedDrop, EncryptError>& r) {
          if (r) {
            QFile::remove(r->ciphertextURL);
          }
        };
        if (!guard) {
          discard(result);
          return;
        }
        QMetaObject::invokeMethod(guard.data(), [guard, done, discard, result = std::move(result)] {
          if (guard && done) {
            done(result);
          } else {
            discard(result);
          }
        });
      });
}

}  // namespace flicklet
