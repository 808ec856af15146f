// Encrypting a file into an encrypted drop (the ciphertext format of global
// links) against `openssl speed -evp aes-256-gcm` on one core, alternating
// the two, on tmpfs by default.
//
//   bench_encrypt [--size-mib N] [--rounds N] [--dir DIR]
//
// Prints each round's figures, then the medians and the ratios to the cipher
// alone on one core.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "../stats.h"
#include "../testfile.h"
#include "browsershare/encrypteddrop.h"

namespace {

using flicklet::EncryptedDrops;

// Bytes per second of one core sealing 1 MiB buffers, as openssl reports it
// (in 1000s of bytes per second); 0 when it cannot run.
double opensslOneCore() {
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("aes-256-gcm"),
                 QStringLiteral("-bytes"), QStringLiteral("1048576"), QStringLiteral("-seconds"),
                 QStringLiteral("2")});
  if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
    return 0;
  }
  const QStringList lines = QString::fromUtf8(openssl.readAllStandardOutput()).split('\n');
  for (const QString& line : lines) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^AES-256-GCM\\s+([0-9.]+)k\\s*$")).match(line.trimmed());
    if (m.hasMatch()) {
      return m.captured(1).toDouble() * 1000.0;
    }
  }
  return 0;
}

// Bytes of plaintext per second; 0 on failure. The ciphertext is removed.
// Without `sized` the output's size is not known beforehand, so it is
// written with pwrite instead of being reserved and sealed in place.
double encryptOnce(const QString& plain, const QString& tunnel, qint64 size, int threads,
                   bool sized = true) {
  QElapsedTimer timer;
  timer.start();
  const auto drop = [&] {
    if (sized) {
      return EncryptedDrops::makeEncryptedDrop(plain, tunnel, threads);
    }
    QFile in(plain);
    if (!in.open(QIODevice::ReadOnly)) {
      return EncryptedDrops::makeEncryptedDrop(plain, tunnel, threads);
    }
    const int fd = in.handle();
    return EncryptedDrops::encryptSource(
        [fd](char* buffer, size_t length, off_t offset) {
          return ::pread(fd, buffer, length, offset);
        },
        QStringLiteral("plain.bin"), tunnel, threads);
  }();
  const qint64 ns = timer.nsecsElapsed();
  if (!drop) {
    return 0;
  }
  QFile::remove(drop->ciphertextURL);
  return static_cast<double>(size) / (static_cast<double>(ns) / 1e9);
}

// The same road with no cipher at all: reserve the output (fallocate), map
// it and pread the plaintext into it on `threads` threads, then unmap it.
// Bytes per second; 0 on failure. What tmpfs allows this road at best on
// this machine.
double ceilingOnce(const QString& plain, const QString& dir, qint64 size, int threads) {
  const QByteArray out = QFile::encodeName(QDir(dir).filePath(QStringLiteral("ceiling.bin")));
  QElapsedTimer timer;
  timer.start();
  const int in = ::open(QFile::encodeName(plain).constData(), O_RDONLY | O_CLOEXEC);
  const int fd = ::open(out.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = in >= 0 && fd >= 0 && ::fallocate(fd, 0, 0, size) == 0;
  void* mapping =
      ok ? ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
         : MAP_FAILED;
  ok = ok && mapping != MAP_FAILED;
  if (ok) {
    std::atomic<qint64> next{0};
    std::atomic<bool> shortRead{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([&] {
        constexpr qint64 kChunk = EncryptedDrops::kChunkBytes;
        for (qint64 at = next.fetch_add(kChunk); at < size; at = next.fetch_add(kChunk)) {
          const size_t n = static_cast<size_t>(std::min(kChunk, size - at));
          if (::pread(in, static_cast<char*>(mapping) + at, n, at) != static_cast<ssize_t>(n)) {
            shortRead.store(true);
          }
        }
      });
    }
    for (std::thread& worker : workers) {
      worker.join();
    }
    ::munmap(mapping, static_cast<size_t>(size));
    ok = !shortRead.load();
  }
  for (const int open : {in, fd}) {
    if (open >= 0) {
      ::close(open);
    }
  }
  // Removed untimed, as the drops are.
  const qint64 ns = timer.nsecsElapsed();
  ::unlink(out.constData());
  return ok ? static_cast<double>(size) / (static_cast<double>(ns) / 1e9) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qint64 sizeMiB = 1024;
  int rounds = 5;
  QString dir =
      QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--size-mib")) {
      sizeMiB = args[i + 1].toLongLong();
    } else if (args[i] == QLatin1String("--rounds")) {
      rounds = args[i + 1].toInt();
    } else if (args[i] == QLatin1String("--dir")) {
      dir = args[i + 1];
    }
  }
  QTemporaryDir work(QDir(dir).filePath(QStringLiteral("flicklet-bench-encrypt-XXXXXX")));
  if (!work.isValid() || sizeMiB < 1 || rounds < 1) {
    std::fprintf(stderr, "cannot set up in %s\n", qPrintable(dir));
    return 1;
  }
  const qint64 size = sizeMiB * 1048576;
  const QString plain = work.filePath(QStringLiteral("plain.bin"));
  const QString tunnel = work.filePath(QStringLiteral("FlickletTunnel"));
  if (!flicklet::bench::writeTestFile(plain, size)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(plain));
    return 1;
  }
  const int parallel = std::clamp(QThread::idealThreadCount(), 1, 8);
  std::printf("encrypting %lld MiB in %s; %d cores, parallel sealing on %d threads\n",
              static_cast<long long>(sizeMiB), qPrintable(dir), QThread::idealThreadCount(),
              parallel);
  encryptOnce(plain, tunnel, size, 1);  // warms the page cache and the folder
  std::vector<double> cipher, one, many, written, ceiling;
  for (int round = 1; round <= rounds; ++round) {
    // The methods take turns at going first.
    for (int k = 0; k < 5; ++k) {
      switch ((round + k) % 5) {
        case 0:
          cipher.push_back(opensslOneCore());
          break;
        case 1:
          one.push_back(encryptOnce(plain, tunnel, size, 1));
          break;
        case 2:
          many.push_back(encryptOnce(plain, tunnel, size, parallel));
          break;
        case 3:
          written.push_back(encryptOnce(plain, tunnel, size, parallel, false));
          break;
        default:
          ceiling.push_back(ceilingOnce(plain, work.path(), size, parallel));
          break;
      }
    }
    std::printf(
        "round %d: openssl one core %6.0f MB/s   drop 1 thread %6.0f MB/s   drop %d threads "
        "%6.0f MB/s   same, pwrite road %6.0f MB/s   no cipher %6.0f MB/s\n",
        round, cipher.back() / 1e6, one.back() / 1e6, parallel, many.back() / 1e6,
        written.back() / 1e6, ceiling.back() / 1e6);
    std::fflush(stdout);
  }
  namespace fb = flicklet::bench;
  const auto mbs = [](std::vector<double> v) {
    for (double& x : v) {
      x /= 1e6;
    }
    return fb::describe(fb::spreadOf(std::move(v)));
  };
  std::printf(
      "median (min-max), MB/s:  openssl one core %s   drop 1 thread %s   drop %d threads %s   "
      "pwrite road %s   no cipher %s\n",
      mbs(cipher).c_str(), mbs(one).c_str(), parallel, mbs(many).c_str(), mbs(written).c_str(),
      mbs(ceiling).c_str());
  std::printf(
      "ratio to openssl one core: 1 thread %s, %d threads %s (target >= 2), pwrite road %s, "
      "no cipher %s\n",
      fb::describe(fb::ratioOf(one, cipher), 2).c_str(), parallel,
      fb::describe(fb::ratioOf(many, cipher), 2).c_str(),
      fb::describe(fb::ratioOf(written, cipher), 2).c_str(),
      fb::describe(fb::ratioOf(ceiling, cipher), 2).c_str());
  return 0;
}
